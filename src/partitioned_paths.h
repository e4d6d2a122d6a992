// The partitioned strategy, for a label column with one feature column and
// many groups or labels spread far apart. The rows travel with their
// feature value: a first pass partitions them, in row order, by the high
// bits of their group into buckets small enough for the cache; each bucket
// is then put in group order there, by the remaining bits, and its
// distances are formed and added in that order. No row of the matrix is
// read at random.
#ifndef TESSALINE_PARTITIONED_PATHS_H
#define TESSALINE_PARTITIONED_PATHS_H

#include "plain_arithmetic.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "group_counts.h"
#include "labels.h"
#include "row_geometry.h"
#include "row_step.h"
#include "uninitialised_block.h"

namespace tessaline {

// A row in a bucket: its feature value and its group.
struct PartitionedRow {
    double value;
    std::uint32_t group;
    std::uint32_t unused;
};

// Buckets of about this many rows fit in cache twice over, as a sort by
// the remaining bits needs.
const std::size_t kPartitionBucketRows = std::size_t(1) << 12;

// At most this many buckets, so that their write positions stay in cache
// while the first pass streams the rows by.
const unsigned kMostPartitionBits = 10;

// Bits of a digit of the sorts within a bucket: their counters stay in
// cache.
const unsigned kMostBucketDigitBits = 11;

// The rows of one column at a time; both columns share it.
class Partition {
public:
    explicit Partition(std::size_t rows) : rows_(rows) {}

    // The total of the label column `labels`, examined for `range`, of a
    // matrix with one feature column.
    double total(const Features& f, const double* labels, LabelRange range) {
        const unsigned bits = group_bits(static_cast<std::uint32_t>(range.size() - 1));
        count(f.nrow, labels, range, bits);
        place(f, labels, range);
        double total = 0;
        for (std::size_t b = 0; b + 1 < start_.size(); ++b) {
            PartitionedRow* rows = rows_.get() + start_[b];
            std::size_t size = start_[b + 1] - start_[b];
            if (size < 2) continue;
            if (counted_bucket(size))
                total = add_up_counted_bucket(rows, size, shift_, total);
            else
                total = add_up_sorted_bucket(sort_bucket(rows, size, shift_), size, total);
        }
        return total;
    }

private:
    // The bucket of group g: its bits from `shift` on, where `shift` may be
    // all 32 of them.
    static std::size_t bucket_of(std::uint32_t g, unsigned shift) {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(g) >> shift);
    }

    // A bucket's groups differ in their lowest shift_ bits. It is counted
    // where those are few, or where it holds at least two rows for each of
    // its groups, as does the one that most rows fall in under heavy-tailed
    // labels: its counters and distances then take no more memory than the
    // spare that sorting it would need. Every other bucket is sorted in
    // full.
    bool counted_bucket(std::size_t size) const {
        return shift_ <= kMostBucketDigitBits || (std::uint64_t(2) << shift_) <= size;
    }

    // Chooses the buckets, counts their rows, and sizes the spare for the
    // largest of those that are sorted.
    void count(std::size_t n, const double* labels, LabelRange range, unsigned bits) {
        unsigned top_bits = 0;
        while (top_bits < bits && top_bits < kMostPartitionBits &&
               (n >> top_bits) > kPartitionBucketRows)
            ++top_bits;
        const std::size_t buckets = std::size_t(1) << top_bits;
        shift_ = bits - top_bits;
        start_.assign(buckets + 1, 0);
        for (std::size_t r = 0; r < n; ++r) {
            std::uint32_t g = 0;
            bool member = range.group(labels[r], g);
            ++start_[member ? bucket_of(g, shift_) : buckets];
        }
        std::size_t largest_sorted = 0;
        for (std::size_t b = 0; b < buckets; ++b)
            if (!counted_bucket(start_[b])) largest_sorted = std::max<std::size_t>(largest_sorted, start_[b]);
        start_[buckets] = counts_to_starts(start_.data(), buckets);
        spare_.resize(largest_sorted);
    }
    // Places every member row, in row order, in its bucket.
    void place(const Features& f, const double* labels, LabelRange range) {
        std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
        PartitionedRow* rows = rows_.get();
        const std::size_t kBlock = 256;
        std::uint32_t groups[kBlock];
        bool members[kBlock];
        for (std::size_t first = 0; first < f.nrow; first += kBlock) {
            std::size_t size = std::min(kBlock, f.nrow - first);
            for (std::size_t i = 0; i < size; ++i) members[i] = range.group(labels[first + i], groups[i]);
            for (std::size_t i = 0; i < size; ++i) {
                if (!members[i]) continue;
                PartitionedRow& row = rows[next[bucket_of(groups[i], shift_)]++];
                row.value = f.data[first + i];
                row.group = groups[i];
            }
        }
    }

