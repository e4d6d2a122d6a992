// Label-group path length.
//
// The total must equal plain double arithmetic that adds the row distances
// label by label and, within a label, in row order. Scanning the label
// column once per label would cost k passes over the data, so the rows are
// streamed once instead: each row's distance to the previous row of its
// group is computed while the data passes by and written straight to its
// place in group order (a counting sort of the distances); a last pass adds
// them up in that order. A label column whose groups already come one after
// the other in row order needs no such place and is added up as it streams.
#include "tessaline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

// Column-major feature columns; offsets are 64-bit since n * p may exceed
// 2^31.
struct Features {
    const double* data;
    std::size_t nrow;
    std::size_t ncol;

    const double* column(std::size_t c) const { return data + c * nrow; }
};

// Plain double arithmetic overflowed, underflowed or gave NaN: recompute
// scaled by the largest absolute difference to get the true distance.
double rescaled_distance(const Features& f, index_t q, index_t r, double sum_of_squares) {
    if (std::isnan(sum_of_squares)) return sum_of_squares;
    double scale = 0;
    for (std::size_t c = 0; c < f.ncol; ++c)
        scale = std::max(scale, std::fabs(f.column(c)[r] - f.column(c)[q]));
    if (scale == 0 || std::isinf(scale)) return scale;
    double scaled = 0;
    for (std::size_t c = 0; c < f.ncol; ++c) {
        double d = (f.column(c)[r] - f.column(c)[q]) / scale;
        scaled += d * d;
    }
    return scale * std::sqrt(scaled);
}

// Scratch space for distances. Large blocks ask for transparent huge pages
// where the system has them: faulting fresh memory in 4 KiB at a time costs
// more than the computation itself.
class Scratch {
public:
    explicit Scratch(std::size_t n) : data_(nullptr) {
        if (n == 0) return;
        std::size_t bytes = n * sizeof(double);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        const std::size_t huge = std::size_t(1) << 21;
        if (bytes >= huge) {
            void* p = nullptr;
            if (posix_memalign(&p, huge, bytes) != 0) throw std::bad_alloc();
            madvise(p, bytes, MADV_HUGEPAGE);
            data_ = static_cast<double*>(p);
            return;
        }
#endif
        data_ = static_cast<double*>(std::malloc(bytes));
        if (data_ == nullptr) throw std::bad_alloc();
    }
    ~Scratch() { std::free(data_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    double* data() const { return data_; }

private:
    double* data_;
};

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

// Groups read straight off the label column: for label ranges no larger
// than the number of rows.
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
    RankedGroups(const double* labels, std::size_t n, LabelRange range) : rank_(n) {
        std::vector<index_t> present;
        for (std::size_t r = 0; r < n; ++r) {
            rank_[r] = range.group(labels[r]);
            if (rank_[r] != kNone) present.push_back(rank_[r]);
        }
        std::sort(present.begin(), present.end());
        present.erase(std::unique(present.begin(), present.end()), present.end());
        for (index_t& g : rank_)
            if (g != kNone)
                g = static_cast<index_t>(
                    std::lower_bound(present.begin(), present.end(), g) - present.begin());
        size_ = present.size();
    }
    index_t operator()(std::size_t r) const { return rank_[r]; }
    std::size_t size() const { return size_; }

private:
    std::vector<index_t> rank_;
    std::size_t size_;
};

// The paths of one label column: every group's latest row, and where each
// row distance goes so that they are added in group order.
class GroupPaths {
public:
    template <class Groups>
    GroupPaths(const Groups& groups, std::size_t n)
        : last_row_(groups.size(), kNone), ordered_(true), total_(0),
          distances_(count_slots(groups, n)) {}

    // Enters row r, of group g. Returns the group's previous row, or kNone,
    // and sets the slot of the distance between the two: kNone when the
    // distances arrive in group order and go straight to the total.
    index_t enter(index_t g, index_t r, index_t& slot) {
        if (g == kNone) return kNone;
        index_t previous = last_row_[g];
        last_row_[g] = r;
        slot = (ordered_ || previous == kNone) ? kNone : next_slot_[g]++;
        return previous;
    }

