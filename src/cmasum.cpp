// Label-group path length.
//
// The total must equal plain double arithmetic that adds the row distances
// label by label and, within a label, in row order. Scanning the label
// column once per label would cost k passes over the data, so the rows are
// instead streamed once: each row's distance to the previous row of its
// group is computed while the data passes by and written straight to its
// place in group order (a counting sort of the distances), and one final
// pass adds them up in that order.
#include "tessaline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

// Fused multiply-adds would round differently from the plain arithmetic that
// the result promises.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

// Rows, groups and slots all fit: R matrices have fewer than 2^31 rows.
typedef std::uint32_t index_t;
const index_t kNone = std::numeric_limits<index_t>::max();

// Column-major data of a matrix; offsets are 64-bit since n * p may exceed
// 2^31.
struct Features {
    const double* data;
    std::size_t nrow;
    std::size_t ncol;

    double at(std::size_t r, std::size_t c) const { return data[c * nrow + r]; }
};

// Plain double arithmetic overflowed or underflowed: recompute scaled by the
// largest absolute difference to get the true distance.
double rescaled_distance(const Features& f, std::size_t q, std::size_t r,
                         double sum_of_squares) {
    if (std::isnan(sum_of_squares)) return sum_of_squares;
    double scale = 0;
    for (std::size_t c = 0; c < f.ncol; ++c)
        scale = std::max(scale, std::fabs(f.at(r, c) - f.at(q, c)));
    if (scale == 0 || std::isinf(scale)) return scale;
    double scaled = 0;
    for (std::size_t c = 0; c < f.ncol; ++c) {
        double d = (f.at(r, c) - f.at(q, c)) / scale;
        scaled += d * d;
    }
    return scale * std::sqrt(scaled);
}

inline double row_distance(const Features& f, std::size_t q, std::size_t r) {
    double sum_of_squares = 0;
    for (std::size_t c = 0; c < f.ncol; ++c) {
        double d = f.at(r, c) - f.at(q, c);
        sum_of_squares += d * d;
    }
    if (sum_of_squares >= DBL_MIN && sum_of_squares <= DBL_MAX)
        return std::sqrt(sum_of_squares);
    return rescaled_distance(f, q, r, sum_of_squares);
}

// The whole labels first..last of one label column, numbered from 0.
struct LabelRange {
    double first;
    double last;

    index_t group(double v) const {
        if (!(v >= first && v <= last)) return kNone;
        index_t label = static_cast<index_t>(v);
        if (static_cast<double>(label) != v) return kNone;
        return label - static_cast<index_t>(first);
    }
    std::size_t size() const {
        return last < first ? 0 : static_cast<std::size_t>(last - first) + 1;
    }
};

// Groups read straight off the label column: for few labels.
struct DirectGroups {
    const double* labels;
    LabelRange range;

    index_t operator()(std::size_t r) const { return range.group(labels[r]); }
    std::size_t size() const { return range.size(); }
};

// Groups numbered by rank among the labels that occur: for label ranges
// that are large against the number of rows, so memory stays O(n).
class RankedGroups {
public:
    RankedGroups(const double* labels, std::size_t n, LabelRange range)
        : rank_(n) {
        std::vector<index_t> present;
        for (std::size_t r = 0; r < n; ++r) {
            index_t g = range.group(labels[r]);
            rank_[r] = g;
            if (g != kNone) present.push_back(g);
        }
        std::sort(present.begin(), present.end());
        present.erase(std::unique(present.begin(), present.end()), present.end());
        for (std::size_t r = 0; r < n; ++r)
            if (rank_[r] != kNone)
                rank_[r] = static_cast<index_t>(
                    std::lower_bound(present.begin(), present.end(), rank_[r]) -
                    present.begin());
        size_ = present.size();
    }
    index_t operator()(std::size_t r) const { return rank_[r]; }
    std::size_t size() const { return size_; }

private:
    std::vector<index_t> rank_;
    std::size_t size_;
};

