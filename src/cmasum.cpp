// Label-group path length.
//
// The total must equal plain double arithmetic that adds the row distances
// label by label and, within a label, in row order. Scanning the label
// column once per label would cost k passes over the data. Instead each
// label column is added up in one of three ways, whichever suits it; none
// changes a bit of the result:
// - streamed: a column whose values never decrease holds each group in one
//   run of rows, the groups in label order, and is added up as it streams by;
// - bucketed: for few groups, each row's distance to the previous row of its
//   group is formed as the rows stream by and dropped into a bucket of
//   neighbouring groups (distance_buckets.h), each bucket put in group order
//   at the end;
// - gathered: for many groups or labels spread far apart, the rows are put
//   in group order by a radix sort (group_order.h) and visited in that order.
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

// After the pragma: gcc inlines only between functions compiled with the
// same options.
#include "distance_buckets.h"
#include "group_order.h"
#include "row_step.h"

namespace {

// Rows fit: R matrices have fewer than 2^31 rows.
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

ROW_STEP double row_distance(const Features& f, index_t q, index_t r) {
    if (f.ncol == 1) {
        double d = f.data[r] - f.data[q];
        double s = d * d;
        if (s >= DBL_MIN && s <= DBL_MAX) return std::fabs(d);
        return rescaled_distance(f, q, r, s);
    }
    double s = 0;
    for (std::size_t c = 0; c < f.ncol; ++c) {
        double d = f.column(c)[r] - f.column(c)[q];
        s += d * d;
    }
    if (s >= DBL_MIN && s <= DBL_MAX) return std::sqrt(s);
    return rescaled_distance(f, q, r, s);
}

// The paths of a label column that never decreases: it holds each group in
// one run of rows, the groups in label order, so neighbouring rows of a run
// are neighbours on its path, and the distances arrive in the order they
// are added in.
class StreamedPaths {
public:
    StreamedPaths(const double* labels, LabelRange range)
        : labels_(labels), range_(range), total_(0) {}

    // For rows start..start+size-1: 0 for a row that continues the run of
    // the row before it, kNone for every other row.
    ROW_STEP void find_groups(std::size_t start, std::size_t size, index_t* joined) const {
        for (std::size_t i = 0; i < size; ++i) {
            std::size_t r = start + i;
            double before = r > 0 ? labels_[r - 1] : std::numeric_limits<double>::quiet_NaN();
            std::uint32_t g;
            bool member = range_.group(labels_[r], g);
            joined[i] = (member & (labels_[r] == before)) ? 0 : kNone;
        }
    }

    ROW_STEP void visit(const Features& f, index_t joined, index_t r) {
        if (joined != kNone) total_ += row_distance(f, r - 1, r);
    }

    double total() const { return total_; }

private:
    const double* labels_;
    LabelRange range_;
    double total_;
};

// The paths of one label column whose distances are bucketed: every
// group's latest row, and the distances so far.
class BucketedPaths {
public:
    BucketedPaths(const double* labels, LabelRange range, std::size_t n)
        : labels_(labels), range_(range), last_row_(range.size(), kNone),
          distances_(range.size(), n) {}

    // The groups of rows start..start+size-1, kNone for rows outside every
    // group.
    ROW_STEP void find_groups(std::size_t start, std::size_t size, index_t* groups) const {
        for (std::size_t i = 0; i < size; ++i) {
            std::uint32_t g;
            bool member = range_.group(labels_[start + i], g);
            groups[i] = member ? g : kNone;
        }
    }

    ROW_STEP void visit(const Features& f, index_t g, index_t r) {
        if (g == kNone) return;
        index_t previous = last_row_[g];
        last_row_[g] = r;
        if (previous != kNone) distances_.add(g, row_distance(f, previous, r));
    }

