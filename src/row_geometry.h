// The rows of a labelled pair matrix as points in the space of its feature
// columns, and the distances between them.
#ifndef TESSALINE_ROW_GEOMETRY_H
#define TESSALINE_ROW_GEOMETRY_H

#include "plain_arithmetic.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "row_step.h"

namespace tessaline {

// Rows fit: R matrices have fewer than 2^31 rows.
typedef std::uint32_t RowIndex;
const RowIndex kNoRow = std::numeric_limits<RowIndex>::max();

// Column-major feature columns; offsets are 64-bit since n * p may exceed
// 2^31.
struct Features {
    const double* data;
    std::size_t nrow;
    std::size_t ncol;

    const double* column(std::size_t c) const { return data + c * nrow; }
};

// The feature values of one row: the matrix's own, a column apart, or a
// copy of them side by side.
struct RowValues {
    const double* first;
    std::size_t stride;

    double operator[](std::size_t c) const { return first[c * stride]; }
};

inline RowValues matrix_row(const Features& f, RowIndex r) {
    RowValues row = {f.data + r, f.nrow};
    return row;
}

// Plain double arithmetic overflowed, underflowed or gave NaN: recompute
// scaled by the largest absolute difference to get the true distance.
inline double rescaled_distance(RowValues a, RowValues b, std::size_t ncol, double sum_of_squares) {
    if (std::isnan(sum_of_squares)) return sum_of_squares;
    double scale = 0;
    for (std::size_t c = 0; c < ncol; ++c) scale = std::max(scale, std::fabs(b[c] - a[c]));
    if (scale == 0 || std::isinf(scale)) return scale;
    double scaled = 0;
    for (std::size_t c = 0; c < ncol; ++c) {
        double d = (b[c] - a[c]) / scale;
        scaled += d * d;
    }
    return scale * std::sqrt(scaled);
}

// The Euclidean distance from row a to row b over `ncol` feature columns,
// the squares of b - a added in column order.
ROW_STEP double distance(RowValues a, RowValues b, std::size_t ncol) {
    if (ncol == 1) {
        double d = b.first[0] - a.first[0];
        double s = d * d;
        if (s >= DBL_MIN && s <= DBL_MAX) return std::fabs(d);
        return rescaled_distance(a, b, ncol, s);
    }
    double s = 0;
    for (std::size_t c = 0; c < ncol; ++c) {
        double d = b[c] - a[c];
        s += d * d;
    }
    if (s >= DBL_MIN && s <= DBL_MAX) return std::sqrt(s);
    return rescaled_distance(a, b, ncol, s);
}

// The distance between rows q and r of the matrix.
ROW_STEP double row_distance(const Features& f, RowIndex q, RowIndex r) {
    return distance(matrix_row(f, q), matrix_row(f, r), f.ncol);
}

// Asks for the feature values of row r ahead of their use, one cache line
// of each column. (gcc takes a loop of prefetches alone for one without
// effect and drops it; the empty asm keeps it.)
ROW_STEP void prefetch_row(const Features& f, RowIndex r) {
#if defined(__GNUC__)
    __builtin_prefetch(f.data + r);
    for (std::size_t c = 1; c < f.ncol; ++c) {
        __builtin_prefetch(f.column(c) + r);
        __asm__ __volatile__("");
    }
#else
    (void)f;
    (void)r;
#endif
}

}  // namespace tessaline

#endif
