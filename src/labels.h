// The label columns: which labels a column examines, and what one pass over
// both columns tells about them.
#ifndef TESSALINE_LABELS_H
#define TESSALINE_LABELS_H

#include "tessaline.h"

#include "plain_arithmetic.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "row_step.h"

namespace tessaline {

// The whole labels first..last of one label column, 1 <= first and
// last < 2^32; groups are numbered from 0 in label order.
struct LabelRange {
    double first;
    double last;

    // Sets the group of label v and tells whether v is one of the labels.
    // Free of branches, so that neighbouring labels convert side by side.
    ROW_STEP bool group(double v, std::uint32_t& g) const {
        bool inside = (v >= first) & (v <= last);
        std::uint32_t label = static_cast<std::uint32_t>(inside ? v : first);
        g = label - static_cast<std::uint32_t>(first);
        return inside & (static_cast<double>(label) == v);
    }
    std::size_t size() const {
        return last < first ? 0 : static_cast<std::size_t>(last - first) + 1;
    }
};

// The labels each column examines for a label count k >= 3: 1..k-2 in the
// first label column and 3..k in the second. In a table of all pairs of k
// items these are the labels that occur in two rows or more.
struct ExaminedRanges {
    LabelRange first;
    LabelRange second;
};

inline ExaminedRanges examined_ranges(std::uint32_t k) {
    ExaminedRanges ranges = {{1.0, static_cast<double>(k - 2)}, {3.0, static_cast<double>(k)}};
    return ranges;
}

// One pass over both label columns: the largest second label (a NaN or NA
// ends the pass and is the result); whether each column never decreases,
// so that its groups come one after the other; and whether the rows list
// every pair (i, j), 1 <= i < j <= k, of k items in row order: (1, 2),
// (1, 3), ..., (1, k), (2, 3), ..., (k - 1, k).
struct LabelScan {
    double largest;
    bool first_ordered;
    bool second_ordered;
    bool pair_table;
};

inline LabelScan scan_labels(const double* first, const double* second, std::size_t n) {
    LabelScan scan = {second[0], true, true, first[0] == 1 && second[0] == 2};
    // Where every run of a first label ends: the end of the first run, k.
    double run_end = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t r = 0; r < n; ++r) {
        double v = second[r];
        if (std::isnan(v)) {
            scan.largest = v;
            return scan;
        }
        if (v > scan.largest) scan.largest = v;
        if (r > 0) {
            scan.first_ordered &= first[r] >= first[r - 1];
            scan.second_ordered &= v >= second[r - 1];
            bool same_run = (first[r] == first[r - 1]) & (v == second[r - 1] + 1);
            bool next_run = (first[r] == first[r - 1] + 1) & (v == first[r] + 1);
            if (next_run) {
                if (std::isnan(run_end)) run_end = second[r - 1];
                scan.pair_table &= second[r - 1] == run_end;
            }
            scan.pair_table &= same_run | next_run;
        }
    }
    scan.pair_table &= (second[n - 1] == run_end) & (first[n - 1] == run_end - 1);
    return scan;
}

// The label count: the whole part of the largest second label. A NaN or
// infinite largest label, or one below 1, examines nothing; so does a label
// count of 1 or 2, whose ranges are empty.
inline std::uint32_t label_count(double largest) {
    if (std::isnan(largest) || std::isinf(largest) || largest < 1) return 0;
    if (largest >= 4294967296.0)
        throw std::invalid_argument(tfm::format(
            "the largest second label is %.15g; labels must lie below 4294967296 (2^32).",
            largest));
    return static_cast<std::uint32_t>(largest);
}

// Bits needed for the groups 0..largest.
inline unsigned group_bits(std::uint32_t largest) {
    unsigned bits = 0;
    while (bits < 32 && (largest >> bits) != 0) ++bits;
    return bits;
}

}  // namespace tessaline

#endif
