// One pass over both label columns before anything else: the largest second
// label (any NaN or NA makes it NaN), whether each column never decreases,
// so that its groups come one after the other, and whether the rows list
// every pair (i, j), 1 <= i < j <= k, of k items in row order: (1, 2),
// (1, 3), ..., (1, k), (2, 3), ..., (k - 1, k). Once none of the three can
// hold any more, which in rows in no order is known after a few rows, the
// pass only looks for the largest label and a NaN. Both loops take two rows
// at a time where SSE2 has them: every row is tested on its own.
#ifndef TESSALINE_LABEL_SCAN_H
#define TESSALINE_LABEL_SCAN_H

#include "plain_arithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "interrupts.h"
#include "row_step.h"

namespace tessaline {

struct LabelScan {
    double largest;
    bool first_ordered;
    bool second_ordered;
    bool pair_table;
};

// Rows of the first block of the full pass, which most often ends it.
const std::size_t kFirstScanBlock = 64;

// The largest of second[from .. to - 1] and `largest`, or NaN where one of
// them is NaN.
inline double largest_label(const double* second, std::size_t from, std::size_t to, double largest) {
    if (std::isnan(largest)) return largest;
    std::size_t r = from;
    bool nan = false;
#if defined(__SSE2__)
    __m128d most = _mm_set1_pd(largest), unordered = _mm_setzero_pd();
    for (; r + 2 <= to; r += 2) {
        __m128d v = _mm_loadu_pd(second + r);
        unordered = _mm_or_pd(unordered, _mm_cmpunord_pd(v, v));
        most = _mm_max_pd(most, v);
    }
    nan = _mm_movemask_pd(unordered) != 0;
    double halves[2];
    _mm_storeu_pd(halves, most);
    largest = std::max(halves[0], halves[1]);
#endif
    for (; r < to; ++r) {
        double v = second[r];
        nan |= v != v;
        largest = v > largest ? v : largest;
    }
    return nan ? std::numeric_limits<double>::quiet_NaN() : largest;
}

// What the full pass knows so far: the three facts, the largest second
// label, a NaN, and where every run of a first label ends (the end of the
// first run, k; NaN until the first label first changes).
struct FullScan {
    bool first_ordered, second_ordered, pair_table, nan;
    double largest;
    double run_end;

    // Row r >= 1.
    ROW_STEP void row(const double* first, const double* second, std::size_t r) {
        const double v = second[r], before = second[r - 1];
        const double i = first[r], i_before = first[r - 1];
        nan |= v != v;
        largest = v > largest ? v : largest;
        first_ordered &= i >= i_before;
        second_ordered &= v >= before;
        const bool same_run = (i == i_before) & (v == before + 1);
        const bool next_run = (i == i_before + 1) & (v == i + 1);
        if (next_run) {
            if (std::isnan(run_end)) run_end = before;
            pair_table &= before == run_end;
        }
        pair_table &= same_run | next_run;
    }

    // Rows from .. to - 1, from >= 1; two at a time once run_end is known
    // or no longer needed: rows in order whose first labels never step by
    // one (labels spread apart) never set it, and would otherwise take the
    // whole pass one row at a time.
    void rows(const double* first, const double* second, std::size_t from, std::size_t to) {
        std::size_t r = from;
        for (; r < to && pair_table && std::isnan(run_end); ++r) row(first, second, r);
#if defined(__SSE2__)
        const __m128d one = _mm_set1_pd(1.0), end = _mm_set1_pd(run_end);
        const __m128d all = _mm_cmpeq_pd(one, one);
        __m128d first_up = all, second_up = all, pairs = all, unordered = _mm_setzero_pd();
        __m128d most = _mm_set1_pd(largest);
        for (; r + 2 <= to; r += 2) {
            const __m128d i = _mm_loadu_pd(first + r), i_before = _mm_loadu_pd(first + r - 1);
            const __m128d v = _mm_loadu_pd(second + r), before = _mm_loadu_pd(second + r - 1);
            first_up = _mm_and_pd(first_up, _mm_cmpge_pd(i, i_before));
            second_up = _mm_and_pd(second_up, _mm_cmpge_pd(v, before));
            const __m128d same_run =
                _mm_and_pd(_mm_cmpeq_pd(i, i_before), _mm_cmpeq_pd(v, _mm_add_pd(before, one)));
            const __m128d next_run =
                _mm_and_pd(_mm_and_pd(_mm_cmpeq_pd(i, _mm_add_pd(i_before, one)),
                                      _mm_cmpeq_pd(v, _mm_add_pd(i, one))),
                           _mm_cmpeq_pd(before, end));
            pairs = _mm_and_pd(pairs, _mm_or_pd(same_run, next_run));
            unordered = _mm_or_pd(unordered, _mm_cmpunord_pd(v, v));
            most = _mm_max_pd(most, v);
        }
        first_ordered &= _mm_movemask_pd(first_up) == 3;
        second_ordered &= _mm_movemask_pd(second_up) == 3;
        pair_table &= _mm_movemask_pd(pairs) == 3;
        nan |= _mm_movemask_pd(unordered) != 0;
        double halves[2];
        _mm_storeu_pd(halves, most);
        largest = std::max(largest, std::max(halves[0], halves[1]));
#endif
        for (; r < to; ++r) row(first, second, r);
    }
};

inline LabelScan scan_labels(const double* first, const double* second, std::size_t n,
                             Interrupts& interrupts) {
    LabelScan scan = {second[0], true, true, first[0] == 1 && second[0] == 2};
    if (std::isnan(scan.largest)) return scan;
    FullScan full = {true, true, scan.pair_table, false, scan.largest,
                     std::numeric_limits<double>::quiet_NaN()};
    std::size_t r = 1;
    std::size_t block = kFirstScanBlock;
    while (r < n && (full.first_ordered | full.second_ordered | full.pair_table)) {
        const std::size_t to = std::min(n, r + block);
        full.rows(first, second, r, to);
        if (full.nan) {
            scan.largest = std::numeric_limits<double>::quiet_NaN();
            return scan;
        }
        interrupts.done(to - r, 2);
        r = to;
        block = kRowsBetweenReports;
    }
    scan.largest = full.largest;
    scan.first_ordered = full.first_ordered;
    scan.second_ordered = full.second_ordered;
    scan.pair_table =
        full.pair_table & (second[n - 1] == full.run_end) & (first[n - 1] == full.run_end - 1);
    for (; r < n && !std::isnan(scan.largest); r += kRowsBetweenReports) {
        const std::size_t to = std::min(n, r + kRowsBetweenReports);
        scan.largest = largest_label(second, r, to, scan.largest);
        interrupts.done(to - r);
    }
    return scan;
}

}  // namespace tessaline

#endif
