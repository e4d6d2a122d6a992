// The partitioned strategy, for a label column with many groups or labels
// spread far apart, in any row order: a most-significant-digit radix sort
// of its rows by group. A counting pass and a placing pass, both in row
// order, put the rows in buckets by the high bits of their group, each
// bucket small enough for the cache, each row written straight to its
// place where the rows stay in the caches and through staged lines
// otherwise (places_directly()); each bucket is then added up in cache
// (bucket_total()), its rows in row order still: counted, placed and added
// where its groups are few enough for a counter each (count_place_add.h),
// unless it has fewer rows than groups, or none of its rows is copied and
// it has at most kMostChainedBucketRows rows (then sorted, its rows'
// places where these are wide); put in order by insertion where it is
// tiny; sorted by a least-significant-digit radix sort where two digits do
// and a split would leave more than a row or so a part (kLeastSortedRows),
// the rows' places in the bucket rather than the rows where these are
// wide; where they carry one feature value and the spare has room, their
// places sorted too, and then also where a split would leave its parts
// bits enough (sorts_values_places()); and otherwise split again by the
// next bits into smaller buckets that are taken the same way. A row carries
// its payload, its feature values or its number (plan.h), and its group
// within its bucket. Where the rows of all buckets and their values do not
// fit the memory at once, each pass over the rows places those of the
// buckets that do, and adds them up, before the next
// (PartitionCounts::choose_passes()); a bucket with few enough groups to
// count, too large for a pass, takes one of its own, counted, placed and
// added as the rows stream by from the matrix, none of them placed in a
// bucket (takes_in_row_order()). Cost and memory follow the rows: a split
// leaves about a row a bucket, and every bucket is either split, sorted by
// digits of no more values than twice its rows, counted with no more groups
// than twice its rows, or tiny. The distances of a counted bucket, and the
// last sweep's of a split one or one sorted with its rows (not its places),
// are left pending (PendingDistances) and added up in the next bucket's
// counting loop (counted_alongside()), their chain of additions beside it,
// or before any other way takes the total or the spare: a bucket of fewer
// than two rows takes neither.
#ifndef TESSALINE_PARTITIONED_PATHS_H
#define TESSALINE_PARTITIONED_PATHS_H

#include "plain_arithmetic.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "count_place_add.h"
#include "counted_paths.h"
#include "interrupts.h"
#include "labels.h"
#include "plan.h"
#include "row_geometry.h"
#include "row_step.h"
#include "shared_pass.h"
#include "working_memory.h"

namespace tessaline {

// Rows of a partition: the payloads, `width` arrays of doubles `stride`
// apart, one for each double a row carries, and the groups within the
// bucket.
struct PartitionedRows {
    double* payload;
    std::uint32_t* group;
    std::size_t stride;

