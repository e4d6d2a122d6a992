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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Square roots and differences four at a time (256 bits) where the
// processor has AVX, asked at run time (has_avx()): on x86-64 with gcc or
// clang, whose target attribute and __builtin_cpu_supports() it needs; not
// on Windows or Cygwin, where gcc cannot align a 256-bit value kept on the
// stack, nor on macOS, whose linking of the processor check is not tested;
// and not where TESSALINE_NO_AVX is defined, as it is for one of the
// checks' builds, so that the way of processors without AVX is tested too.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32) && !defined(__CYGWIN__) && \
    !defined(__APPLE__) && !defined(TESSALINE_NO_AVX)
#define TESSALINE_AVX 1
#include <immintrin.h>
#endif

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

// Whether the root of sum of squares s is the true distance: outside the
// normal range the squares overflowed, lost bits below DBL_MIN, or gave
// NaN. Free of branches, so that it tests neighbouring sums side by side.
ROW_STEP bool in_normal_range(double s) { return (s >= DBL_MIN) & (s <= DBL_MAX); }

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

// The squares of b - a added in column order, over `ncol` feature columns;
// Width, unless it is 0, is ncol as a constant, and the loop is written
// out (UNROLLED_LOOP).
template <std::size_t Width>
ROW_STEP double sum_of_squares(RowValues a, RowValues b, std::size_t ncol) {
    double s = 0;
    if (Width != 0) {
        UNROLLED_LOOP
        for (std::size_t c = 0; c < Width; ++c) {
            const double d = b[c] - a[c];
            s += d * d;
        }
        return s;
    }
    for (std::size_t c = 0; c < ncol; ++c) {
        const double d = b[c] - a[c];
        s += d * d;
    }
    return s;
}

// The Euclidean distance from row a to row b over `ncol` feature columns
// (sum_of_squares()). With one column it is |b - a|, which is also the
// true distance where the square would overflow or underflow.
template <std::size_t Width = 0>
ROW_STEP double distance(RowValues a, RowValues b, std::size_t ncol) {
    if (ncol == 1) return std::fabs(b.first[0] - a.first[0]);
    const double s = sum_of_squares<Width>(a, b, ncol);
    if (in_normal_range(s)) return std::sqrt(s);
    return rescaled_distance(a, b, ncol, s);
}

// The most rows of a block of block_distances().
const std::size_t kDistanceBlock = 256;

#if defined(TESSALINE_AVX)
// Whether the processor has AVX, asked once.
inline bool has_avx() {
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return avx;
}

// A square root takes several times as long as the rest of a distance's
// arithmetic, and where the distances of a block are measured side by side
// (block_distances(), chain_distances()) their roots bound the block's
// time; AVX takes four at once where SSE2 takes two. (Pair tables in row
// order, side by side against two at a time: 15 % faster with two feature
// columns, 12 % with three, 9 % with five, 6 % with ten.)
//
// square_roots_in_range() for the first count - count % 4 sums, which it
// sets `done` to; out of line, since its AVX instructions must not be
// inlined into callers compiled without AVX.
__attribute__((target("avx"), noinline)) inline bool avx_square_roots_in_range(
    const double* s, std::size_t count, double* NOT_ALIASED out, std::size_t& done) {
    const __m256d least = _mm256_set1_pd(DBL_MIN), most = _mm256_set1_pd(DBL_MAX);
    __m256d fours_in_range = _mm256_cmp_pd(least, least, _CMP_EQ_OQ);
    std::size_t t = 0;
    for (; t + 4 <= count; t += 4) {
        const __m256d v = _mm256_loadu_pd(s + t);
        // Ordered comparisons: a NaN sum lies in no range.
        fours_in_range = _mm256_and_pd(
            fours_in_range, _mm256_and_pd(_mm256_cmp_pd(v, least, _CMP_GE_OQ), _mm256_cmp_pd(v, most, _CMP_LE_OQ)));
        _mm256_storeu_pd(out + t, _mm256_sqrt_pd(v));
    }
    done = t;
    return _mm256_movemask_pd(fours_in_range) == 15;
}
#endif

