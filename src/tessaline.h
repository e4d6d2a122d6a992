// Kernels of the package: numeric work on labelled pair matrices. They read
// their input and never write it; failures are C++ exceptions.
#ifndef TESSALINE_H
#define TESSALINE_H

// Rcpp aborts the process on a failed type conversion unless NDEBUG is set;
// R sets it for package builds, but development builds (pkgload, debug
// flags) may not. Bad input must always become an R error.
#ifndef NDEBUG
#define NDEBUG
#endif
#include <Rcpp.h>

// Label-group path length of a labelled pair matrix.
double cmasum(Rcpp::NumericMatrix x);

// The label columns of x with the labels a and b exchanged and each row put
// into ascending order, as a new n x 2 matrix.
Rcpp::NumericMatrix variableflip(Rcpp::NumericMatrix x, int a, int b);

#endif