    PartitionedRows at(std::size_t offset) const {
        PartitionedRows rows = {payload + offset, group + offset, stride};
        return rows;
    }
};

// Moves row i of `from`, which carries `Width` doubles, to place j of `to`.
template <std::size_t Width>
inline void move_row(const PartitionedRows& from, std::size_t i, const PartitionedRows& to,
                     std::size_t j) {
    for (std::size_t c = 0; c < Width; ++c) to.payload[c * to.stride + j] = from.payload[c * from.stride + i];
    to.group[j] = from.group[i];
}

// The payload kValues: the row's `Width` feature values travel with it.
template <std::size_t Width>
struct ValuePayload {
    static const std::size_t kWidth = Width;
    // A row's feature columns, all of which it carries, as a constant: the
    // loops over its values are written out (UNROLLED_LOOP) and, with
    // one, the distance is |b - a| with no test of the count in the loop.
    static const std::size_t kColumns = Width;
    static double of(const Features& f, std::size_t r, std::size_t c) { return f.column(c)[r]; }
    static RowValues values(const Features& /* f */, const PartitionedRows& rows, std::size_t i) {
        RowValues row = {rows.payload + i, rows.stride};
        return row;
    }
    static RowIndex row(const PartitionedRows& /* rows */, std::size_t /* i */) { return 0; }
    static void prefetch(const Features& /* f */, const PartitionedRows& /* rows */, std::size_t /* i */) {}
};

// The payload kRowNumbers: the row's number, held exactly as a double, its
// features read from the matrix.
struct RowNumberPayload {
    static const std::size_t kWidth = 1;
    // The matrix's count, known at run time.
    static const std::size_t kColumns = 0;
    static double of(const Features& /* f */, std::size_t r, std::size_t /* c */) {
        return static_cast<double>(r);
    }
    static RowValues values(const Features& f, const PartitionedRows& rows, std::size_t i) {
        return matrix_row(f, row(rows, i));
    }
    static RowIndex row(const PartitionedRows& rows, std::size_t i) {
        return static_cast<RowIndex>(rows.payload[i]);
    }
    static void prefetch(const Features& f, const PartitionedRows& rows, std::size_t i) {
        prefetch_row(f, row(rows, i));
    }
};

// The lowest `bits` bits, 0 to 32 of them.
inline std::uint32_t low_bits_mask(unsigned bits) {
    return static_cast<std::uint32_t>((std::uint64_t(1) << bits) - 1);
}

// d where `keep` holds, +0 otherwise, without a branch: the bits of d
// and a mask of all ones or of none.
inline double kept_or_zero(double d, bool keep) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    bits &= 0 - static_cast<std::uint64_t>(keep);
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Rows ahead whose features a bucket's pass asks for, where they are read
// from the matrix at random.
const std::size_t kBucketRowsAhead = 8;

// Calls count(i) for every row i of a bucket of `size` rows and, in the
// same loop as far as the rows reach, adds the `pending` distances of the
// bucket before to `total`, whose chain of additions, each waiting on the
// last, then overlaps the counting; returns `total` with all of them
// added.
template <class Count>
double counted_alongside(PendingDistances& pending, std::size_t size, double total, Interrupts& interrupts,
                         Count count) {
    const std::size_t both = std::min(size, pending.size);
    const double* distances = pending.at;
    in_stretches(size, 1, interrupts, [&](std::size_t from, std::size_t to) {
        std::size_t i = from;
        for (; i < std::min(to, both); ++i) {
            total += distances[i];
            count(i);
        }
        for (; i < to; ++i) count(i);
    });
    pending.at += both;
    pending.size -= both;
    return pending.settle(total, interrupts);
}

// The counting loop of a split bucket, alongside the pending distances:
// the rows of each part, by the bits above the `rest`; compiled once for
// every payload and width (OUT_OF_LINE).
inline OUT_OF_LINE double count_parts(const std::uint32_t* group, std::size_t size, unsigned rest,
                                      std::uint32_t* counts, PendingDistances& pending, double total,
                                      Interrupts& interrupts) {
    return counted_alongside(pending, size, total, interrupts,
                             [&](std::size_t i) { ++counts[group[i] >> rest]; });
}

// The digits of a least-significant-digit radix sort of the `size` groups
// of a bucket, which differ in their lowest `low_bits` bits, and the next
// place of every value of each digit, all counted in one read (count_rows()).
// The loops that use them copy the digit's shift, mask and places to
// locals first: the rows' stores may alias the members, which would be
// read again after each store.
class GroupDigits {
public:
    GroupDigits(std::size_t size, unsigned low_bits)
        : count(sort_digits(size, low_bits)), bits_(sort_digit_bits(size, low_bits)) {
        for (unsigned d = 0; d < count; ++d) std::fill(next_[d], next_[d] + values(), 0u);
    }

    // Counts the digits of the `size` groups alongside the pending
    // distances (counted_alongside()): both digits of a row in one step
    // where two are sorted, rather than a loop over the digits; the first
    // alone otherwise, whose second digit would put every row on one
    // counter, each increment waiting on the last.
    OUT_OF_LINE double count_rows(const std::uint32_t* group, std::size_t size, PendingDistances& pending,
                                  double total, Interrupts& interrupts) {
        static_assert(kMostSortedDigits == 2, "a count for each digit sorted");
        std::uint32_t* const first = next_[0];
        std::uint32_t* const second = next_[1];
        const unsigned bits = bits_;
        const std::uint32_t digit = mask();
        if (count == kMostSortedDigits) {
            total = counted_alongside(pending, size, total, interrupts, [&](std::size_t i) {
                ++first[group[i] & digit];
                ++second[(group[i] >> bits) & digit];
            });
        } else {
            total = counted_alongside(pending, size, total, interrupts,
                                      [&](std::size_t i) { ++first[group[i] & digit]; });
        }
        for (unsigned d = 0; d < count; ++d) counts_to_starts(next_[d], values());
        return total;
    }

    // Digit d of group g is (g >> shift(d)) & mask(); the next place of a
    // row whose digit has value v is next(d)[v]++, once counted.
    unsigned shift(unsigned d) const { return d * bits_; }
    std::uint32_t mask() const { return low_bits_mask(bits_); }
    std::uint32_t* next(unsigned d) { return next_[d]; }

    const unsigned count;

private:
    std::size_t values() const { return std::size_t(1) << bits_; }

    const unsigned bits_;
    std::uint32_t next_[kMostSortedDigits][std::size_t(1) << kMostDigitBits];
};

// A row's group and place in its bucket as one record, held in the bits of
// a double of the spare: copied, never computed with.
inline std::uint64_t place_record(std::uint32_t group, std::size_t place) {
    return (static_cast<std::uint64_t>(group) << 32) | static_cast<std::uint32_t>(place);
}
inline std::uint32_t record_group(std::uint64_t record) { return static_cast<std::uint32_t>(record >> 32); }
inline std::size_t record_place(std::uint64_t record) { return static_cast<std::uint32_t>(record); }
inline std::uint64_t record_at(const double* records, std::size_t i) {
    std::uint64_t record;
    std::memcpy(&record, records + i, sizeof record);
    return record;
}
inline void set_record(double* records, std::size_t i, std::uint64_t record) {
    std::memcpy(records + i, &record, sizeof record);
}

// The buckets of the partitioned columns, counted before either column is
// added up, so that the payload and the passes over the rows are chosen
// for both, and their memory asked for once, for the larger column: a
// buffer grown from one column to the next would be asked for twice, and
// the C library's heap could keep both.
class PartitionCounts {
public:
    PartitionCounts(const Plan& plan, Workspace& workspace)
        : group_bits_(plan.group_bits), bucket_bits_(plan.bucket_bits), workspace_(workspace) {
        counted_[0] = counted_[1] = false;
        passes_[0] = passes_[1] = 0;
        most_rows_ = room_rows_ = 0;
    }