    double total() const { return distances_.add_up(0); }

private:
    const double* labels_;
    LabelRange range_;
    std::vector<index_t> last_row_;
    tessaline::DistanceBuckets distances_;
};

enum Strategy { kStreamed, kBucketed, kGathered };

// Up to this many groups, the per-group rows and counts of the bucketed
// strategy stay in cache; beyond, sorting the rows costs less.
const std::size_t kMostBucketedGroups = std::size_t(1) << 15;

Strategy strategy(bool ordered, std::size_t groups) {
    if (ordered) return kStreamed;
    return groups <= kMostBucketedGroups ? kBucketed : kGathered;
}

// A gathered column, which takes no part in the shared pass.
struct NoPaths {
    ROW_STEP void find_groups(std::size_t, std::size_t, index_t*) const {}
    ROW_STEP void visit(const Features&, index_t, index_t) {}
};

// Asks for the feature values of row r ahead of their use: the rows of a
// group lie anywhere in the matrix. (gcc takes a loop of prefetches alone
// for one without effect and drops it; the empty asm keeps it.)
ROW_STEP void prefetch_row(const Features& f, index_t r) {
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

// The streamed and bucketed paths of both label columns in one pass over
// the rows, a block at a time: the groups of a block are found first, so
// that the conversions of neighbouring labels overlap instead of each
// waiting on the branches of the last.
template <class FirstPaths, class SecondPaths>
void shared_pass(const Features& f, FirstPaths& first, SecondPaths& second) {
    const std::size_t kBlock = 256;
    const std::size_t kLinesAhead = 64;
    index_t g1[kBlock], g2[kBlock];
    for (std::size_t start = 0; start < f.nrow; start += kBlock) {
        std::size_t size = std::min(kBlock, f.nrow - start);
        first.find_groups(start, size, g1);
        second.find_groups(start, size, g2);
        for (std::size_t i = 0; i < size; ++i) {
            index_t r = static_cast<index_t>(start + i);
            // With several feature columns the rows stream in from as many
            // places, more than the hardware follows: ask for the next
            // rows' cache lines, one line of each column per 8 rows.
            if (f.ncol > 1 && (r & 7) == 0 && r + kLinesAhead < f.nrow)
                prefetch_row(f, r + kLinesAhead);
            first.visit(f, g1[i], r);
            second.visit(f, g2[i], r);
        }
    }
}

// Calls `pass` with the paths object of one label column for its
// strategy, then stores the column's total.
template <class Pass>
void with_paths(Strategy strategy, const double* labels, LabelRange range, std::size_t n,
                double& total, Pass pass) {
    if (strategy == kStreamed) {
        StreamedPaths paths(labels, range);
        pass(paths);
        total = paths.total();
    } else if (strategy == kBucketed) {
        BucketedPaths paths(labels, range, n);
        pass(paths);
        total = paths.total();
    } else {
        NoPaths paths;
        pass(paths);
    }
}

// A label column with many groups, or with labels spread far apart: its
// rows are put in group order first, then visited in that order, each
// path's rows one after the other.
double gathered_total(const Features& f, const double* labels, LabelRange range,
                      tessaline::GroupOrder& order) {
    using tessaline::group_of;
    using tessaline::row_of;
    order.clear();
    std::uint32_t g = 0;
    for (std::size_t r = 0; r < f.nrow; ++r) {
        bool member = range.group(labels[r], g);
        order.count(g, member);
    }
    order.start_placing();
    for (std::size_t r = 0; r < f.nrow; ++r) {
        bool member = range.group(labels[r], g);
        order.place(g, static_cast<std::uint32_t>(r), member);
    }
    const tessaline::GroupedRow* rows = order.sorted();
    const std::size_t size = order.size();
    // Far enough ahead to hide the latency, near enough that the requests
    // in flight (ahead times columns) stay within what the core can track.
    const std::size_t ahead = std::max<std::size_t>(2, 16 / f.ncol);
    double total = 0;
    for (std::size_t j = 1; j < size; ++j) {
        if (j + ahead < size) prefetch_row(f, row_of(rows[j + ahead]));
        if (group_of(rows[j]) == group_of(rows[j - 1]))
            total += row_distance(f, row_of(rows[j - 1]), row_of(rows[j]));
    }
    return total;
}

// One pass over both label columns: the largest second label (a NaN or NA
// ends the pass and is the result), and whether each column never
// decreases, so that its groups come one after the other.
struct LabelScan {
    double largest;
    bool first_ordered;
    bool second_ordered;
};

LabelScan scan_labels(const double* first, const double* second, std::size_t n) {
    LabelScan scan = {second[0], true, true};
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
        }
    }
    return scan;
}

// The label count: the whole part of the largest second label. A NaN,
// infinite or negative largest label examines nothing.
std::uint32_t label_count(double largest) {
    if (std::isnan(largest) || std::isinf(largest) || largest < 1) return 0;
    if (largest >= 4294967296.0)
        throw std::invalid_argument(tfm::format(
            "the largest second label is %.15g; labels must lie below 4294967296 (2^32).",
            largest));
    return static_cast<std::uint32_t>(largest);
}

// Bits needed for the numbers 0..largest.
unsigned bit_width(std::uint32_t largest) {
    unsigned bits = 0;
    while (bits < 32 && (largest >> bits) != 0) ++bits;
    return bits;
}

}  // namespace

double cmasum(Rcpp::NumericMatrix x) {
    int ncol = x.ncol();
    check_label_columns(ncol);
    std::size_t n = static_cast<std::size_t>(x.nrow());
    if (n == 0) return 0;

    std::size_t nfeat = static_cast<std::size_t>(ncol) - 2;
    const double* first_labels = x.begin() + nfeat * n;
    const double* second_labels = first_labels + n;
    LabelScan scan = scan_labels(first_labels, second_labels, n);
    std::uint32_t k = label_count(scan.largest);
    if (k < 3 || nfeat == 0) return 0;

    Features f = {x.begin(), n, nfeat};
    const LabelRange ranges[2] = {{1.0, static_cast<double>(k - 2)},
                                  {3.0, static_cast<double>(k)}};
    const double* labels[2] = {first_labels, second_labels};
    const Strategy strategies[2] = {strategy(scan.first_ordered, k - 2),
                                    strategy(scan.second_ordered, k - 2)};
    double totals[2] = {0, 0};
    if (strategies[0] != kGathered || strategies[1] != kGathered) {
        with_paths(strategies[0], labels[0], ranges[0], n, totals[0], [&](auto& first) {
            with_paths(strategies[1], labels[1], ranges[1], n, totals[1],
                       [&](auto& second) { shared_pass(f, first, second); });
        });
    }
    std::unique_ptr<tessaline::GroupOrder> order;
    for (int c = 0; c < 2; ++c) {
        if (strategies[c] != kGathered) continue;
        if (!order) order.reset(new tessaline::GroupOrder(n, bit_width(k - 3)));
        totals[c] = gathered_total(f, labels[c], ranges[c], *order);
    }
    double total = totals[0] + totals[1];
    // A NaN from an NA feature would still carry R's NA payload.
    return std::isnan(total) ? std::numeric_limits<double>::quiet_NaN() : total;
}