// out[t] = sqrt(s[t]) for t < count, s aligned to 16 bytes; false where a
// sum of squares lies outside the normal range, so that its root is not
// the true distance. Four at a time where the processor has AVX, then two
// at a time where SSE2 has them (the compiler leaves std::sqrt alone,
// which may set errno); an odd count's last root alone, so that nothing is
// written past out[count - 1].
inline bool square_roots_in_range(const double* s, std::size_t count, double* NOT_ALIASED out) {
    std::size_t t = 0;
    bool in_range = true;
#if defined(TESSALINE_AVX)
    if (has_avx()) in_range = avx_square_roots_in_range(s, count, out, t);
#endif
#if defined(__SSE2__)
    // in_normal_range(), two sums at a time.
    const __m128d least = _mm_set1_pd(DBL_MIN), most = _mm_set1_pd(DBL_MAX);
    __m128d pairs_in_range = _mm_cmpeq_pd(least, least);
    for (; t + 2 <= count; t += 2) {
        __m128d v = _mm_load_pd(s + t);
        pairs_in_range =
            _mm_and_pd(pairs_in_range, _mm_and_pd(_mm_cmpge_pd(v, least), _mm_cmple_pd(v, most)));
        _mm_storeu_pd(out + t, _mm_sqrt_pd(v));
    }
    in_range &= _mm_movemask_pd(pairs_in_range) == 3;
    if (t < count) {
        __m128d v = _mm_load_sd(s + t);
        in_range &= in_normal_range(s[t]);
        _mm_store_sd(out + t, _mm_sqrt_sd(v, v));
    }
#else
    for (; t < count; ++t) {
        in_range &= in_normal_range(s[t]);
        out[t] = std::sqrt(s[t]);
    }
#endif
    return in_range;
}

// For t < count: out[t] = |to[t] - from[t]| (kAbsolute), or the square
// of to[t] - from[t] set (kSet) or added (kAdd) to out[t].
enum DifferencesInto { kAbsolute, kSet, kAdd };

#if defined(TESSALINE_AVX)
// to[t] - from[t], and its square, for t < 4.
__attribute__((target("avx"), always_inline)) inline __m256d avx_difference(const double* from,
                                                                            const double* to) {
    return _mm256_sub_pd(_mm256_loadu_pd(to), _mm256_loadu_pd(from));
}
__attribute__((target("avx"), always_inline)) inline __m256d avx_square(const double* from, const double* to) {
    const __m256d d = avx_difference(from, to);
    return _mm256_mul_pd(d, d);
}

// differences_into() for the first count - count % 4 rows, which it
// returns, four at a time. Out of line, as avx_square_roots_in_range() is.
template <DifferencesInto kInto>
__attribute__((target("avx"), noinline)) std::size_t avx_differences_into(const double* from,
                                                                          const double* to, std::size_t count,
                                                                          double* NOT_ALIASED out) {
    const std::size_t whole = count - count % 4;
    const __m256d sign = _mm256_set1_pd(-0.0);
    for (std::size_t t = 0; t < whole; t += 4) {
        if (kInto == kAbsolute) _mm256_storeu_pd(out + t, _mm256_andnot_pd(sign, avx_difference(from + t, to + t)));
        if (kInto == kSet) _mm256_storeu_pd(out + t, avx_square(from + t, to + t));
        if (kInto == kAdd) _mm256_storeu_pd(out + t, _mm256_add_pd(_mm256_loadu_pd(out + t), avx_square(from + t, to + t)));
    }
    return whole;
}
#endif