    std::size_t buckets() const { return std::size_t(1) << bucket_bits_; }
    unsigned low_bits() const { return group_bits_ - bucket_bits_; }

    // The bucket of group g: its high bits.
    std::size_t bucket_of(std::uint32_t g) const {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(g) >> low_bits());
    }

    // Counts the rows of each bucket of label column c (0 or 1), examined
    // for `range`.
    void count(int c, const double* labels, LabelRange range, std::size_t rows, Interrupts& interrupts) {
        std::uint32_t* count = workspace_.room(counts_[c], buckets() + 1);
        std::fill(count, count + buckets() + 1, 0u);
        in_stretches(rows, 1, interrupts, [&](std::size_t from, std::size_t to) {
            std::size_t r = from;
#if defined(__SSE2__)
            // Labels converted as the placing passes convert them, two at a
            // time, their buckets chosen side by side too.
            const LabelPairs pairs(range);
            const __m128i none = _mm_set1_epi32(static_cast<int>(buckets()));
            const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(low_bits()));
            for (; r + 2 <= to; r += 2) {
                __m128i groups, members;
                pairs.convert(labels + r, groups, members);
                const __m128i bucket =
                    _mm_or_si128(_mm_and_si128(members, _mm_srl_epi32(groups, shift)), _mm_andnot_si128(members, none));
                ++count[static_cast<std::uint32_t>(_mm_cvtsi128_si32(bucket))];
                ++count[static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bucket, 4)))];
            }
#endif
            for (; r < to; ++r) {
                std::uint32_t g = 0;
                bool member = range.group(labels[r], g);
                ++count[member ? bucket_of(g) : buckets()];
            }
        });
        counted_[c] = true;
    }

    // Chooses the passes of every counted column for rows of `width`
    // doubles, within the room of `rows` rows (partition_room_rows());
    // false where a column's buckets do not fit, a bucket alone or all of
    // them in the passes allowed (passes_for_buckets()).
    bool choose_passes(std::size_t rows, std::size_t width) {
        const std::size_t room_rows = partition_room_rows(rows, bucket_bits_, width);
        room_rows_ = room_rows;
        most_rows_ = 0;
        for (int c = 0; c < 2; ++c) {
            if (!counted_[c]) continue;
            std::size_t most_rows = 0;
            passes_[c] = passes_for_buckets(counts_[c].get(), buckets(), low_bits(), width, room_rows,
                                            workspace_.room(pass_end_[c], buckets()),
                                            workspace_.room(in_row_order_[c], buckets()), &most_rows);
            if (passes_[c] == 0) return false;
            most_rows_ = std::max(most_rows_, most_rows);
        }
        return true;
    }

    const std::uint32_t* count(int c) const { return counts_[c].get(); }
    std::size_t passes(int c) const { return passes_[c]; }
    const std::uint32_t* pass_end(int c) const { return pass_end_[c].get(); }
    const std::uint8_t* in_row_order(int c) const { return in_row_order_[c].get(); }
    // The most rows and spare of a pass of either column, and the rows of
    // the room they were chosen for.
    std::size_t most_rows() const { return most_rows_; }
    std::size_t room_rows() const { return room_rows_; }

private:
    unsigned group_bits_;
    unsigned bucket_bits_;
    Workspace& workspace_;
    bool counted_[2];
    std::size_t passes_[2];
    std::size_t most_rows_;
    std::size_t room_rows_;
    // Rows of each bucket, and of none last.
    Buffer<std::uint32_t> counts_[2];
    Buffer<std::uint32_t> pass_end_[2];
    Buffer<std::uint8_t> in_row_order_[2];
};

// A bucket taken in row order (takes_in_row_order()) as a paths object of
// the shared pass: its rows tagged with their groups in the bucket and
// taken at the width known at run time, so that its pass is one function
// for every count of feature columns carried, not one for each.
template <class Taker>
class RowOrderBucket {
public:
    RowOrderBucket(const double* labels, LabelRange bucket, const Taker& taker)
        : labels_(labels), bucket_(bucket), taker_(taker) {}

    void tag_rows(std::size_t start, std::size_t size, RowTag* tags) const {
        tag_members(bucket_, labels_, start, size, tags);
    }
    typedef CountedRowTaker<Taker> RowTaker;
    RowTaker row_taker() const { return RowTaker(taker_); }
    void rows_taken(const RowTaker& /* taker */) {}

private:
    const double* labels_;
    LabelRange bucket_;
    Taker taker_;
};

