// The bucketed strategy, for a label column with few groups in any row
// order: each row's distance to the previous row of its group is formed as
// the rows stream by and dropped into a bucket of neighbouring groups; at
// the end each bucket is put in group order, in cache, and added up. The
// per-group latest rows and counts stay in cache while the rows stream by.
// A paths object of the shared pass (shared_pass.h).
#ifndef TESSALINE_BUCKETED_PATHS_H
#define TESSALINE_BUCKETED_PATHS_H

#include "plain_arithmetic.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "labels.h"
#include "row_geometry.h"
#include "shared_pass.h"
#include "uninitialised_block.h"

namespace tessaline {

// Distances of one label column that arrive in row order, to be added up
// in group order. Groups are cut into buckets of 2^shift neighbours; each
// bucket collects its distances in arrival order, in chunks, with their
// group within the bucket, and every group counts its distances.
class DistanceBuckets {
public:
    // For `groups` groups and at most `distances` distances in all.
    DistanceBuckets(std::size_t groups, std::size_t distances)
        : shift_(bucket_shift(groups)),
          buckets_(groups == 0 ? 0 : ((groups - 1) >> shift_) + 1),
          count_(groups, 0), head_(buckets_, nullptr), tail_(buckets_, nullptr),
          fill_(buckets_, kChunk), huge_slabs_(on_huge_pages(most_chunks(distances) * sizeof(Chunk))),
          slab_chunks_(huge_slabs_ ? kHugePage / sizeof(Chunk)
                                   : std::max<std::size_t>(most_chunks(distances), 1)),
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

    // Every bucket fills all its chunks but the last, so an input needs at
    // most this many.
    std::size_t most_chunks(std::size_t distances) const { return distances / kChunk + buckets_; }

    // Chunks come from slabs: one slab for all of them, from the ordinary
    // heap, where they are few; else slabs of one huge page each, taken as
    // they fill.
    struct SlabDeleter {
        void operator()(void* slab) const { std::free(slab); }
    };
    typedef std::unique_ptr<void, SlabDeleter> Slab;

    void new_chunk(std::size_t b) {
        if (slab_fill_ == slab_chunks_) {
            slabs_.push_back(Slab(uninitialised_block(slab_chunks_ * sizeof(Chunk), huge_slabs_)));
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
    bool huge_slabs_;
    std::size_t slab_chunks_;
    std::vector<Slab> slabs_;
    std::size_t slab_fill_;
};

// The paths of one bucketed label column: every group's latest row, and
// the distances so far.
class BucketedPaths {
public:
    BucketedPaths(const double* labels, LabelRange range, std::size_t rows)
        : labels_(labels), range_(range), last_row_(range.size(), kNoRow),
          distances_(range.size(), rows) {}

    // The group of each row, kUntagged for rows outside every group.
    ROW_STEP void tag_rows(std::size_t start, std::size_t size, RowTag* tags) const {
        for (std::size_t i = 0; i < size; ++i) {
            std::uint32_t g;
            bool member = range_.group(labels_[start + i], g);
            tags[i] = member ? g : kUntagged;
        }
    }

    ROW_STEP void take_row(const Features& f, RowTag g, RowIndex r) {
        if (g == kUntagged) return;
        RowIndex previous = last_row_[g];
        last_row_[g] = r;
        if (previous != kNoRow) distances_.add(g, row_distance(f, previous, r));
    }

    double total() const { return distances_.add_up(0); }

private:
    const double* labels_;
    LabelRange range_;
    std::vector<RowIndex> last_row_;
    DistanceBuckets distances_;
};

}  // namespace tessaline

#endif
