// Label-group path length.
//
// The total must equal plain double arithmetic that adds the row distances
// label by label and, within a label, in row order. Scanning the label
// column once per label would cost k passes over the data. Instead each
// label column is added up in the way that suits it; none changes a bit of
// the result:
// - pair table (pair_table_paths.h): both columns of a matrix with one
//   feature column whose rows list all pairs of k items in row order, the
//   package's own input;
// - streamed (streamed_paths.h): a column that never decreases;
// - counted (counted_paths.h): few groups, in any row order;
// - partitioned (partitioned_paths.h): one feature column and many groups,
//   or labels spread far apart;
// - gathered (gathered_paths.h): the same with several feature columns.
// Streamed and counted columns ride in one pass over the rows together
// (shared_pass.h); the others have passes of their own.
#include "tessaline.h"

#include "plain_arithmetic.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "counted_paths.h"
#include "gathered_paths.h"
#include "pair_table_paths.h"
#include "partitioned_paths.h"
#include "labels.h"
#include "row_geometry.h"
#include "shared_pass.h"
#include "streamed_paths.h"

namespace {

using namespace tessaline;

enum Strategy { kStreamed, kCounted, kPartitioned, kGathered };

// Up to this many groups, what the counted strategy keeps of each group
// stays in cache; beyond, sorting the rows costs less.
const std::size_t kMostCountedGroups = std::size_t(1) << 15;

Strategy strategy(bool ordered, std::size_t groups, std::size_t features) {
    if (ordered) return kStreamed;
    if (groups <= kMostCountedGroups) return kCounted;
    return features == 1 ? kPartitioned : kGathered;
}

// One label column and the way it is added up.
struct Column {
    const double* labels;
    LabelRange range;
    Strategy strategy;
};

template <class Paths>
double shared_total(const Features& f, const Column& column) {
    Paths paths(column.labels, column.range, f);
    shared_pass(f, paths);
    return paths.total();
}

template <class FirstPaths, class SecondPaths>
void shared_totals(const Features& f, const Column (&columns)[2], double (&totals)[2]) {
    FirstPaths first(columns[0].labels, columns[0].range, f);
    SecondPaths second(columns[1].labels, columns[1].range, f);
    shared_pass(f, first, second);
    totals[0] = first.total();
    totals[1] = second.total();
}

double shared_total(const Features& f, const Column& column) {
    return column.strategy == kStreamed ? shared_total<StreamedPaths>(f, column)
                                        : shared_total<CountedPaths>(f, column);
}

bool shared(Strategy s) { return s == kStreamed || s == kCounted; }

// The totals of the streamed and counted columns, from one shared pass over
// the rows; each combination of strategies is spelled out.
void add_up_shared(const Features& f, const Column (&columns)[2], double (&totals)[2]) {
    const Strategy first = columns[0].strategy, second = columns[1].strategy;
    if (!shared(first) && !shared(second)) return;
    if (!shared(second)) {
        totals[0] = shared_total(f, columns[0]);
    } else if (!shared(first)) {
        totals[1] = shared_total(f, columns[1]);
    } else if (first == kStreamed) {
        if (second == kStreamed)
            shared_totals<StreamedPaths, StreamedPaths>(f, columns, totals);
        else
            shared_totals<StreamedPaths, CountedPaths>(f, columns, totals);
    } else {
        if (second == kStreamed)
            shared_totals<CountedPaths, StreamedPaths>(f, columns, totals);
        else
            shared_totals<CountedPaths, CountedPaths>(f, columns, totals);
    }
}

// The totals of the gathered columns, which share one ordering's memory.
void add_up_gathered(const Features& f, std::uint32_t k, const Column (&columns)[2],
                     double (&totals)[2]) {
    std::unique_ptr<GroupOrder> order;
    for (int c = 0; c < 2; ++c) {
        if (columns[c].strategy != kGathered) continue;
        if (!order) order.reset(new GroupOrder(f.nrow, group_bits(k - 3)));
        totals[c] = gathered_total(f, columns[c].labels, columns[c].range, *order);
    }
}

// The totals of the partitioned columns, which share the memory of one
// partition.
void add_up_partitioned(const Features& f, const Column (&columns)[2], double (&totals)[2]) {
    std::unique_ptr<Partition> partition;
    for (int c = 0; c < 2; ++c) {
        if (columns[c].strategy != kPartitioned) continue;
        if (!partition) partition.reset(new Partition(f.nrow));
        totals[c] = partition->total(f, columns[c].labels, columns[c].range);
    }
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
    double totals[2] = {0, 0};
    // With several feature columns the shared pass, which reads each row
    // once for both columns, does better.
    if (scan.pair_table && nfeat == 1) {
        totals[0] = pair_table_first_total(f, k);
        totals[1] = pair_table_second_total(f, k);
    } else {
        ExaminedRanges ranges = examined_ranges(k);
        const Column columns[2] = {
            {first_labels, ranges.first, strategy(scan.first_ordered, ranges.first.size(), nfeat)},
            {second_labels, ranges.second, strategy(scan.second_ordered, ranges.second.size(), nfeat)}};
        add_up_shared(f, columns, totals);
        add_up_partitioned(f, columns, totals);
        add_up_gathered(f, k, columns, totals);
    }
    double total = totals[0] + totals[1];
    // A NaN from an NA feature would still carry R's NA payload.
    return std::isnan(total) ? std::numeric_limits<double>::quiet_NaN() : total;
}
