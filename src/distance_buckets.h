// Distances of one label column that arrive in row order, to be added up
// in group order. Groups are cut into buckets of 2^shift neighbours; each
// bucket collects its distances in arrival order, in chunks, with their
// group within the bucket, and every group counts its distances. Adding up
// then puts one bucket at a time into group order, in cache. Suits label
// columns with few groups: the per-group counts and the bucket ends stay in
// cache while the rows stream by.
#ifndef TESSALINE_DISTANCE_BUCKETS_H
#define TESSALINE_DISTANCE_BUCKETS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "row_step.h"
#include "uninitialised_block.h"

namespace tessaline {

class DistanceBuckets {
public:
    // For `groups` groups and at most `distances` distances in all.
    DistanceBuckets(std::size_t groups, std::size_t distances)
        : shift_(bucket_shift(groups)),
          buckets_(groups == 0 ? 0 : ((groups - 1) >> shift_) + 1),
          count_(groups, 0), head_(buckets_, nullptr), tail_(buckets_, nullptr),
          fill_(buckets_, kChunk), slab_chunks_(slab_chunks(distances, buckets_)),
          slab_fill_(slab_chunks_) {}

    ROW_STEP void add(std::uint32_t g, double distance) {
        std::size_t b = g >> shift_;
        if (fill_[b] == kChunk) new_chunk(b);
        Chunk* chunk = tail_[b];
        std::uint32_t i = fill_[b]++;
        chunk->distance[i] = distance;
        chunk->group[i] = static_cast<std::uint16_t>(g & ((1u << shift_) - 1));
        ++count_[g];
    }

    // `total` plus every distance, in group order and, within a group, in
    // arrival order.
    double add_up(double total) const {
        const std::size_t width = std::size_t(1) << shift_;
        std::vector<std::uint32_t> start(width);
        std::vector<double> ordered;
        for (std::size_t b = 0; b < buckets_; ++b) {
            if (head_[b] == nullptr) continue;
            // A counting sort of the bucket by group keeps arrival order
            // within each group.
            const std::uint32_t* count = &count_[b << shift_];
            std::size_t groups = std::min(width, count_.size() - (b << shift_));
            std::uint32_t size = 0;
            for (std::size_t g = 0; g < groups; ++g) {
                start[g] = size;
                size += count[g];
            }
            ordered.resize(size);
            for (const Chunk* chunk = head_[b]; chunk != nullptr; chunk = chunk->next) {
                std::uint32_t here = chunk == tail_[b] ? fill_[b] : std::uint32_t(kChunk);
                for (std::uint32_t i = 0; i < here; ++i)
                    ordered[start[chunk->group[i]]++] = chunk->distance[i];
            }
            for (double d : ordered) total += d;
        }
        return total;
    }

private:
    enum { kChunk = 256 };
    struct Chunk {
        double distance[kChunk];
        std::uint16_t group[kChunk];
        Chunk* next;
    };

    // At most 2^16 groups to a bucket, so a group within it fits 16 bits;
    // few enough buckets otherwise that filling them stays in cache.
    static unsigned bucket_shift(std::size_t groups) {
        unsigned bits = 0;
        while (bits < 32 && (std::size_t(1) << bits) < groups) ++bits;
        return std::min(16u, std::max(6u, bits > 8 ? bits - 8 : 0u));
    }

    // Chunks come from slabs. Every bucket fills all its chunks but the
    // last, so an input needs at most distances / kChunk + buckets of them:
    // one slab of that size, from the ordinary heap, where that is small;
    // else slabs of one huge page each.
    static const std::size_t kOneSlabUpTo = std::size_t(4) << 20;
    static const std::size_t kHugeSlabChunks = kHugePage / sizeof(Chunk);

    static std::size_t slab_chunks(std::size_t distances, std::size_t buckets) {
        std::size_t needed = distances / kChunk + buckets;
        if (needed * sizeof(Chunk) <= kOneSlabUpTo) return std::max<std::size_t>(needed, 1);
        return kHugeSlabChunks;
    }

    struct SlabDeleter {
        void operator()(void* slab) const { std::free(slab); }
    };
    typedef std::unique_ptr<void, SlabDeleter> Slab;

    Slab new_slab() const {
        if (slab_chunks_ == kHugeSlabChunks) return Slab(uninitialised_block(kHugePage, true));
        return Slab(uninitialised_block(slab_chunks_ * sizeof(Chunk), false));
    }

    void new_chunk(std::size_t b) {
        if (slab_fill_ == slab_chunks_) {
            slabs_.push_back(new_slab());
            slab_fill_ = 0;
        }
        Chunk* chunk = static_cast<Chunk*>(slabs_.back().get()) + slab_fill_++;
        chunk->next = nullptr;
        if (tail_[b] == nullptr)
            head_[b] = chunk;
        else
            tail_[b]->next = chunk;
        tail_[b] = chunk;
        fill_[b] = 0;
    }

    unsigned shift_;
    std::size_t buckets_;
    std::vector<std::uint32_t> count_;
    std::vector<Chunk*> head_, tail_;
    std::vector<std::uint32_t> fill_;
    std::size_t slab_chunks_;
    std::vector<Slab> slabs_;
    std::size_t slab_fill_;
};

}  // namespace tessaline

#endif
