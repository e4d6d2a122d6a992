// Label exchange: swaps the labels a and b in the two label columns and
// swaps every pair whose first label is then the greater, in one pass over
// the label columns. The value moved into the first column is truncated to a
// 32-bit integer, so a swapped pair need not end in ascending order:
// (-0.5, -0.7) becomes (0, -0.5).
#include "tessaline.h"

#include "plain_arithmetic.h"

#include <cstdint>

#include "interrupts.h"
#include "unwinding.h"

namespace {

// The label after the exchange. NaN and NA equal nothing and pass through
// as they are, bits and all.
inline double exchanged(double v, double a, double b) {
    double u = v;
    if (v == a) u = b;
    if (v == b) u = a;
    return u;
}

// Truncation toward zero to a 32-bit integer, with the integer minimum for
// -Inf and for anything outside the range: the cast alone would be undefined
// there.
inline double truncated_to_int32(double t) {
    if (!(t > -2147483649.0 && t < 2147483648.0)) return -2147483648.0;
    return static_cast<double>(static_cast<std::int32_t>(t));
}

}  // namespace

Rcpp::NumericMatrix variableflip(Rcpp::NumericMatrix x, int a, int b) {
    int n = x.nrow();
    int ncol = x.ncol();
    if (n > 0) check_label_columns(ncol);
    // Every cell is written below, so the result needs no zero fill.
    Rcpp::NumericMatrix result(
        tessaline::unwinding_r_errors([n] { return Rf_allocMatrix(REALSXP, n, 2); }));
    if (n <= 0) return result;

    std::size_t rows = static_cast<std::size_t>(n);
    const double* first = x.begin() + static_cast<std::size_t>(ncol - 2) * rows;
    const double* second = first + rows;
    double* low = result.begin();
    double* high = low + rows;
    const double da = a, db = b;
    tessaline::Interrupts interrupts;
    tessaline::in_stretches(rows, 2, interrupts, [&](std::size_t from, std::size_t to) {
        for (std::size_t r = from; r < to; ++r) {
            double u = exchanged(first[r], da, db);
            double t = exchanged(second[r], da, db);
            if (u > t) {
                low[r] = truncated_to_int32(t);
                high[r] = u;
            } else {
                low[r] = u;
                high[r] = t;
            }
        }
    });
    return result;
}
