// Label-group path length.
//
// The total must equal plain double arithmetic that adds the row distances
// label by label and, within a label, in row order. Scanning the label
// column once per label would cost k passes over the data. Instead a call
// scans the labels once (label_scan.h), makes its plan from what it found
// (plan.h), and follows the plan: each label column is added up in the way
// that suits it, and none changes a bit of the result.
#include "tessaline.h"

#include "plain_arithmetic.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "counted_paths.h"
#include "interrupts.h"
#include "label_scan.h"
#include "labels.h"
#include "pair_table_paths.h"
#include "partitioned_paths.h"
#include "plan.h"
#include "row_geometry.h"
#include "shared_pass.h"
#include "streamed_paths.h"
#include "working_memory.h"

namespace {

using namespace tessaline;

// One label column, the labels it examines and its way.
struct Column {
    const double* labels;
    LabelRange range;
    ColumnWay way;
};

// Everything the ways of adding up share in one call.
struct Call {
    const Features& f;
    const Plan& plan;
    std::size_t groups;
    Workspace& workspace;
    Interrupts& interrupts;
};

// Calls use(std::integral_constant<std::size_t, W>()) for the W of 1 .. K
// that is the count of feature columns, or for W = 0 where none is: a
// constant for each count, so that the loops over a row's values unroll.
template <class Use>
void with_feature_count(std::size_t /* features */, const Use& use,
                        std::integral_constant<std::size_t, 0> none) {
    use(none);
}

template <class Use, std::size_t K>
void with_feature_count(std::size_t features, const Use& use, std::integral_constant<std::size_t, K> count) {
    if (features == K)
        use(count);
    else
        with_feature_count(features, use, std::integral_constant<std::size_t, K - 1>());
}

// The totals of two columns fed by one shared pass over the rows.
template <class FirstPaths, class SecondPaths>
void shared_totals(const Call& call, FirstPaths& first, SecondPaths& second, double (&totals)[2]) {
    shared_pass(call.f, first, second, call.interrupts);
    totals[0] = first.total(call.interrupts);
    totals[1] = second.total(call.interrupts);
}

// Two counted columns fed by one pass over the rows: where the latest rows
// are numbers, read again from the matrix, a feature column at a time
// (before_rows_pass()). Columns that copy their latest rows take a pass
// each (add_up_counted()): the template, never called, only lets that
// branch compile.
template <class Latest>
void both_counted_totals(const Call&, CountedPaths<Latest>&, CountedPaths<Latest>&, double (&)[2]) {
    throw std::logic_error("cmasum: two counted columns that copy their latest rows in one pass");
}
inline void both_counted_totals(const Call& call, CountedPaths<NumberedLatestRows>& first,
                                CountedPaths<NumberedLatestRows>& second, double (&totals)[2]) {
    before_rows_pass(call.f, first, second, call.workspace, call.interrupts);
    totals[0] = first.total(call.interrupts);
    totals[1] = second.total(call.interrupts);
}

// A counted column and a streamed or counted one. Two counted columns that
// copy their latest rows take a pass each: each then has the caches to
// itself for its staging lines and copies, which costs less than a second
// read of the rows (a shuffled pair table with one feature column: 9.4x
// the exact pass in one pass, 7.7x in two). The first is added up while
// the second is counted, and the second's codes and distances take the
// first's place: the memory is faulted in once, unless the second needs
// more places than the first. Without copies, the rows read at random are
// the cost, and one pass reads each row once for both, a feature column at
// a time (both_counted_totals()).
template <class Latest, class LatestArgument>
void add_up_counted(const Call& call, const Column (&columns)[2], const LatestArgument& argument,
                    double (&totals)[2]) {
    const std::size_t rows = call.f.nrow;
    Buffer<GroupCode> codes;
    Buffer<double> distances;
    const bool both_counted = columns[0].way == kCounted && columns[1].way == kCounted;
    // Latest::kCopies is the plan's copies, a constant here: each way of
    // keeping the latest rows takes only its own branch for two columns,
    // and the compiler leaves the other out of its code.
    if (both_counted && Latest::kCopies) {
        PendingDistances first_distances;
        {
            CountedPaths<Latest> first(columns[0].labels, columns[0].range, call.groups, argument, codes,
                                       distances, call.workspace);
            first.count(rows, call.interrupts, call.workspace);
            shared_pass(call.f, first, call.interrupts);
            first_distances = first.pending();
        }
        CountedPaths<Latest> second(columns[1].labels, columns[1].range, call.groups, argument, codes,
                                    distances, call.workspace);
        totals[0] = second.count(rows, call.interrupts, call.workspace, first_distances);
        shared_pass(call.f, second, call.interrupts);
        totals[1] = second.total(call.interrupts);
    } else if (both_counted && !Latest::kCopies) {
        Buffer<GroupCode> second_codes;
        Buffer<double> second_distances;
        CountedPaths<Latest> first(columns[0].labels, columns[0].range, call.groups, argument, codes,
                                   distances, call.workspace);
        CountedPaths<Latest> second(columns[1].labels, columns[1].range, call.groups, argument,
                                    second_codes, second_distances, call.workspace);
        first.count(rows, call.interrupts, call.workspace);
        second.count(rows, call.interrupts, call.workspace);
        both_counted_totals(call, first, second, totals);
    } else {
        // The counted column goes first, whichever it is: the columns add
        // up apart, and one pass for each way of keeping the latest rows
        // keeps the library small.
        const int c = columns[0].way == kCounted ? 0 : 1;
        CountedPaths<Latest> counted(columns[c].labels, columns[c].range, call.groups, argument,
                                     codes, distances, call.workspace);
        StreamedPaths streamed(columns[1 - c].labels, columns[1 - c].range);
        counted.count(rows, call.interrupts, call.workspace);
        double both[2];
        shared_totals(call, counted, streamed, both);
        totals[c] = both[0];
        totals[1 - c] = both[1];
    }
}

// Counted columns that copy their latest rows, as rows of the matrix's
// count of feature columns, at most kMostCopiedFeatures.
struct CountedCopiesTotals {
    const Call& call;
    const Column (&columns)[2];
    double (&totals)[2];