// Four at a time where the processor has AVX, then two where SSE2 has
// them: at -O2 gcc only vectorises loops whose length it knows.
template <DifferencesInto kInto>
inline void differences_into(const double* from, const double* to, std::size_t count,
                             double* NOT_ALIASED out) {
    std::size_t t = 0;
#if defined(TESSALINE_AVX)
    if (has_avx()) t = avx_differences_into<kInto>(from, to, count, out);
#endif
#if defined(__SSE2__)
    const __m128d sign = _mm_set1_pd(-0.0);
    for (; t + 2 <= count; t += 2) {
        __m128d d = _mm_sub_pd(_mm_loadu_pd(to + t), _mm_loadu_pd(from + t));
        if (kInto == kAbsolute) _mm_storeu_pd(out + t, _mm_andnot_pd(sign, d));
        if (kInto == kSet) _mm_storeu_pd(out + t, _mm_mul_pd(d, d));
        if (kInto == kAdd) _mm_storeu_pd(out + t, _mm_add_pd(_mm_loadu_pd(out + t), _mm_mul_pd(d, d)));
    }
#endif
    for (; t < count; ++t) {
        double d = to[t] - from[t];
        if (kInto == kAbsolute) out[t] = std::fabs(d);
        if (kInto == kSet) out[t] = d * d;
        if (kInto == kAdd) out[t] += d * d;
    }
}

// block_distances() adds up the squares of a block of rows in registers,
// four rows to each of four, over at most this many feature columns, and
// a column at a time through the block's sums in memory beyond, where the
// registers' sixteen rows, read from every column at once, ran slower.
// (Pair tables in row order, both with AVX, side by side: in registers 3 %
// faster with two feature columns, 6 % with three, 17 % with five, 26 %
// with ten and 19 % with twenty; 20 % slower with thirty, 50 % with
// fifty.)
const std::size_t kMostRegisterSummedColumns = 24;

#if defined(TESSALINE_AVX)
// The sums of squares s[t] of block_distances() for its first count -
// count % 16 rows, which it returns, sixteen at a time over ncol <=
// kMostRegisterSummedColumns columns: four sums are in flight, so that the
// additions of a row, each waiting on the last, overlap. Each row's
// squares are added in column order, as differences_into() adds them, so
// that the bits are the same. Out of line, as avx_square_roots_in_range()
// is. (Pair tables in row order, side by side against two at a time: 9 %
// faster with two feature columns, 17 % with three, 25 % with five, 35 %
// with ten, 30 % with twenty.)
__attribute__((target("avx"), noinline)) inline std::size_t avx_register_summed_squares(
    const double* x, std::size_t nrow, std::size_t ncol, std::size_t a, std::size_t b, std::size_t count,
    double* NOT_ALIASED s) {
    const std::size_t whole = count - count % 16;
    for (std::size_t t = 0; t < whole; t += 16) {
        __m256d s0 = avx_square(x + a + t, x + b + t), s1 = avx_square(x + a + t + 4, x + b + t + 4);
        __m256d s2 = avx_square(x + a + t + 8, x + b + t + 8), s3 = avx_square(x + a + t + 12, x + b + t + 12);
        for (std::size_t c = 1; c < ncol; ++c) {
            const double* column = x + c * nrow;
            s0 = _mm256_add_pd(s0, avx_square(column + a + t, column + b + t));
            s1 = _mm256_add_pd(s1, avx_square(column + a + t + 4, column + b + t + 4));
            s2 = _mm256_add_pd(s2, avx_square(column + a + t + 8, column + b + t + 8));
            s3 = _mm256_add_pd(s3, avx_square(column + a + t + 12, column + b + t + 12));
        }
        _mm256_storeu_pd(s + t, s0);
        _mm256_storeu_pd(s + t + 4, s1);
        _mm256_storeu_pd(s + t + 8, s2);
        _mm256_storeu_pd(s + t + 12, s3);
    }
    return whole;
}

