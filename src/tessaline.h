// Kernels of the package: numeric work on labelled pair matrices. They read
// their input and never write it; failures are C++ exceptions.
#ifndef TESSALINE_H
#define TESSALINE_H

#include <Rcpp.h>

// Label-group path length of a labelled pair matrix.
double cmasum(Rcpp::NumericMatrix x);

#endif
