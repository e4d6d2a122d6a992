// The gathered strategy, for a label column with many groups or labels
// spread far apart: its rows are put in group order by a radix sort, then
// visited in that order, each path's rows one after the other.
#ifndef TESSALINE_GATHERED_PATHS_H
#define TESSALINE_GATHERED_PATHS_H

#include "plain_arithmetic.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "group_counts.h"
#include "labels.h"
#include "row_geometry.h"
#include "row_step.h"
#include "uninitialised_block.h"

namespace tessaline {

// A group in the high half and a row in the low half: ordering the packed
// values by their high half orders the rows by group.
typedef std::uint64_t GroupedRow;

inline GroupedRow grouped_row(std::uint32_t group, std::uint32_t row) {
    return (static_cast<GroupedRow>(group) << 32) | row;
}
inline std::uint32_t group_of(GroupedRow e) { return static_cast<std::uint32_t>(e >> 32); }
inline std::uint32_t row_of(GroupedRow e) { return static_cast<std::uint32_t>(e); }

// Digits of at most this many bits keep every radix pass's counters and
// write positions in cache.
const unsigned kMaxDigitBits = 11;

// Stable ordering of rows by group: a least-significant-digit radix sort of
// (group, row) pairs. Rows go in in ascending order and, the sort being
// stable, come out in ascending order within each group, the groups in
// ascending order. Time and memory are linear in the number of rows,
// whatever the range of the groups.
class GroupOrder {
public:
    // For up to `capacity` rows whose groups lie below 2^bits. The passes
    // share the bits evenly. One slot beyond the capacity takes the writes
    // of rows that are no members.
    GroupOrder(std::size_t capacity, unsigned bits)
        : passes_(std::max(1u, (bits + kMaxDigitBits - 1) / kMaxDigitBits)),
          digit_bits_((bits + passes_ - 1) / passes_),
          count_(static_cast<std::size_t>(passes_) << digit_bits_),
          rows_(capacity + 1), spare_(capacity + 1), capacity_(capacity), size_(0) {}

    // The rows are given twice, in ascending order: first to count(), then,
    // after start_placing(), to place(). Rows that are not `member` are
    // given too, so that neither pass branches on the data.

    // Starts a new ordering, forgetting the rows given so far.
    void clear() {
        size_ = 0;
        std::fill(count_.begin(), count_.end(), 0);
    }

    // Counts the digits of every pass at once.
    ROW_STEP void count(std::uint32_t group, bool member) {
        size_ += member;
        std::uint32_t* count = count_.data();
        for (unsigned pass = 0; pass < passes_; ++pass, count += digits())
            count[digit(group, pass)] += member;
    }

    void start_placing() { counts_to_starts(count_.data(), digits()); }

    // Places the row where the first pass would put it: the rows then need
    // no list of their own in arrival order.
    ROW_STEP void place(std::uint32_t group, std::uint32_t row, bool member) {
        std::uint32_t& next = count_[digit(group, 0)];
        std::size_t at = member ? next : capacity_;
        next += member;
        rows_[at] = grouped_row(group, row);
    }

    // Orders the rows by the remaining digits and returns them.
    const GroupedRow* sorted() {
        for (unsigned pass = 1; pass < passes_; ++pass) {
            std::uint32_t* count = count_.data() + pass * digits();
            if (all_in_one_digit(count)) continue;
            counts_to_starts(count, digits());
            scatter(count, pass * digit_bits_ + 32);
            rows_.swap(spare_);
        }
        return rows_.get();
    }
    std::size_t size() const { return size_; }

private:
    std::size_t digits() const { return std::size_t(1) << digit_bits_; }
    std::uint32_t digit(std::uint32_t group, unsigned pass) const {
        return (group >> (pass * digit_bits_)) & ((std::uint32_t(1) << digit_bits_) - 1);
    }

    // A pass in which every row has the same digit would move nothing.
    bool all_in_one_digit(const std::uint32_t* count) const {
        if (size_ == 0) return true;
        for (std::size_t d = 0; d < digits(); ++d)
            if (count[d] == size_) return true;
        return false;
    }

    // One stable counting pass from rows_ into spare_ by the digit at bit
    // `shift` of the packed values.
    void scatter(std::uint32_t* next, unsigned shift) {
        const GroupedRow mask = digits() - 1;
        const GroupedRow* from = rows_.get();
        GroupedRow* to = spare_.get();
        for (std::size_t i = 0, size = size_; i < size; ++i) {
            GroupedRow e = from[i];
            to[next[(e >> shift) & mask]++] = e;
        }
    }

    unsigned passes_;
    unsigned digit_bits_;
    std::vector<std::uint32_t> count_;
    Buffer<GroupedRow> rows_;
    Buffer<GroupedRow> spare_;
    std::size_t capacity_;
    std::size_t size_;
};

// The total of one gathered label column, its rows ordered by `order`.
inline double gathered_total(const Features& f, const double* labels, LabelRange range,
                             GroupOrder& order) {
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
    const GroupedRow* rows = order.sorted();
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

}  // namespace tessaline

#endif