// Whether block_distances() sums the squares of rows of `ncol` feature
// columns in registers. The bits are the same either way, so that no
// distance shows a limit moved; tools/row-geometry-test.cpp checks this
// test at every width instead.
inline bool sums_squares_in_registers(std::size_t ncol) {
    return has_avx() && ncol <= kMostRegisterSummedColumns;
}
#endif

// The two rows of a distance, for its rare recomputation.
struct RowPair {
    RowValues from, to;
};

// out[t] = the distance whose sum of squares over ncol columns is s[t],
// for t < count, s aligned to 16 bytes: its root, or where the sum lies
// out of range the distance recomputed from the rows pair_rows(t) gives.
template <class PairRows>
inline void roots_of_sums_of_squares(const double* s, std::size_t count, std::size_t ncol,
                                     double* NOT_ALIASED out, PairRows pair_rows) {
    if (square_roots_in_range(s, count, out)) return;
    for (std::size_t t = 0; t < count; ++t) {
        if (in_normal_range(s[t])) continue;
        const RowPair pair = pair_rows(t);
        out[t] = rescaled_distance(pair.from, pair.to, ncol, s[t]);
    }
}

// The distances from row a + t to row b + t for t < count <=
// kDistanceBlock: the arithmetic of neighbouring rows runs side by side,
// each row's squares still added in column order, in registers where
// avx_register_summed_squares() takes them and otherwise a column at a
// time. The rare sum of squares out of range is recomputed afterwards, so
// that the arithmetic of a row calls nothing.
inline void block_distances(const Features& f, std::size_t a, std::size_t b, std::size_t count,
                            double* NOT_ALIASED out) {
    const double* x = f.data;
    if (f.ncol == 1) {
        differences_into<kAbsolute>(x + a, x + b, count, out);
        return;
    }
    alignas(16) double s[kDistanceBlock];
    // The rows whose sums of squares are in s already.
    std::size_t summed = 0;
#if defined(TESSALINE_AVX)
    if (sums_squares_in_registers(f.ncol))
        summed = avx_register_summed_squares(x, f.nrow, f.ncol, a, b, count, s);
#endif
    const std::size_t rest = count - summed;
    differences_into<kSet>(x + a + summed, x + b + summed, rest, s + summed);
    for (std::size_t c = 1; c < f.ncol; ++c) {
        const double* column = f.column(c);
        differences_into<kAdd>(column + a + summed, column + b + summed, rest, s + summed);
    }
    roots_of_sums_of_squares(s, count, f.ncol, out, [&](std::size_t t) {
        RowValues from = {x + a + t, f.nrow}, to = {x + b + t, f.nrow};
        return RowPair{from, to};
    });
}

// Asks for the line of one value ahead of its use.
ROW_STEP void prefetch_value(const double* value) {
#if defined(__GNUC__)
    __builtin_prefetch(value);
#else
    (void)value;
#endif
}

// prefetch_value() for a loop that does nothing but ask: gcc takes such a
// loop for one without effect and drops it, which the empty asm prevents.
ROW_STEP void prefetch_value_in_loop(const double* value) {
    prefetch_value(value);
#if defined(__GNUC__)
    __asm__ __volatile__("");
#endif
}

// Reads ahead whose values chain_distances() asks for, through its
// columns in turn: each value read at random is a line from memory, and
// the reads overlap only as far ahead as they are asked for, so the end of
// a column asks for the first rows of the next, and a block of no more
// rows than this asks for the whole of the next column. (Edge lists with
// more than 16 feature columns, side by side, against 16 rows ahead within
// the column: 50 feature columns, 1e6 to 4e6 rows, 8 to 27 % faster, the
// same under Zipf's law and heavy tails, whose large buckets are counted;
// 17 columns on 4e6 rows, 24 %; 1e5 rows of 20 columns, 37 to 45 %. 32
// ahead gained half as much at 50 columns, 128 the same as 64, 256 less.)
const std::size_t kChainAhead = 64;

