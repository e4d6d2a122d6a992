// Stable ordering of rows by group: a least-significant-digit radix sort of
// (group, row) pairs. Rows go in in ascending order and, the sort being
// stable, come out in ascending order within each group, the groups in
// ascending order. Time and memory are linear in the number of rows,
// whatever the range of the groups.
#ifndef TESSALINE_GROUP_ORDER_H
#define TESSALINE_GROUP_ORDER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "row_step.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tessaline {

// Uninitialised memory for `size` values. Large blocks are asked to live on
// huge pages: the kernel then zeroes a 2 MiB page at a time instead of
// faulting in 4 KiB pages one by one, which would cost more than the sort
// that fills them. Small blocks come from the ordinary heap.
template <class T>
class Buffer {
public:
    explicit Buffer(std::size_t size) : data_(nullptr) {
        std::size_t bytes = std::max<std::size_t>(size, 1) * sizeof(T);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (bytes >= kHugeFrom) {
            void* block = nullptr;
            if (posix_memalign(&block, kHugePage, bytes) != 0) throw std::bad_alloc();
            madvise(block, bytes, MADV_HUGEPAGE);
            data_ = static_cast<T*>(block);
            return;
        }
#endif
        data_ = static_cast<T*>(std::malloc(bytes));
        if (data_ == nullptr) throw std::bad_alloc();
    }
    ~Buffer() { std::free(data_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    T* get() const { return data_; }
    T& operator[](std::size_t i) const { return data_[i]; }
    void swap(Buffer& other) { std::swap(data_, other.data_); }

private:
    static const std::size_t kHugePage = std::size_t(1) << 21;
    static const std::size_t kHugeFrom = std::size_t(4) << 20;
    T* data_;
};

// A group in the high half and a row in the low half: ordering the packed
// values by their high half orders the rows by group.
typedef std::uint64_t GroupedRow;

inline GroupedRow grouped_row(std::uint32_t group, std::uint32_t row) {
    return (static_cast<GroupedRow>(group) << 32) | row;
}
inline std::uint32_t group_of(GroupedRow e) { return static_cast<std::uint32_t>(e >> 32); }
inline std::uint32_t row_of(GroupedRow e) { return static_cast<std::uint32_t>(e); }

class GroupOrder {
public:
    // For up to `capacity` rows whose groups lie below 2^group_bits. Digits
    // of at most 11 bits keep every pass's counters and write positions in
    // cache; the passes share the bits evenly.
    GroupOrder(std::size_t capacity, unsigned group_bits)
        : passes_((group_bits + kMaxDigitBits - 1) / kMaxDigitBits),
          digit_bits_(passes_ == 0 ? 0 : (group_bits + passes_ - 1) / passes_),
          count_(static_cast<std::size_t>(passes_) << digit_bits_),
          rows_(capacity), spare_(capacity), size_(0) {}

    // Starts a new ordering, forgetting the rows given so far.
    void clear() {
        size_ = 0;
        std::fill(count_.begin(), count_.end(), 0);
    }

    // Adds row `row` of group `group` if `member`; rows must come in
    // ascending order. Written without a branch on `member`, which follows
    // the data.
    ROW_STEP void add(std::uint32_t group, std::uint32_t row, bool member) {
        rows_[size_] = grouped_row(group, row);
        size_ += member;
        const std::uint32_t mask = (std::uint32_t(1) << digit_bits_) - 1;
        std::uint32_t* count = count_.data();
        for (unsigned pass = 0; pass < passes_; ++pass, count += std::size_t(1) << digit_bits_)
            count[(group >> (pass * digit_bits_)) & mask] += member;
    }

    // Orders the rows given since the last clear() and returns them.
    const GroupedRow* sorted() {
        for (unsigned pass = 0; pass < passes_; ++pass) {
            std::uint32_t* count = count_.data() + (static_cast<std::size_t>(pass) << digit_bits_);
            if (all_in_one_digit(count)) continue;
            scatter(count, pass * digit_bits_ + 32);
            rows_.swap(spare_);
        }
        return rows_.get();
    }
    std::size_t size() const { return size_; }

private:
    enum { kMaxDigitBits = 11 };

    // A pass in which every row has the same digit would move nothing.
    bool all_in_one_digit(const std::uint32_t* count) const {
        if (size_ == 0) return true;
        for (std::size_t d = 0; d < (std::size_t(1) << digit_bits_); ++d)
            if (count[d] == size_) return true;
        return false;
    }

    // One stable counting pass from rows_ into spare_ by the digit at bit
    // `shift` of the packed values.
    void scatter(std::uint32_t* count, unsigned shift) {
        const std::size_t digits = std::size_t(1) << digit_bits_;
        const GroupedRow mask = digits - 1;
        std::uint32_t start = 0;
        for (std::size_t d = 0; d < digits; ++d) {
            std::uint32_t c = count[d];
            count[d] = start;
            start += c;
        }
        const GroupedRow* from = rows_.get();
        GroupedRow* to = spare_.get();
        for (std::size_t i = 0; i < size_; ++i) {
            GroupedRow e = from[i];
            to[count[(e >> shift) & mask]++] = e;
        }
    }

    unsigned passes_;
    unsigned digit_bits_;
    std::vector<std::uint32_t> count_;
    Buffer<GroupedRow> rows_;
    Buffer<GroupedRow> spare_;
    std::size_t size_;
};

}  // namespace tessaline

#endif
