// Working memory of the kernels: uninitialised blocks, each released by its
// owner's destructor, so that every way out of a call, a failure or an
// interrupt included, releases all of it.
//
// The system hands out fresh memory zeroed a page at a time, on first
// touch. Where a block is large, Linux is asked to back it with huge
// pages: it then faults in and zeroes 2 MiB at a time instead of 512 small
// pages one by one, which would cost more than the computation that fills
// them. Smaller blocks come from the ordinary heap, which mostly hands
// them out again without asking the system, though not always (glibc
// gives large freed blocks back and trims its heap now and then).
#ifndef TESSALINE_WORKING_MEMORY_H
#define TESSALINE_WORKING_MEMORY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "plan.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaline {

const std::size_t kHugePage = std::size_t(1) << 21;

// Blocks of this many bytes or more are asked for on huge pages.
const std::size_t kHugePagesFrom = std::size_t(4) << 20;

// A block of `bytes`; where that is large, aligned to a huge page and
// advised so. Throws std::bad_alloc where there is no such memory.
inline void* uninitialised_block(std::size_t bytes) {
    void* block = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= kHugePagesFrom) {
        if (posix_memalign(&block, kHugePage, bytes) != 0) throw std::bad_alloc();
        madvise(block, bytes, MADV_HUGEPAGE);
        return block;
    }
#endif
    block = std::malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// Doubles a cache line holds.
const std::size_t kLineDoubles = kLineBytes / sizeof(double);

// Writes a full cache line past the caches, where a plain store to memory
// that is not in cache would first read the line it falls in: for arrays
// far larger than the caches, written a line at a time. Both ends are
// aligned to a cache line.
inline void stream_line(const void* from, void* to) {
#if defined(__SSE2__)
    const __m128i* source = static_cast<const __m128i*>(from);
    __m128i* target = static_cast<__m128i*>(to);
    for (std::size_t i = 0; i < kLineBytes / sizeof(__m128i); ++i)
        _mm_stream_si128(target + i, _mm_load_si128(source + i));
#else
    std::memcpy(to, from, kLineBytes);
#endif
}

// After the last stream_line(): later reads see the lines.
inline void end_streaming() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// Uninitialised room for values of type T, aligned to a cache line.
template <class T>
class Buffer {
public:
    Buffer() : raw_(nullptr), data_(nullptr), size_(0) {}
    ~Buffer() { std::free(raw_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    T* get() const { return data_; }
    T& operator[](std::size_t i) const { return data_[i]; }
    std::size_t size() const { return size_; }

private:
    friend class Workspace;
    static const std::size_t kCacheLine = 64;

    void allocate(std::size_t size) {
        void* raw = uninitialised_block(std::max<std::size_t>(size, 1) * sizeof(T) + kCacheLine);
        std::free(raw_);
        raw_ = raw;
        std::size_t misalignment = reinterpret_cast<std::uintptr_t>(raw) % kCacheLine;
        data_ = reinterpret_cast<T*>(static_cast<char*>(raw) + (kCacheLine - misalignment) % kCacheLine);
        size_ = size;
    }

    void* raw_;
    T* data_;
    std::size_t size_;
};

// Hands out the buffers of one call and keeps count of what it asked for,
// so that a call that runs out of memory can say how much it wanted.
class Workspace {
public:
    Workspace() : asked_(0) {}

    // Gives `buffer` room for `size` values, unless it has that already.
    template <class T>
    T* room(Buffer<T>& buffer, std::size_t size) {
        if (buffer.get() == nullptr || buffer.size() < size) {
            asked_ += size * sizeof(T);
            buffer.allocate(size);
        }
        return buffer.get();
    }

    std::size_t asked() const { return asked_; }

private:
    std::size_t asked_;
};

}  // namespace tessaline

#endif