template <class Payload, class Latest>
class PartitionedPaths {
public:
    // For the columns of a matrix with features `f`, partitioned by the
    // plan and counted in `counts`, their passes chosen for the payload's
    // width; `argument` builds the latest rows of a counted bucket.
    template <class LatestArgument>
    PartitionedPaths(const Features& f, const Plan& plan, const PartitionCounts& counts,
                     const LatestArgument& argument, Workspace& workspace)
        : f_(f), counts_(counts),
          counted_(plan.bucket_groups, argument, workspace), workspace_(workspace) {}

    // The total of label column c, counted before: the buckets of each pass
    // placed and added up in turn.
    double total(int c, const double* labels, LabelRange range, Interrupts& interrupts) {
        const std::size_t buckets = counts_.buckets();
        const std::uint32_t* count = counts_.count(c);
        const std::uint32_t* pass_end = counts_.pass_end(c);
        std::uint32_t* start = workspace_.room(start_, buckets + 1);
        std::uint32_t* end = workspace_.room(end_, buckets);
        // Where places may be sorted in the spare, its payloads take the
        // whole room planned for them, so that the room left after a pass's
        // buckets holds two records a row of any bucket of up to half the
        // rows.
        const std::size_t payload_rows = kSortsPlacesInSpare ? counts_.room_rows() : counts_.most_rows();
        double* payload = workspace_.room(payload_, payload_rows * kWidth);
        std::uint32_t* group = workspace_.room(group_, counts_.most_rows());
        double total = 0;
        std::size_t first = 0;
        for (std::size_t p = 0; p < counts_.passes(c); first = pass_end[p++]) {
            if (counts_.in_row_order(c)[p]) {
                row_order_bucket(labels, range, first, count[first], payload, interrupts);
            } else {
                // The pass's buckets one after the other, each on whole
                // staged lines; then its spare, as large as its largest need.
                std::size_t places = 0, spare_rows = 0;
                for (std::size_t b = first; b < pass_end[p]; ++b) {
                    start[b] = static_cast<std::uint32_t>(places);
                    places += bucket_places(count[b]);
                    spare_rows = std::max(spare_rows, bucket_spare(count[b], counts_.low_bits(), kWidth));
                }
                const PartitionedRows rows = {payload, group, places};
                const PartitionedRows spare = {payload + places * kWidth, group + places, spare_rows};
                const std::size_t spare_doubles = (payload_rows - places) * kWidth;
                place(labels, range, first, pass_end[p], start, end, rows, interrupts);
                for (std::size_t b = first; b < pass_end[p]; ++b)
                    total = bucket_total(rows.at(start[b]), spare, spare_doubles, end[b] - start[b],
                                         counts_.low_bits(), total, interrupts);
            }
            // The next pass places its rows where these distances are.
            total = pending_.settle(total, interrupts);
        }
        return total;
    }

private:
    // Rows of a bucket's stage of each double (stage_lines()) and of its
    // line of groups; every bucket starts where all its stages do.
    static const std::size_t kPayloadStage = stage_lines(Payload::kWidth) * kLineDoubles;
    static const std::size_t kGroupLine = kLineBytes / sizeof(std::uint32_t);
    static_assert(kPartitionLineRows % kPayloadStage == 0 && kPartitionLineRows % kGroupLine == 0,
                  "every bucket, rounded up to kPartitionLineRows rows, holds whole stages");
    // The stages take no more than partitioned_bytes() and the room count.
    static_assert(Payload::kWidth * kPayloadStage / kLineDoubles <=
                      kFilledStageLines + extra_stage_lines(Payload::kWidth),
                  "the stages of a bucket's doubles take no more lines than the plan counts for them");

    // Where the placing pass writes: the stages of each bucket, its stages
    // of payloads side by side and its line of groups, and the rows.
    struct Lines {
        double* payload_lines;
        std::uint32_t* group_lines;
        PartitionedRows rows;
    };

    // Places the rows from .. to - 1 of the buckets first .. last - 1.
    // Everything it uses comes in as an argument, held in registers: the
    // streaming stores may alias anything in memory, and the compiler
    // would read it all again after each.
    static void place_rows(const Features f, const double* labels, const LabelRange range,
                           std::size_t from, std::size_t to, unsigned low_bits, std::uint32_t low_mask,
                           std::size_t first, std::size_t last, std::uint32_t* next, const Lines lines) {
        // A block of labels is converted before any of its rows is placed,
        // two at a time (groups_of()), so that the conversions overlap.
        const std::size_t kBlock = 256;
        std::uint64_t words[kBlock];
        for (std::size_t block = from; block < to; block += kBlock) {
            const std::size_t size = std::min(kBlock, to - block);
            groups_of(range, labels + block, size, words);
            for (std::size_t i = 0; i < size; ++i) {
                // A row that is no member has a bucket beyond `last`
                // (kNotMemberWord), tested in 64 bits: cast to a 32-bit
                // size_t first, it could become bucket 0.
                const std::uint64_t bucket = words[i] >> low_bits;
                if (bucket - first >= last - first) continue;
                const std::size_t b = static_cast<std::size_t>(bucket);
                const std::uint32_t at = next[b]++;
                double* payload_stage = lines.payload_lines + b * kWidth * kPayloadStage;
                std::uint32_t* group_line = lines.group_lines + b * kGroupLine;
                UNROLLED_LOOP
                for (std::size_t c = 0; c < kWidth; ++c)
                    payload_stage[c * kPayloadStage + at % kPayloadStage] = Payload::of(f, block + i, c);
                group_line[at % kGroupLine] = static_cast<std::uint32_t>(words[i]) & low_mask;
                if (at % kPayloadStage == kPayloadStage - 1) {
                    const std::size_t stage_start = at - (kPayloadStage - 1);
                    UNROLLED_LOOP
                    for (std::size_t c = 0; c < kWidth; ++c)
                        stream_lines(payload_stage + c * kPayloadStage,
                                     lines.rows.payload + c * lines.rows.stride + stage_start,
                                     kPayloadStage / kLineDoubles);
                }
                if (at % kGroupLine == kGroupLine - 1)
                    stream_line(group_line, lines.rows.group + (at - (kGroupLine - 1)));
            }
        }
    }

