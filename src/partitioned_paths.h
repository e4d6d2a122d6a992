// The partitioned strategy, for a label column with many groups or labels
// spread far apart, in any row order: a most-significant-digit radix sort
// of its rows by group. A counting pass and a placing pass, both in row
// order, put the rows in buckets by the high bits of their group, each
// bucket small enough for the cache; each bucket is then added up in
// cache (bucket_total()), its rows in row order still: counted, placed and
// added where its groups are few enough for a counter each
// (count_place_add.h), put in order by insertion where it is tiny, and
// otherwise split again by the next bits into smaller buckets that are
// taken the same way. A row carries its payload, its feature value or its
// number (plan.h), and its group within its bucket. Cost and memory follow
// the rows: a split leaves about a row a bucket, and every bucket is
// either split, counted with no more groups than twice its rows, or tiny.
#ifndef TESSALINE_PARTITIONED_PATHS_H
#define TESSALINE_PARTITIONED_PATHS_H

#include "plain_arithmetic.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "count_place_add.h"
#include "interrupts.h"
#include "labels.h"
#include "plan.h"
#include "row_geometry.h"
#include "row_step.h"
#include "working_memory.h"

namespace tessaline {

// Rows of a partition: two arrays side by side, the payloads and the
// groups within the bucket.
struct PartitionedRows {
    double* payload;
    std::uint32_t* group;

    PartitionedRows at(std::size_t offset) const {
        PartitionedRows rows = {payload + offset, group + offset};
        return rows;
    }
};

// The payload kValues: the feature value of a matrix with one feature
// column travels with its row.
struct ValuePayload {
    static double of(const Features& f, std::size_t r) { return f.data[r]; }
    static RowValues values(const Features& /* f */, const double& payload) {
        RowValues row = {&payload, 1};
        return row;
    }
    static RowIndex row(double /* payload */) { return 0; }
    static void prefetch(const Features& /* f */, double /* payload */) {}
};

// The payload kRowNumbers: the row's number, held exactly as a double, its
// features read from the matrix.
struct RowNumberPayload {
    static double of(const Features& /* f */, std::size_t r) { return static_cast<double>(r); }
    static RowValues values(const Features& f, const double& payload) {
        return matrix_row(f, row(payload));
    }
    static RowIndex row(double payload) { return static_cast<RowIndex>(payload); }
    static void prefetch(const Features& f, double payload) { prefetch_row(f, row(payload)); }
};

// The lowest `bits` bits, 0 to 32 of them.
inline std::uint32_t low_bits_mask(unsigned bits) {
    return static_cast<std::uint32_t>((std::uint64_t(1) << bits) - 1);
}

// Rows ahead whose features a bucket's pass asks for, where they are read
// from the matrix at random.
const std::size_t kBucketRowsAhead = 8;

template <class Payload, class Latest>
class PartitionedPaths {
public:
    // For the columns of a matrix with features `f`, partitioned by the
    // plan; `argument` builds the latest rows of a counted bucket.
    template <class LatestArgument>
    PartitionedPaths(const Features& f, const Plan& plan, const LatestArgument& argument,
                     Workspace& workspace)
        : f_(f), group_bits_(plan.group_bits), bucket_bits_(plan.bucket_bits),
          counted_(plan.bucket_groups, argument, workspace),
          workspace_(workspace), places_(0), largest_bucket_(0) {}

    // Counts the rows of the buckets of label column c (0 or 1), examined
    // for `range`. Every column to be added up is counted before the first
    // is, so that its memory is asked for once, for the larger column: a
    // buffer grown from one column to the next would be asked for twice,
    // and the C library's heap could keep both.
    void count(int c, const double* labels, LabelRange range, Interrupts& interrupts) {
        const std::size_t buckets = std::size_t(1) << bucket_bits_;
        std::uint32_t* start = workspace_.room(starts_[c], buckets + 1);
        count_buckets(labels, range, start, interrupts);
        places_ = std::max<std::size_t>(places_, start[buckets]);
        for (std::size_t b = 0; b < buckets; ++b)
            largest_bucket_ = std::max<std::size_t>(largest_bucket_, start[b + 1] - start[b]);
    }

    // The total of label column c, counted before.
    double total(int c, const double* labels, LabelRange range, Interrupts& interrupts) {
        const std::size_t buckets = std::size_t(1) << bucket_bits_;
        const unsigned low_bits = group_bits_ - bucket_bits_;
        const std::uint32_t* start = starts_[c].get();
        std::uint32_t* end = workspace_.room(end_, buckets);
        place(labels, range, start, end, interrupts);
        // The spare takes a bucket's distances, or the rows of its split.
        PartitionedRows spare = {workspace_.room(spare_payload_, largest_bucket_),
                                 workspace_.room(spare_group_, largest_bucket_)};
        PartitionedRows rows = {rows_payload_.get(), rows_group_.get()};
        double total = 0;
        for (std::size_t b = 0; b < buckets; ++b)
            total = bucket_total(rows.at(start[b]), spare, end[b] - start[b], low_bits, total, interrupts);
        return total;
    }

private:
    // The bucket of group g: its high bits.
    std::size_t bucket_of(std::uint32_t g) const {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(g) >> (group_bits_ - bucket_bits_));
    }