    // Puts a bucket in group order, keeping row order within each group, by
    // a least-significant-digit radix sort of its groups' low bits in
    // cache. Returns where the ordered rows are: the bucket or the spare.
    // Only for buckets of two rows or more that are not counted.
    PartitionedRow* sort_bucket(PartitionedRow* rows, std::size_t size, unsigned low_bits) {
        const unsigned passes = (low_bits + kMostBucketDigitBits - 1) / kMostBucketDigitBits;
        const unsigned digit_bits = (low_bits + passes - 1) / passes;
        const std::uint32_t mask = (std::uint32_t(1) << digit_bits) - 1;
        counts_.resize(std::size_t(1) << digit_bits);
        PartitionedRow* from = rows;
        PartitionedRow* to = spare_.data();
        for (unsigned pass = 0; pass < passes; ++pass) {
            const unsigned shift = pass * digit_bits;
            std::fill(counts_.begin(), counts_.end(), 0);
            for (std::size_t i = 0; i < size; ++i) ++counts_[(from[i].group >> shift) & mask];
            counts_to_starts(counts_.data(), counts_.size());
            for (std::size_t i = 0; i < size; ++i) to[counts_[(from[i].group >> shift) & mask]++] = from[i];
            std::swap(from, to);
        }
        return from;
    }

    // `total` plus the distances of a bucket whose groups differ in their
    // lowest `low_bits` bits only: counting each group's rows gives it a
    // stretch of the distances in group order, each distance goes straight
    // to its place, and the stretches are added up one after the other. The
    // first row of a group is measured against 0, into the first place of
    // its stretch, which the adding passes over. The distances take half the
    // memory of a sorted copy of the rows, however large the bucket.
    double add_up_counted_bucket(const PartitionedRow* rows, std::size_t size, unsigned low_bits,
                                 double total) {
        const std::size_t width = std::size_t(1) << low_bits;
        const std::uint32_t mask = static_cast<std::uint32_t>(width - 1);
        counts_.assign(width + 1, 0);
        latest_.assign(width, 0.0);
        for (std::size_t i = 0; i < size; ++i) ++counts_[rows[i].group & mask];
        counts_[width] = counts_to_starts(counts_.data(), width);
        next_.assign(counts_.begin(), counts_.end() - 1);
        distances_.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            std::uint32_t g = rows[i].group & mask;
            RowValues previous = {&latest_[g], 1};
            RowValues row = {&rows[i].value, 1};
            distances_[next_[g]++] = distance(previous, row, 1);
            latest_[g] = rows[i].value;
        }
        for (std::size_t g = 0; g < width; ++g)
            for (std::uint32_t i = counts_[g] + 1; i < counts_[g + 1]; ++i) total += distances_[i];
        return total;
    }

    // `total` plus the distances between neighbouring rows of each group of
    // a bucket in group order. Between groups 0 is added, which changes no
    // total.
    static double add_up_sorted_bucket(const PartitionedRow* rows, std::size_t size, double total) {
        for (std::size_t i = 1; i < size; ++i) {
            RowValues previous = {&rows[i - 1].value, 1};
            RowValues row = {&rows[i].value, 1};
            double d = distance(previous, row, 1);
            total += rows[i].group == rows[i - 1].group ? d : 0.0;
        }
        return total;
    }

    Buffer<PartitionedRow> rows_;
    std::vector<PartitionedRow> spare_;
    std::vector<std::uint32_t> start_;
    std::vector<std::uint32_t> counts_;
    std::vector<std::uint32_t> next_;
    std::vector<double> latest_;
    std::vector<double> distances_;
    unsigned shift_ = 0;
};

}  // namespace tessaline

#endif