    template <std::size_t W>
    void operator()(std::integral_constant<std::size_t, W>) const {
        add_up_counted<CopiedLatestRows<W> >(call, columns, call.f.ncol, totals);
    }
    void operator()(std::integral_constant<std::size_t, 0>) const {
        throw std::logic_error("cmasum: a counted column copied rows of more feature columns than kMostCopiedFeatures");
    }
};

// The partitioned columns one after the other, in the same memory, their
// rows carrying `Payload`.
template <class Payload, class Latest, class LatestArgument>
void partitioned_totals(const Call& call, const Column (&columns)[2], const PartitionCounts& counts,
                        const LatestArgument& argument, double (&totals)[2]) {
    PartitionedPaths<Payload, Latest> paths(call.f, call.plan, counts, argument, call.workspace);
    for (int c = 0; c < 2; ++c)
        if (columns[c].way == kPartitioned)
            totals[c] = paths.total(c, columns[c].labels, columns[c].range, call.interrupts);
}

// The partitioned columns carrying their feature values, as rows of the
// matrix's count of feature columns, at most kMostCopiedFeatures.
struct CarriedTotals {
    const Call& call;
    const Column (&columns)[2];
    const PartitionCounts& counts;
    double (&totals)[2];

    template <std::size_t W>
    void operator()(std::integral_constant<std::size_t, W>) const {
        partitioned_totals<ValuePayload<W>, CopiedLatestRows<W> >(call, columns, counts, call.f.ncol, totals);
    }
    void operator()(std::integral_constant<std::size_t, 0>) const {
        throw std::logic_error("cmasum: feature values carried for more feature columns than kMostCopiedFeatures");
    }
};

// The partitioned columns, counted first: their feature values carried
// where the plan wants them and their buckets fit, their row numbers
// otherwise.
void add_up_partitioned(const Call& call, const Column (&columns)[2], double (&totals)[2]) {
    const Features& f = call.f;
    PartitionCounts counts(call.plan, call.workspace);
    for (int c = 0; c < 2; ++c)
        if (columns[c].way == kPartitioned)
            counts.count(c, columns[c].labels, columns[c].range, f.nrow, call.interrupts);
    if (call.plan.payload == kValues && counts.choose_passes(f.nrow, f.ncol)) {
        const CarriedTotals carried = {call, columns, counts, totals};
        with_feature_count(f.ncol, carried, std::integral_constant<std::size_t, kMostCopiedFeatures>());
        return;
    }
    // Row numbers always fit, in one pass.
    if (!counts.choose_passes(f.nrow, 1)) throw std::logic_error("cmasum: no room for the row numbers");
    if (call.plan.copies)
        partitioned_totals<RowNumberPayload, CopiedLatestRows<> >(call, columns, counts, f.ncol, totals);
    else
        partitioned_totals<RowNumberPayload, NumberedLatestRows>(call, columns, counts, f, totals);
}

// The streamed columns beside partitioned ones, each in a pass of its own.
void add_up_streamed(const Call& call, const Column (&columns)[2], double (&totals)[2]) {
    for (int c = 0; c < 2; ++c) {
        if (columns[c].way != kStreamed) continue;
        StreamedPaths paths(columns[c].labels, columns[c].range);
        shared_pass(call.f, paths, call.interrupts);
        totals[c] = paths.total(call.interrupts);
    }
}

void follow(const Call& call, const Column (&columns)[2], std::uint32_t k, double (&totals)[2]) {
    const Plan& plan = call.plan;
    const Features& f = call.f;
    const bool counted = columns[0].way == kCounted || columns[1].way == kCounted;
    const bool partitioned = columns[0].way == kPartitioned || columns[1].way == kPartitioned;
    if (columns[0].way == kPairTable) {
        pair_table_totals(f, k, call.workspace, call.interrupts, totals);
    } else if (counted) {
        if (plan.copies) {
            const CountedCopiesTotals counted_copies = {call, columns, totals};
            with_feature_count(f.ncol, counted_copies,
                               std::integral_constant<std::size_t, kMostCopiedFeatures>());
        } else
            add_up_counted<NumberedLatestRows>(call, columns, f, totals);
    } else if (partitioned) {
        add_up_streamed(call, columns, totals);
        add_up_partitioned(call, columns, totals);
    } else {
        StreamedPaths first(columns[0].labels, columns[0].range);
        StreamedPaths second(columns[1].labels, columns[1].range);
        shared_totals(call, first, second, totals);
    }
}

// Bytes as R writes them in its own messages, in units of 2^20.
std::string megabytes(std::size_t bytes) {
    return tfm::format("%.0f MB", std::max(1.0, static_cast<double>(bytes) / 1048576.0));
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
    Interrupts interrupts;
    LabelScan scan = scan_labels(first_labels, second_labels, n, interrupts);
    ScanFacts facts = {label_count(scan.largest), scan.first_ordered, scan.second_ordered,
                       scan.pair_table};
    Plan plan = make_plan(n, nfeat, facts);
    if (!plan.adds_up) return 0;

    const std::uint32_t k = facts.label_count;
    const Column columns[2] = {{first_labels, examined_range(0, k), plan.columns[0]},
                               {second_labels, examined_range(1, k), plan.columns[1]}};
    Features f = {x.begin(), n, nfeat};
    Workspace workspace;
    const Call call = {f, plan, examined_groups(k), workspace, interrupts};
    double totals[2] = {0, 0};
    try {
        follow(call, columns, k, totals);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(tfm::format("cmasum: cannot allocate %s of working memory for %i rows",
                                             megabytes(workspace.asked()), n));
    }
    double total = totals[0] + totals[1];
    // A NaN from an NA feature would still carry R's NA payload.
    return std::isnan(total) ? std::numeric_limits<double>::quiet_NaN() : total;
}