    // As place_rows(), each row written straight to its place: for rows
    // that all stay in the caches, where staged lines only add work.
    static void place_rows_directly(const Features f, const double* labels, const LabelRange range,
                                    std::size_t from, std::size_t to, unsigned low_bits,
                                    std::uint32_t low_mask, std::size_t first, std::size_t last,
                                    std::uint32_t* next, const PartitionedRows rows) {
        const auto place_row = [&](std::size_t r, std::uint32_t g) {
            const std::size_t b = static_cast<std::size_t>(static_cast<std::uint64_t>(g) >> low_bits);
            if (b - first >= last - first) return;
            const std::uint32_t at = next[b]++;
            UNROLLED_LOOP
            for (std::size_t c = 0; c < kWidth; ++c) rows.payload[c * rows.stride + at] = Payload::of(f, r, c);
            rows.group[at] = g & low_mask;
        };
        for_each_member(range, labels, from, to, place_row);
    }

    // Places every member row of the buckets first .. last - 1, in row
    // order, in its bucket: straight where places_directly() says so, and
    // otherwise through stages of payloads and lines of groups kept in
    // cache for each bucket and written out whole (stream_line()). Sets
    // end[b] to the end of bucket b.
    void place(const double* labels, LabelRange range, std::size_t first, std::size_t last,
               const std::uint32_t* start, std::uint32_t* end, const PartitionedRows& rows,
               Interrupts& interrupts) {
        const std::size_t buckets = counts_.buckets();
        const unsigned low_bits = counts_.low_bits();
        std::copy(start + first, start + last, end + first);
        if (places_directly(rows.stride, kWidth)) {
            in_stretches(f_.nrow, kWidth + 1, interrupts, [&](std::size_t from, std::size_t to) {
                place_rows_directly(f_, labels, range, from, to, low_bits, low_bits_mask(low_bits), first, last,
                                    end, rows);
            });
            return;
        }
        double* payload_lines = workspace_.room(payload_lines_, buckets * kWidth * kPayloadStage);
        std::uint32_t* group_lines = workspace_.room(group_lines_, buckets * kGroupLine);
        const Lines lines = {payload_lines, group_lines, rows};
        in_stretches(f_.nrow, kWidth + 1, interrupts, [&](std::size_t from, std::size_t to) {
            place_rows(f_, labels, range, from, to, low_bits, low_bits_mask(low_bits), first, last, end, lines);
        });
        // The stages and lines left part full, within each bucket's whole
        // stages.
        for (std::size_t b = first; b < last; ++b) {
            const std::uint32_t at = end[b];
            if (at % kPayloadStage != 0) {
                for (std::size_t c = 0; c < kWidth; ++c)
                    std::memcpy(rows.payload + c * rows.stride + (at - at % kPayloadStage),
                                payload_lines + (b * kWidth + c) * kPayloadStage, kPayloadStage * sizeof(double));
            }
            if (at % kGroupLine != 0)
                std::memcpy(rows.group + (at - at % kGroupLine), group_lines + b * kGroupLine, kLineBytes);
        }
        end_streaming();
    }

    // Bucket b of a column, too large for the room, taken in row order
    // (takes_in_row_order()): its rows counted (count_group_rows()), then
    // placed as they stream by from the matrix in the shared pass, as
    // counted_bucket_total() places those of a partition; the distances go
    // to `distances`, which has room for the bucket's `size` rows, left
    // pending.
    void row_order_bucket(const double* labels, LabelRange range, std::size_t b, std::size_t size,
                          double* distances, Interrupts& interrupts) {
        const LabelRange bucket = bucket_labels(range, b, counts_.low_bits());
        counted_.reset(std::size_t(1) << counts_.low_bits());
        count_group_rows(labels, bucket, f_.nrow, counted_.counts(), counted_.outside(), interrupts,
                         PendingDistances());
        // The room was sized for the partition's count of the bucket.
        if (counted_.end_counting() != size)
            throw std::logic_error("cmasum: a bucket taken in row order counted other rows than its partition");
        counted_.start(distances);
        RowOrderBucket<typename Counted::AnyWidthTaker> rows(labels, bucket, counted_.any_width_taker());
        shared_pass(f_, rows, interrupts);
        pending_ = PendingDistances(counted_.ready(), counted_.places());
    }