    // Rows of a bucket's staged line of payloads and of groups; every bucket
    // starts where both its lines do.
    static const std::size_t kPayloadLine = kLineBytes / sizeof(double);
    static const std::size_t kGroupLine = kLineBytes / sizeof(std::uint32_t);
    static const std::size_t kBucketAlignment = kPartitionLineRows;

    // Sets start[b] to the first place of bucket b, each bucket's places
    // rounded up to whole lines of both arrays, and start[buckets] to the
    // places of all of them.
    void count_buckets(const double* labels, LabelRange range, std::uint32_t* start, Interrupts& interrupts) {
        const std::size_t buckets = std::size_t(1) << bucket_bits_;
        std::fill(start, start + buckets + 1, 0u);
        in_stretches(f_.nrow, 1, interrupts, [&](std::size_t from, std::size_t to) {
            for (std::size_t r = from; r < to; ++r) {
                std::uint32_t g = 0;
                bool member = range.group(labels[r], g);
                ++start[member ? bucket_of(g) : buckets];
            }
        });
        start[buckets] = counts_to_starts(start, buckets, kBucketAlignment);
    }

    // Where the placing pass writes: the staged lines and the arrays.
    struct Lines {
        double* payload_lines;
        std::uint32_t* group_lines;
        double* payload;
        std::uint32_t* group;
    };

    // Places rows from .. to - 1. Everything it uses comes in as an
    // argument, held in registers: the streaming stores may alias anything
    // in memory, and the compiler would read it all again after each.
    static void place_rows(const Features f, const double* labels, const LabelRange range,
                           std::size_t from, std::size_t to, unsigned low_bits, std::uint32_t low_mask,
                           std::uint32_t* next, const Lines lines) {
        // A block of labels is converted before any of its rows is placed,
        // so that the conversions overlap.
        const std::size_t kBlock = 256;
        std::uint32_t groups[kBlock];
        bool members[kBlock];
        for (std::size_t first = from; first < to; first += kBlock) {
            const std::size_t size = std::min(kBlock, to - first);
            for (std::size_t i = 0; i < size; ++i) members[i] = range.group(labels[first + i], groups[i]);
            for (std::size_t i = 0; i < size; ++i) {
                if (!members[i]) continue;
                const std::size_t b = static_cast<std::size_t>(static_cast<std::uint64_t>(groups[i]) >> low_bits);
                const std::uint32_t at = next[b]++;
                double* payload_line = lines.payload_lines + b * kPayloadLine;
                std::uint32_t* group_line = lines.group_lines + b * kGroupLine;
                payload_line[at % kPayloadLine] = Payload::of(f, first + i);
                group_line[at % kGroupLine] = groups[i] & low_mask;
                if (at % kPayloadLine == kPayloadLine - 1)
                    stream_line(payload_line, lines.payload + (at - (kPayloadLine - 1)));
                if (at % kGroupLine == kGroupLine - 1)
                    stream_line(group_line, lines.group + (at - (kGroupLine - 1)));
            }
        }
    }

    // Places every member row, in row order, in its bucket, through a line
    // of payloads and one of groups staged in cache for each bucket and
    // written out whole (stream_line()); sets next[b] to the end of bucket b.
    void place(const double* labels, LabelRange range, const std::uint32_t* start, std::uint32_t* next,
               Interrupts& interrupts) {
        const std::size_t buckets = std::size_t(1) << bucket_bits_;
        const std::uint32_t low_mask = low_bits_mask(group_bits_ - bucket_bits_);
        std::copy(start, start + buckets, next);
        double* payload = workspace_.room(rows_payload_, places_);
        std::uint32_t* group = workspace_.room(rows_group_, places_);
        double* payload_lines = workspace_.room(payload_lines_, buckets * kPayloadLine);
        std::uint32_t* group_lines = workspace_.room(group_lines_, buckets * kGroupLine);
        const Lines lines = {payload_lines, group_lines, payload, group};
        const unsigned low_bits = group_bits_ - bucket_bits_;
        in_stretches(f_.nrow, 2, interrupts, [&](std::size_t from, std::size_t to) {
            place_rows(f_, labels, range, from, to, low_bits, low_mask, next, lines);
        });
        // The lines left part full, within each bucket's whole lines.
        for (std::size_t b = 0; b < buckets; ++b) {
            const std::uint32_t at = next[b];
            if (at % kPayloadLine != 0)
                std::memcpy(payload + (at - at % kPayloadLine), payload_lines + b * kPayloadLine, kLineBytes);
            if (at % kGroupLine != 0)
                std::memcpy(group + (at - at % kGroupLine), group_lines + b * kGroupLine, kLineBytes);
        }
        end_streaming();
    }

