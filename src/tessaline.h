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

#include <stdexcept>

// Label-group path length of a labelled pair matrix.
double cmasum(Rcpp::NumericMatrix x);

// The label columns of x with the labels a and b exchanged, as a new n x 2
// matrix; a row whose first label is then the greater is swapped, its new
// first label truncated to a 32-bit integer.
Rcpp::NumericMatrix variableflip(Rcpp::NumericMatrix x, int a, int b);

// Both kernels need the two label columns: a matrix with fewer columns is
// refused before any value of it is read.
inline void check_label_columns(int ncol) {
    if (ncol < 2)
        throw std::invalid_argument(tfm::format(
            "x must have at least 2 columns (its two label columns), not %i.", ncol));
}

#endif
