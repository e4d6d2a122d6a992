// The .Call entry points. Each has the same shape: a result holder, Rcpp's
// random-number scope, the conversions of the arguments, the kernel call and
// the conversion of its result. BEGIN_RCPP/END_RCPP turn any exception into
// an R error once everything above has been unwound.
#include "tessaline.h"

RcppExport SEXP tessaline_cmasum(SEXP xSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    Rcpp::NumericMatrix x(xSEXP);
    result = Rcpp::wrap(cmasum(x));
    return result;
    END_RCPP
}
