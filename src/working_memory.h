// Working memory of the kernels: uninitialised blocks, each released by its
// owner's destructor, so that every way out of a call, a failure or an
// interrupt included, releases all of it.
//
// The system hands out fresh memory zeroed a page at a time, on first
// touch. Where a block is large, Linux is asked to back it with huge
// pages: it then faults in and zeroes 2 MiB at a time instead of 512 small
// pages one by one, which would cost more than the computation that fills
// them. Those blocks are mapped from the system and given back to it when
// they go; smaller ones come from the ordinary heap, which mostly hands
// them out again without asking the system, though not always (glibc
// trims its heap now and then).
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

// Every block starts on a cache line.
const std::size_t kBlockAlignment = 64;

// Blocks of this many bytes or more are mapped from the system on huge
// pages, and given back to it when they go. Smaller ones come from the C
// library's heap, which hands them out again to the next call without
// faulting in and zeroing fresh pages: mapped afresh in small pages, a
// block of 1 to 4 MiB would cost a call on a quarter of a million rows
// half as much again.
const std::size_t kHugePagesFrom = std::size_t(4) << 20;

// A block of memory and how it was got: mapped from the system where it
// is large (kHugePagesFrom), from the C library's heap otherwise.
struct Block {
    void* start;
    // Bytes mapped, or 0 for a block from the heap.
    std::size_t mapped;
};

// A block of `bytes` or more, aligned to a cache line; where it is mapped,
// aligned to a huge page, with its whole huge pages advised so. Its tail
// is left to small pages: a huge page there would be resident in full for
// the few bytes the block uses of it. Throws std::bad_alloc where there
// is no such memory.
inline Block uninitialised_block(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= kHugePagesFrom) {
        const std::size_t mapped = bytes + kHugePage;
        void* start = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (start == MAP_FAILED) throw std::bad_alloc();
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(start);
        void* aligned = reinterpret_cast<void*>((at + kHugePage - 1) / kHugePage * kHugePage);
        madvise(aligned, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
        Block block = {start, mapped};
        return block;
    }
#endif
    void* start = std::malloc(bytes + kBlockAlignment);
    if (start == nullptr) throw std::bad_alloc();
    Block block = {start, 0};
    return block;
}

inline void release(const Block& block) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (block.mapped != 0) {
        munmap(block.start, block.mapped);
        return;
    }
#endif
    std::free(block.start);
}

// Where a block's values start: its first cache line, or huge page.
inline void* block_data(const Block& block) {
    const std::size_t alignment = block.mapped != 0 ? kHugePage : kBlockAlignment;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block.start);
    return reinterpret_cast<void*>((at + alignment - 1) / alignment * alignment);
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

// stream_line() for `lines` consecutive lines: a stage of several.
inline void stream_lines(const double* from, double* to, std::size_t lines) {
    for (std::size_t line = 0; line < lines; ++line)
        stream_line(from + line * kLineDoubles, to + line * kLineDoubles);
}

// After the last stream_line(): later reads see the lines.
inline void end_streaming() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// Uninitialised room for values of type T, aligned to a cache line, given
// back when the buffer goes.
template <class T>
class Buffer {
public:
    Buffer() : data_(nullptr), size_(0) { block_.start = nullptr; block_.mapped = 0; }
    ~Buffer() { release(block_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    T* get() const { return data_; }
    T& operator[](std::size_t i) const { return data_[i]; }
    std::size_t size() const { return size_; }

private:
    friend class Workspace;

    // The old block goes back before the new one is asked for: its values
    // are not kept, and both at once could exceed the memory at hand.
    void allocate(std::size_t size) {
        release(block_);
        block_.start = nullptr;
        block_.mapped = 0;
        data_ = nullptr;
        size_ = 0;
        block_ = uninitialised_block(std::max<std::size_t>(size, 1) * sizeof(T));
        data_ = static_cast<T*>(block_data(block_));
        size_ = size;
    }

    Block block_;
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
