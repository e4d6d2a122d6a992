// Uninitialised memory for the kernels' working arrays, released with
// std::free. The system hands out fresh memory zeroed a page at a time, on
// first touch. Where a call's working memory is large, Linux is asked to
// back it with huge pages: it then faults in and zeroes 2 MiB at a time
// instead of 512 small pages one by one, which would cost more than the
// computation that fills them. Smaller blocks come from the ordinary heap,
// which keeps them for the next call without asking the system again.
#ifndef TESSALINE_UNINITIALISED_BLOCK_H
#define TESSALINE_UNINITIALISED_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tessaline {

const std::size_t kHugePage = std::size_t(1) << 21;

// Working memory of this many bytes or more is asked for on huge pages.
const std::size_t kHugePagesFrom = std::size_t(4) << 20;

inline bool on_huge_pages(std::size_t working_bytes) { return working_bytes >= kHugePagesFrom; }

// A block of `bytes`; with `huge`, aligned to a huge page and advised so.
inline void* uninitialised_block(std::size_t bytes, bool huge) {
    void* block = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (huge) {
        if (posix_memalign(&block, kHugePage, bytes) != 0) throw std::bad_alloc();
        madvise(block, bytes, MADV_HUGEPAGE);
        return block;
    }
#else
    (void)huge;
#endif
    block = std::malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// Uninitialised memory for `size` values, aligned to a cache line; large
// blocks on huge pages.
template <class T>
class Buffer {
public:
    explicit Buffer(std::size_t size) {
        std::size_t bytes = std::max<std::size_t>(size, 1) * sizeof(T) + kCacheLine;
        raw_ = uninitialised_block(bytes, on_huge_pages(bytes));
        std::size_t misalignment = reinterpret_cast<std::uintptr_t>(raw_) % kCacheLine;
        data_ = reinterpret_cast<T*>(static_cast<char*>(raw_) + (kCacheLine - misalignment) % kCacheLine);
    }
    ~Buffer() { std::free(raw_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    T* get() const { return data_; }
    T& operator[](std::size_t i) const { return data_[i]; }
    void swap(Buffer& other) {
        std::swap(raw_, other.raw_);
        std::swap(data_, other.data_);
    }

private:
    static const std::size_t kCacheLine = 64;
    void* raw_;
    T* data_;
};

}  // namespace tessaline

#endif
