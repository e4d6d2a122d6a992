// R reports an error, a failed allocation among them, by a long jump that
// passes over every C++ destructor on its way: the views of the call would
// keep their objects preserved for the rest of the session. An R allocation
// made through unwinding_r_errors() stops such a jump where it starts
// (R_UnwindProtect, through Rcpp::unwindProtect) and throws Rcpp's
// LongjumpException instead, so that the C++ objects are unwound before
// END_RCPP lets R's own error go on.
#ifndef TESSALINE_UNWINDING_H
#define TESSALINE_UNWINDING_H

#include <Rcpp.h>

namespace tessaline {

template <class Step>
SEXP run_step(void* step) {
    return (*static_cast<Step*>(step))();
}

// Runs step(), which returns a SEXP and must call nothing but R's API: no
// C++ object with a destructor may live inside it, since R's jump passes
// over its frame.
template <class Step>
SEXP unwinding_r_errors(Step step) {
    return Rcpp::unwindProtect(&run_step<Step>, &step);
}

}  // namespace tessaline

#endif
