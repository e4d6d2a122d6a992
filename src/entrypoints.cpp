// The .Call entry points, hidden like every symbol but R_init_tessaline():
// R reaches them through the routine table (init.cpp). Each has the same
// shape: a result holder, Rcpp's random-number scope, the conversions of
// the arguments, the kernel call and the conversion of its result.
// BEGIN_RCPP/END_RCPP turn any exception into an R error once everything
// above has been unwound; an R error in the result's allocation is unwound
// the same way (unwinding.h).
#include "tessaline.h"

#include "unwinding.h"

extern "C" SEXP tessaline_cmasum(SEXP xSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    Rcpp::NumericMatrix x(xSEXP);
    const double total = cmasum(x);
    tessaline::unwinding_r_errors([&result, total] {
        result = Rcpp::wrap(total);
        return R_NilValue;
    });
    return result;
    END_RCPP
}

// The labels are converted before the matrix, b first: a fault in b is
// reported before one in a, and one in a before one in x.
extern "C" SEXP tessaline_variableflip(SEXP xSEXP, SEXP aSEXP, SEXP bSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    int b = Rcpp::as<int>(bSEXP);
    int a = Rcpp::as<int>(aSEXP);
    Rcpp::NumericMatrix x(xSEXP);
    result = Rcpp::wrap(variableflip(x, a, b));
    return result;
    END_RCPP
}
