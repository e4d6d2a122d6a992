// Uninitialised memory for the kernels' working arrays, released with
// std::free. A block asked to live on huge pages is aligned to one and
// advised so: Linux then faults in and zeroes a 2 MiB page at a time
// instead of 512 small pages one by one, which would cost more than the
// computation that fills them. Other blocks come from the ordinary heap.
#ifndef TESSALINE_UNINITIALISED_BLOCK_H
#define TESSALINE_UNINITIALISED_BLOCK_H

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tessaline {

const std::size_t kHugePage = std::size_t(1) << 21;

inline void* uninitialised_block(std::size_t bytes, bool on_huge_pages) {
    void* block = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (on_huge_pages) {
        if (posix_memalign(&block, kHugePage, bytes) != 0) throw std::bad_alloc();
        madvise(block, bytes, MADV_HUGEPAGE);
        return block;
    }
#else
    (void)on_huge_pages;
#endif
    block = std::malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace tessaline

#endif