    // The labels of bucket b of a column examined for `range`, as a range
    // of their own, whose groups are those within the bucket.
    static LabelRange bucket_labels(LabelRange range, std::size_t b, unsigned low_bits) {
        const double first = range.first + static_cast<double>(static_cast<std::uint64_t>(b) << low_bits);
        const double last = first + static_cast<double>((std::uint64_t(1) << low_bits) - 1);
        const LabelRange bucket = {first, std::min(last, range.last)};
        return bucket;
    }

    // `total` plus the pending distances and those of the `size` rows of a
    // bucket whose groups differ in their lowest `low_bits` bits, in group
    // order, unless the bucket leaves its own pending in turn; `spare` has
    // room for them (bucket_spare()), `spare_doubles` doubles from its
    // first payload on.
    double bucket_total(PartitionedRows rows, PartitionedRows spare, std::size_t spare_doubles, std::size_t size,
                        unsigned low_bits, double total, Interrupts& interrupts) {
        BucketWay way = bucket_way(size, low_bits, kWidth, kChained);
        if (kSortsPlacesInSpare && sorts_values_places(way, size, low_bits, spare_doubles)) way = kSortedPlaces;
        if (way == kInserted) total = pending_.settle(total, interrupts);
        switch (way) {
        case kNoDistance:
            return total;
        case kCountPlaceAdd:
            return counted_bucket_total(rows, spare.payload, size, low_bits, total, interrupts);
        case kInserted:
            return small_bucket_total(rows, size, total);
        case kSorted:
            return sorted_bucket_total(rows, spare, size, low_bits, total, interrupts);
        case kSortedPlaces:
            return sorted_places_total(rows, spare, size, low_bits, total, interrupts);
        case kSplit:
            break;
        }
        return split_bucket_total(rows, spare, size, low_bits, total, interrupts);
    }

