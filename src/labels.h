// The label columns: the label count, the labels each column examines, and
// the group of a label.
#ifndef TESSALINE_LABELS_H
#define TESSALINE_LABELS_H

#include "tessaline.h"

#include "plain_arithmetic.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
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
};

// The labels each column examines for a label count k >= 3: 1..k-2 in the
// first label column and 3..k in the second. In a table of all pairs of k
// items these are the labels that occur in two rows or more.
inline LabelRange examined_range(int column, std::uint32_t k) {
    LabelRange first = {1.0, static_cast<double>(k - 2)}, second = {3.0, static_cast<double>(k)};
    return column == 0 ? first : second;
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

}  // namespace tessaline

#endif