// The distances from row rows[t] to row rows[t + 1] of the matrix, for
// t < count <= kDistanceBlock, a feature column at a time, as
// block_distances() measures neighbouring rows, each row's value carried
// to the next pair: rows read at random from a matrix of many feature
// columns are then read one column at a time, where reading one row after
// another reads a line, on a page of its own, of every column for each.
// (With one column each root is |d| too: the root of a rounded square is
// exact, and the rescale gives |d| where the square is out of range.)
inline void chain_distances(const Features& f, const RowIndex* rows, std::size_t count,
                            double* NOT_ALIASED out) {
    alignas(16) double s[kDistanceBlock];
    // A column reads rows[0 .. count], rows[t + 1] in step t: step t asks
    // for the read `ahead` after its own, in this column or the next, and
    // the next column's read `ahead`, which no step of this one reaches,
    // is asked for after the last.
    const std::size_t ahead = std::min(kChainAhead, count);
    for (std::size_t c = 0; c < f.ncol; ++c) {
        const double* column = f.column(c);
        double before = column[rows[0]];
        const bool last_column = c + 1 == f.ncol;
        const double* next_column = f.column(last_column ? c : c + 1);
        for (std::size_t t = 0; t < count; ++t) {
            if (t + ahead < count)
                prefetch_value(column + rows[t + 1 + ahead]);
            else if (!last_column)
                prefetch_value(next_column + rows[t + ahead - count]);
            const double value = column[rows[t + 1]], d = value - before;
            before = value;
            s[t] = c == 0 ? d * d : s[t] + d * d;
        }
        if (!last_column) prefetch_value(next_column + rows[ahead]);
    }
    roots_of_sums_of_squares(s, count, f.ncol, out, [&](std::size_t t) {
        return RowPair{matrix_row(f, rows[t]), matrix_row(f, rows[t + 1])};
    });
}

// The most rows of a block of distances_from_before().
const std::size_t kBeforeBlock = 2048;

// out[k][t] = the distance from row before[k][t] to row start + t, for
// k < 2 and t < count <= kBeforeBlock: the rows before of two label
// columns, a feature column at a time, as chain_distances() reads them,
// with each value of row start + t read once for both. Each row's squares
// are added in column order, from +0, as sum_of_squares() adds them, so
// that the bits are the same. Each column's sums go to s[k], of room for
// count sums, aligned to 16 bytes.
inline void distances_from_before(const Features& f, std::size_t start, std::size_t count,
                                  const RowIndex* const (&before)[2], double* const (&s)[2],
                                  double* const (&out)[2]) {
    std::fill(s[0], s[0] + count, 0.0);
    std::fill(s[1], s[1] + count, 0.0);
    const RowIndex *first = before[0], *second = before[1];
    for (std::size_t c = 0; c < f.ncol; ++c) {
        const double* column = f.column(c);
        const double* rows = column + start;
        for (std::size_t t = 0; t < count; ++t) {
            const double value = rows[t], d0 = value - column[first[t]], d1 = value - column[second[t]];
            s[0][t] += d0 * d0;
            s[1][t] += d1 * d1;
        }
    }
    for (int k = 0; k < 2; ++k)
        roots_of_sums_of_squares(s[k], count, f.ncol, out[k], [&](std::size_t t) {
            return RowPair{matrix_row(f, before[k][t]), matrix_row(f, static_cast<RowIndex>(start + t))};
        });
}

// The distance between rows q and r of the matrix.
ROW_STEP double row_distance(const Features& f, RowIndex q, RowIndex r) {
    return distance(matrix_row(f, q), matrix_row(f, r), f.ncol);
}

// Asks for the feature values of row r ahead of their use, one cache line
// of each column.
ROW_STEP void prefetch_row(const Features& f, RowIndex r) {
    prefetch_value(f.data + r);
    for (std::size_t c = 1; c < f.ncol; ++c) prefetch_value_in_loop(f.column(c) + r);
}

}  // namespace tessaline

#endif