    // A least-significant-digit radix sort by group, each digit a stable
    // counting sort from the rows to the spare or back; then one sweep
    // measures the distances of the neighbours within each group, in group
    // order and row order within, and leaves them pending where the rows
    // were before their last move.
    double sorted_bucket_total(PartitionedRows rows, PartitionedRows spare, std::size_t size,
                               unsigned low_bits, double total, Interrupts& interrupts) {
        GroupDigits digits(size, low_bits);
        total = digits.count_rows(rows.group, size, pending_, total, interrupts);
        const std::uint32_t mask = digits.mask();
        PartitionedRows from = rows, to = spare;
        for (unsigned d = 0; d < digits.count; ++d) {
            const unsigned shift = digits.shift(d);
            std::uint32_t* next = digits.next(d);
            in_stretches(size, kWidth + 1, interrupts, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i)
                    move_row<kWidth>(from, i, to, next[(from.group[i] >> shift) & mask]++);
            });
            std::swap(from, to);
        }
        // The distances, one for each neighbour, left pending where the
        // rows were before their last move.
        pending_ = PendingDistances(to.payload, measure_neighbours(from, size, to.payload, interrupts));
        return total;
    }

    // As sorted_bucket_total(), for rows too wide to move at every digit,
    // or of one value where the spare has room (sorts_values_places()):
    // the digits move a record of each row's group and place instead, two
    // doubles a row of the spare, and the sweep reads each row where it
    // lies and adds its distance at once.
    double sorted_places_total(PartitionedRows rows, PartitionedRows spare, std::size_t size,
                               unsigned low_bits, double total, Interrupts& interrupts) {
        GroupDigits digits(size, low_bits);
        total = digits.count_rows(rows.group, size, pending_, total, interrupts);
        const std::uint32_t mask = digits.mask();
        // The records' two arrays: in the spare's first two arrays of
        // doubles where each has room for the bucket's rows, as in the part
        // of a split, whose spare is its share of the split bucket's rows;
        // one after the other otherwise (bucket_spare(), and for one
        // double a row, sorts_places_in_spare()).
        double* from = spare.payload;
        double* to = spare.payload + (kWidth > 1 ? std::max(size, spare.stride) : size);
        std::uint32_t* next = digits.next(0);
        // The first digit's pass also asks for the rows' lines, in order,
        // which the sweep then finds in cache rather than in memory, where
        // the placing pass streamed them.
        in_stretches(size, 1, interrupts, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                if (i % kLineDoubles == 0) prefetch_payload_line(rows, i);
                set_record(to, next[rows.group[i] & mask]++, place_record(rows.group[i], i));
            }
        });
        std::swap(from, to);
        for (unsigned d = 1; d < digits.count; ++d) {
            const unsigned shift = digits.shift(d);
            next = digits.next(d);
            in_stretches(size, 1, interrupts, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    const std::uint64_t record = record_at(from, i);
                    set_record(to, next[(record_group(record) >> shift) & mask]++, record);
                }
            });
            std::swap(from, to);
        }
        in_stretches(size, f_.ncol + 1, interrupts, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = std::max<std::size_t>(begin, 1); i < end; ++i) {
                const std::uint64_t before = record_at(from, i - 1), record = record_at(from, i);
                const double d = distance<Payload::kColumns>(Payload::values(f_, rows, record_place(before)),
                                                             Payload::values(f_, rows, record_place(record)),
                                                             columns());
                total += kept_or_zero(d, record_group(record) == record_group(before));
            }
        });
        return total;
    }

    // The distance between each neighbour i >= 1 and the one before, of
    // `size` rows in group order, written at distances[i - 1], +0 where
    // their groups differ; returns how many, to be added up in that order.
    // Every neighbour is measured, the distance kept or made +0 without a
    // branch, since most groups hold few rows and a branch on each would be
    // mispredicted; and none is added here, so that their chain of
    // additions can run beside other work (PendingDistances).
    std::size_t measure_neighbours(PartitionedRows rows, std::size_t size, double* distances,
                                   Interrupts& interrupts) {
        if (size < 2) return 0;
        if (kChained) return measure_chained_neighbours(rows, size, distances, interrupts);
        for (std::size_t i = 0; i < std::min(size, kBucketRowsAhead); ++i) Payload::prefetch(f_, rows, i);
        in_stretches(size, f_.ncol + 1, interrupts, [&](std::size_t from, std::size_t to) {
            for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) {
                if (i + kBucketRowsAhead < size) Payload::prefetch(f_, rows, i + kBucketRowsAhead);
                const double d = distance<Payload::kColumns>(Payload::values(f_, rows, i - 1),
                                                             Payload::values(f_, rows, i), columns());
                distances[i - 1] = kept_or_zero(d, rows.group[i] == rows.group[i - 1]);
            }
        });
        return size - 1;
    }

    // measure_neighbours() for rows read from the matrix, a block of
    // neighbours at a time, each block's distances measured a feature
    // column at a time (chain_distances()).
    std::size_t measure_chained_neighbours(PartitionedRows rows, std::size_t size, double* distances,
                                           Interrupts& interrupts) {
        in_stretches(size, f_.ncol + 1, interrupts, [&](std::size_t from, std::size_t to) {
            for (std::size_t i = std::max<std::size_t>(from, 1); i < to; i += kDistanceBlock) {
                const std::size_t count = std::min(kDistanceBlock, to - i);
                RowIndex numbers[kDistanceBlock + 1];
                for (std::size_t t = 0; t <= count; ++t) numbers[t] = Payload::row(rows, i - 1 + t);
                chain_distances(f_, numbers, count, distances + i - 1);
                for (std::size_t t = 0; t < count; ++t)
                    distances[i - 1 + t] =
                        kept_or_zero(distances[i - 1 + t], rows.group[i + t] == rows.group[i + t - 1]);
            }
        });
        return size - 1;
    }

    // A stable counting sort into the spare by the next bits; then each part
    // put in group order in place, by insertion where it is small and taken
    // its own way, with this bucket's place as its spare, where it is not.
    // Most parts hold a row or two, whose order in the part does not matter:
    // the neighbours of the sorted spare are then measured in one sweep,
    // every neighbour (measure_neighbours()), rather than a part at a
    // time, a mispredicted branch or two for each.
    double split_bucket_total(PartitionedRows rows, PartitionedRows spare, std::size_t size,
                              unsigned low_bits, double total, Interrupts& interrupts) {
        const unsigned bits = split_bits(size, low_bits);
        const unsigned rest = low_bits - bits;
        const std::size_t parts = std::size_t(1) << bits;
        std::uint32_t start[(std::size_t(1) << kMostSplitBits) + 1];
        std::fill(start, start + parts + 1, 0u);
        total = count_parts(rows.group, size, rest, start, pending_, total, interrupts);
        start[parts] = counts_to_starts(start, parts);
        std::uint32_t next[std::size_t(1) << kMostSplitBits];
        std::copy(start, start + parts, next);
        in_stretches(size, kWidth + 1, interrupts, [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) move_row<kWidth>(rows, i, spare, next[rows.group[i] >> rest]++);
        });
        // The rows before `swept` have been added up. The groups keep all
        // their bits, so that neighbours in different parts differ.
        std::size_t swept = 0;
        for (std::size_t p = 0; p < parts; ++p) {
            const std::size_t part = start[p + 1] - start[p];
            if (part < 3) continue;
            const PartitionedRows rows_of_part = spare.at(start[p]);
            if (part <= kMostInsertedRows) {
                insertion_sort(rows_of_part, part);
                continue;
            }
            total = pending_.settle(total, interrupts);
            total = add_up(rows.payload + swept, measure_neighbours(spare.at(swept), start[p] - swept,
                                                                   rows.payload + swept, interrupts),
                           total, interrupts);
            for (std::size_t i = 0; i < part; ++i) rows_of_part.group[i] &= low_bits_mask(rest);
            // A part's spare is only its share of the split bucket's rows:
            // no room for the records of its places.
            total = bucket_total(rows_of_part, rows.at(start[p]), part * kWidth, part, rest, total, interrupts);
            swept = start[p + 1];
        }
        // The last sweep's distances are left pending where the rows were
        // before the split: no part needs that room any more.
        total = pending_.settle(total, interrupts);
        pending_ = PendingDistances(rows.payload + swept, measure_neighbours(spare.at(swept), size - swept,
                                                                            rows.payload + swept, interrupts));
        return total;
    }

    // Count, place and add, the distances in `distances`: the counting loop
    // adds up the pending distances of the bucket before, and this bucket's
    // are left pending in turn.
    double counted_bucket_total(PartitionedRows rows, double* distances, std::size_t size,
                                unsigned low_bits, double total, Interrupts& interrupts) {
        counted_.reset(std::size_t(1) << low_bits);
        // counted_alongside() written out, inline and without stretches:
        // out of line, counted edge lists were 4 to 8 % slower, and with
        // stretches in every payload and width the library grows by a
        // tenth. The work is reported once, after the loop, as before.
        const std::size_t both = std::min(size, pending_.size);
        std::size_t i = 0;
        for (; i < both; ++i) {
            total += pending_.at[i];
            counted_.count(rows.group[i]);
        }
        for (; i < size; ++i) counted_.count(rows.group[i]);
        interrupts.done(size);
        pending_.at += both;
        pending_.size -= both;
        total = pending_.settle(total, interrupts);
        counted_.end_counting();
        counted_.start(distances);
        const Features f = f_;
        in_stretches(size, f.ncol + 1, interrupts, [&](std::size_t from, std::size_t to) {
            const auto taker = counted_.taker();
            for (std::size_t i = from; i < to; ++i) {
                if (i + kBucketRowsAhead < size) Payload::prefetch(f, rows, i + kBucketRowsAhead);
                taker.take(f, rows.group[i], Payload::values(f, rows, i), Payload::row(rows, i));
            }
        });
        pending_ = PendingDistances(counted_.ready(), counted_.places());
        return total;
    }

    // `total` plus the distances of a bucket of kMostInsertedRows rows or
    // fewer: where its rows share one group, its neighbours in row order;
    // otherwise after insertion_sort().
    ROW_STEP double small_bucket_total(PartitionedRows rows, std::size_t size, double total) const {
        bool one_group = true;
        for (std::size_t i = 1; i < size; ++i) one_group &= rows.group[i] == rows.group[0];
        if (!one_group) insertion_sort(rows, size);
        for (std::size_t i = 1; i < size; ++i) {
            if (rows.group[i] != rows.group[i - 1]) continue;
            total += distance<Payload::kColumns>(Payload::values(f_, rows, i - 1), Payload::values(f_, rows, i),
                                                 columns());
        }
        return total;
    }

    // A stable insertion sort by group, in place, of a few rows, the row
    // being inserted held in `held`.
    ROW_STEP static void insertion_sort(PartitionedRows rows, std::size_t size) {
        double held_payload[kWidth];
        std::uint32_t held_group;
        const PartitionedRows held = {held_payload, &held_group, 1};
        for (std::size_t i = 1; i < size; ++i) {
            move_row<kWidth>(rows, i, held, 0);
            std::size_t j = i;
            for (; j > 0 && rows.group[j - 1] > held_group; --j) move_row<kWidth>(rows, j - 1, rows, j);
            move_row<kWidth>(held, 0, rows, j);
        }
    }

    // Asks for the line of each of a bucket's payload arrays at row i.
    static void prefetch_payload_line(const PartitionedRows& rows, std::size_t i) {
        for (std::size_t c = 0; c < kWidth; ++c) prefetch_value_in_loop(rows.payload + c * rows.stride + i);
    }

    // Feature columns of a row, a constant where the payload knows it.
    std::size_t columns() const { return Payload::kColumns != 0 ? Payload::kColumns : f_.ncol; }

    // Doubles a row carries.
    static const std::size_t kWidth = Payload::kWidth;
    // Rows read from the matrix where they lie, none copied: the
    // neighbours of every sorted bucket are measured a feature column at a
    // time, and buckets of up to kMostChainedBucketRows rows are sorted
    // where they would be counted. Only rows that carry their numbers can
    // be read again.
    static const bool kChained = !Latest::kCopies;
    // Rows of one feature column's values, which the digits of a sorted
    // bucket would move, or a split with bits enough left, have their
    // places sorted instead where the spare has room
    // (sorts_values_places()).
    static const bool kSortsPlacesInSpare = std::is_same<Payload, ValuePayload<1> >::value;
    static_assert(!kChained || std::is_same<Payload, RowNumberPayload>::value,
                  "rows measured a feature column at a time must carry their numbers");

    Features f_;
    const PartitionCounts& counts_;
    typedef CountPlaceAdd<Latest, DirectPlaces> Counted;
    Counted counted_;
    // The distances of the latest counted bucket, or of the last sweep of a
    // sorted or split one, not yet added up.
    PendingDistances pending_;
    Workspace& workspace_;
    Buffer<std::uint32_t> start_;
    Buffer<std::uint32_t> end_;
    Buffer<double> payload_lines_;
    Buffer<std::uint32_t> group_lines_;
    Buffer<double> payload_;
    Buffer<std::uint32_t> group_;
};

}  // namespace tessaline

#endif