    // `total` plus the distances of the `size` rows of a bucket whose
    // groups differ in their lowest `low_bits` bits, in group order;
    // `spare` has room for them.
    double bucket_total(PartitionedRows rows, PartitionedRows spare, std::size_t size,
                        unsigned low_bits, double total, Interrupts& interrupts) {
        switch (bucket_way(size, low_bits)) {
        case kNoDistance:
            return total;
        case kCountPlaceAdd:
            return counted_bucket_total(rows, spare.payload, size, low_bits, total, interrupts);
        case kInserted:
            return small_bucket_total(rows, size, total);
        case kSplit:
            break;
        }
        return split_bucket_total(rows, spare, size, low_bits, total, interrupts);
    }

    // A stable counting sort into the spare by the next bits, and then
    // each smaller bucket in order, with this bucket's place as its spare.
    // Most of them hold one row or none after the split, and most of the
    // others a single group.
    double split_bucket_total(PartitionedRows rows, PartitionedRows spare, std::size_t size,
                              unsigned low_bits, double total, Interrupts& interrupts) {
        const unsigned bits = split_bits(size, low_bits);
        const unsigned rest = low_bits - bits;
        const std::size_t parts = std::size_t(1) << bits;
        const std::uint32_t rest_mask = low_bits_mask(rest);
        std::uint32_t start[(std::size_t(1) << kMostSplitBits) + 1];
        std::fill(start, start + parts + 1, 0u);
        in_stretches(size, 1, interrupts, [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) ++start[rows.group[i] >> rest];
        });
        start[parts] = counts_to_starts(start, parts);
        std::uint32_t next[std::size_t(1) << kMostSplitBits];
        std::copy(start, start + parts, next);
        in_stretches(size, 2, interrupts, [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                const std::uint32_t at = next[rows.group[i] >> rest]++;
                spare.payload[at] = rows.payload[i];
                spare.group[at] = rows.group[i] & rest_mask;
            }
        });
        // The rows whose features are read from the matrix are asked for
        // ahead, in the order the parts take them.
        std::size_t asked = 0;
        for (std::size_t p = 0; p < parts; ++p) {
            const std::size_t part = start[p + 1] - start[p];
            if (part < 2) continue;
            const std::size_t ahead = std::min<std::size_t>(size, start[p + 1] + kBucketRowsAhead);
            for (; asked < ahead; ++asked) Payload::prefetch(f_, spare.payload[asked]);
            if (part <= kMostInsertedRows)
                total = small_bucket_total(spare.at(start[p]), part, total);
            else
                total = bucket_total(spare.at(start[p]), rows.at(start[p]), part, rest, total, interrupts);
        }
        return total;
    }

    // Count, place and add, the distances in `distances`.
    double counted_bucket_total(PartitionedRows rows, double* distances, std::size_t size,
                                unsigned low_bits, double total, Interrupts& interrupts) {
        counted_.reset(std::size_t(1) << low_bits);
        for (std::size_t i = 0; i < size; ++i) counted_.count(rows.group[i]);
        counted_.end_counting();
        counted_.start(distances);
        in_stretches(size, f_.ncol + 1, interrupts, [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                if (i + kBucketRowsAhead < size) Payload::prefetch(f_, rows.payload[i + kBucketRowsAhead]);
                counted_.take(rows.group[i], Payload::values(f_, rows.payload[i]),
                              Payload::row(rows.payload[i]));
            }
        });
        return counted_.add(total, interrupts);
    }

    // `total` plus the distances of a bucket of kMostInsertedRows rows or
    // fewer: where its rows share one group, its neighbours in row order;
    // otherwise after a stable insertion sort by group, in place.
    ROW_STEP double small_bucket_total(PartitionedRows rows, std::size_t size, double total) const {
        bool one_group = true;
        for (std::size_t i = 1; i < size; ++i) one_group &= rows.group[i] == rows.group[0];
        if (!one_group) {
            for (std::size_t i = 1; i < size; ++i) {
                const double payload = rows.payload[i];
                const std::uint32_t group = rows.group[i];
                std::size_t j = i;
                for (; j > 0 && rows.group[j - 1] > group; --j) {
                    rows.payload[j] = rows.payload[j - 1];
                    rows.group[j] = rows.group[j - 1];
                }
                rows.payload[j] = payload;
                rows.group[j] = group;
            }
        }
        for (std::size_t i = 1; i < size; ++i) {
            if (rows.group[i] != rows.group[i - 1]) continue;
            total += distance(Payload::values(f_, rows.payload[i - 1]), Payload::values(f_, rows.payload[i]),
                              f_.ncol);
        }
        return total;
    }

    Features f_;
    unsigned group_bits_;
    unsigned bucket_bits_;
    CountPlaceAdd<Latest, DirectPlaces> counted_;
    Workspace& workspace_;
    // The places of the larger column, and the largest bucket of either.
    std::size_t places_;
    std::size_t largest_bucket_;
    // The bucket starts of each column.
    Buffer<std::uint32_t> starts_[2];
    Buffer<std::uint32_t> end_;
    Buffer<double> payload_lines_;
    Buffer<std::uint32_t> group_lines_;
    Buffer<double> rows_payload_;
    Buffer<std::uint32_t> rows_group_;
    Buffer<double> spare_payload_;
    Buffer<std::uint32_t> spare_group_;
};

}  // namespace tessaline

#endif