    double& total() { return total_; }
    double total() const { return total_; }
    double* distances() const { return distances_.data(); }
    std::size_t slots() const { return slots_; }

private:
    // Counts the rows of each group and gives each group (rows - 1) slots in
    // turn, unless the groups come one after the other anyway. Counting runs
    // of one group keeps consecutive rows from waiting on the same counter.
    template <class Groups>
    std::size_t count_slots(const Groups& groups, std::size_t n) {
        std::vector<index_t> count(groups.size(), 0);
        index_t run_group = kNone, run = 0;
        for (std::size_t r = 0; r < n; ++r) {
            index_t g = groups(r);
            if (g == kNone) continue;
            if (g == run_group) {
                ++run;
                continue;
            }
            if (run_group != kNone) {
                count[run_group] += run;
                if (g < run_group) ordered_ = false;
            }
            run_group = g;
            run = 1;
        }
        if (run_group != kNone) count[run_group] += run;
        slots_ = 0;
        if (ordered_) return 0;
        next_slot_.swap(count);
        for (index_t& slot : next_slot_) {
            index_t rows = slot;
            slot = static_cast<index_t>(slots_);
            if (rows > 0) slots_ += rows - 1;
        }
        return slots_;
    }

    std::vector<index_t> last_row_;
    std::vector<index_t> next_slot_;
    bool ordered_;
    double total_;
    std::size_t slots_;
    Scratch distances_;
};

// The row pairs of a block of rows, whose distances are computed together:
// the sums of squares of independent pairs interleave, where a single pair
// would wait on each of its additions in turn.
struct PairBlock {
    enum { kRows = 32, kPairs = 2 * kRows };
    index_t from[kPairs];
    index_t to[kPairs];
    index_t slot[kPairs];
    bool second[kPairs];
};

// Computes the block's m distances and hands them on, in row order.
void finish_block(const Features& f, const PairBlock& block, int m, GroupPaths& first,
                  GroupPaths& second) {
    double sum_of_squares[PairBlock::kPairs];
    std::fill(sum_of_squares, sum_of_squares + m, 0.0);
    for (std::size_t c = 0; c < f.ncol; ++c) {
        const double* column = f.column(c);
        for (int j = 0; j < m; ++j) {
            double d = column[block.to[j]] - column[block.from[j]];
            sum_of_squares[j] += d * d;
        }
    }
    double total_first = first.total(), total_second = second.total();
    double* distances_first = first.distances();
    double* distances_second = second.distances();
    for (int j = 0; j < m; ++j) {
        double s = sum_of_squares[j];
        double distance;
        if (s >= DBL_MIN && s <= DBL_MAX)
            distance = f.ncol == 1 ? std::fabs(f.data[block.to[j]] - f.data[block.from[j]])
                                   : std::sqrt(s);
        else
            distance = rescaled_distance(f, block.from[j], block.to[j], s);
        index_t slot = block.slot[j];
        if (block.second[j]) {
            if (slot == kNone) total_second += distance;
            else distances_second[slot] = distance;
        } else {
            if (slot == kNone) total_first += distance;
            else distances_first[slot] = distance;
        }
    }
    first.total() = total_first;
    second.total() = total_second;
}

// Adds each column's queued distances to its running total, the two chains
// of additions side by side, then the second total to the first.
double add_up(const GroupPaths& first, const GroupPaths& second) {
    const double* a = first.distances();
    const double* b = second.distances();
    std::size_t both = std::min(first.slots(), second.slots());
    double total_first = first.total(), total_second = second.total();
    for (std::size_t i = 0; i < both; ++i) {
        total_first += a[i];
        total_second += b[i];
    }
    for (std::size_t i = both; i < first.slots(); ++i) total_first += a[i];
    for (std::size_t i = both; i < second.slots(); ++i) total_second += b[i];
    return total_first + total_second;
}

template <class Groups>
double path_length(const Features& f, const Groups& first_groups, const Groups& second_groups) {
    GroupPaths first(first_groups, f.nrow), second(second_groups, f.nrow);
    PairBlock block;
    for (std::size_t start = 0; start < f.nrow; start += PairBlock::kRows) {
        std::size_t end = std::min(f.nrow, start + PairBlock::kRows);
        int m = 0;
        for (std::size_t r = start; r < end; ++r) {
            index_t row = static_cast<index_t>(r);
            index_t previous = first.enter(first_groups(r), row, block.slot[m]);
            if (previous != kNone) {
                block.from[m] = previous;
                block.to[m] = row;
                block.second[m++] = false;
            }
            previous = second.enter(second_groups(r), row, block.slot[m]);
            if (previous != kNone) {
                block.from[m] = previous;
                block.to[m] = row;
                block.second[m++] = true;
            }
        }
        finish_block(f, block, m, first, second);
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