// The paths of one label column: every group's latest row, and the row
// distances laid out in the order they are to be added.
template <class Groups>
class GroupPaths {
public:
    GroupPaths(const Groups& groups, std::size_t n)
        : groups_(groups), next_slot_(groups.size(), 0), last_row_(groups.size(), kNone) {
        // Count each group's rows, then give each group g - 1 slots in turn.
        for (std::size_t r = 0; r < n; ++r) {
            index_t g = groups_(r);
            if (g != kNone) ++next_slot_[g];
        }
        std::size_t slots = 0;
        for (index_t& slot : next_slot_) {
            index_t rows = slot;
            slot = static_cast<index_t>(slots);
            if (rows > 0) slots += rows - 1;
        }
        distances_.reset(new double[slots]);
        size_ = slots;
    }

    void visit(const Features& f, index_t r) {
        index_t g = groups_(r);
        if (g == kNone) return;
        index_t previous = last_row_[g];
        last_row_[g] = r;
        if (previous != kNone) distances_[next_slot_[g]++] = row_distance(f, previous, r);
    }

    const double* distances() const { return distances_.get(); }
    std::size_t size() const { return size_; }

private:
    Groups groups_;
    std::vector<index_t> next_slot_;
    std::vector<index_t> last_row_;
    std::unique_ptr<double[]> distances_;
    std::size_t size_;
};

// Adds each column's distances in their order, the two running totals side
// by side, then the second total to the first.
template <class Groups>
double add_up(const GroupPaths<Groups>& first, const GroupPaths<Groups>& second) {
    const double* a = first.distances();
    const double* b = second.distances();
    std::size_t both = std::min(first.size(), second.size());
    double total_first = 0, total_second = 0;
    for (std::size_t i = 0; i < both; ++i) {
        total_first += a[i];
        total_second += b[i];
    }
    for (std::size_t i = both; i < first.size(); ++i) total_first += a[i];
    for (std::size_t i = both; i < second.size(); ++i) total_second += b[i];
    return total_first + total_second;
}

template <class Groups>
double path_length(const Features& f, const Groups& first_groups,
                   const Groups& second_groups) {
    GroupPaths<Groups> first(first_groups, f.nrow), second(second_groups, f.nrow);
    for (std::size_t r = 0; r < f.nrow; ++r) {
        first.visit(f, static_cast<index_t>(r));
        second.visit(f, static_cast<index_t>(r));
    }
    return add_up(first, second);
}

// Largest value of the column; a NaN or NA ends the scan and is the result.
double largest_label(const double* labels, std::size_t n) {
    double largest = labels[0];
    for (std::size_t r = 0; r < n; ++r) {
        double v = labels[r];
        if (std::isnan(v)) return v;
        if (v > largest) largest = v;
    }
    return largest;
}

// The label count: the whole part of the largest second label. A NaN,
// infinite or negative largest label examines nothing.
std::uint32_t label_count(double largest) {
    if (std::isnan(largest) || std::isinf(largest) || largest < 1) return 0;
    if (largest >= 4294967296.0)
        throw std::invalid_argument(tfm::format(
            "the largest second label is %.17g; labels must lie below 4294967296 (2^32).",
            largest));
    return static_cast<std::uint32_t>(largest);
}

}  // namespace

double cmasum(Rcpp::NumericMatrix x) {
    int ncol = x.ncol();
    if (ncol < 2)
        throw std::invalid_argument(tfm::format(
            "x must have at least 2 columns (its two label columns), not %i.", ncol));
    std::size_t n = static_cast<std::size_t>(x.nrow());
    if (n == 0) return 0;

    std::size_t nfeat = static_cast<std::size_t>(ncol) - 2;
    const double* first_labels = x.begin() + nfeat * n;
    const double* second_labels = first_labels + n;
    std::uint32_t k = label_count(largest_label(second_labels, n));
    if (k < 3 || nfeat == 0) return 0;

    Features f = {x.begin(), n, nfeat};
    LabelRange first_range = {1.0, static_cast<double>(k - 2)};
    LabelRange second_range = {3.0, static_cast<double>(k)};
    double total;
    if (k <= n) {
        total = path_length(f, DirectGroups{first_labels, first_range},
                            DirectGroups{second_labels, second_range});
    } else {
        total = path_length(f, RankedGroups(first_labels, n, first_range),
                            RankedGroups(second_labels, n, second_range));
    }
    // A NaN from an NA feature would still carry R's NA payload.
    return std::isnan(total) ? std::numeric_limits<double>::quiet_NaN() : total;
}
