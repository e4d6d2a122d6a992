// Label-group path length.
//
// The total must equal plain double arithmetic that adds the row distances
// label by label and, within a label, in row order. Scanning the label
// column once per label would cost k passes over the data, so the rows are
// streamed once instead: each row's distance to the previous row of its
// group is computed while the data passes by. A label column whose values
// never decrease delivers its distances in group order and is added up on
// the fly; any other column drops them into buckets of neighbouring groups,
// and each bucket is put in group order on its own, in cache, at the end.
#include "tessaline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Fused multiply-adds would round differently from the plain arithmetic that
// the result promises.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// The per-row steps must be inlined into the row loop: a call per row costs
// more than the step itself.
#if defined(__GNUC__)
#define ROW_STEP inline __attribute__((always_inline))
#else
#define ROW_STEP inline
#endif

namespace {

// Rows, groups and slots all fit: R matrices have fewer than 2^31 rows.
typedef std::uint32_t index_t;
const index_t kNone = std::numeric_limits<index_t>::max();

// Column-major feature columns; offsets are 64-bit since n * p may exceed
// 2^31.
struct Features {
    const double* data;
    std::size_t nrow;
    std::size_t ncol;

    const double* column(std::size_t c) const { return data + c * nrow; }
};

// Plain double arithmetic overflowed, underflowed or gave NaN: recompute
// scaled by the largest absolute difference to get the true distance.
double rescaled_distance(const Features& f, index_t q, index_t r, double sum_of_squares) {
    if (std::isnan(sum_of_squares)) return sum_of_squares;
    double scale = 0;
    for (std::size_t c = 0; c < f.ncol; ++c)
        scale = std::max(scale, std::fabs(f.column(c)[r] - f.column(c)[q]));
    if (scale == 0 || std::isinf(scale)) return scale;
    double scaled = 0;
    for (std::size_t c = 0; c < f.ncol; ++c) {
        double d = (f.column(c)[r] - f.column(c)[q]) / scale;
        scaled += d * d;
    }
    return scale * std::sqrt(scaled);
}

// Uninitialised memory for the chunks of distances, in slabs of one huge
// page. The C library often hands back memory that earlier calls freed;
// where it cannot, Linux faults in and zeroes one 2 MiB page instead of 512
// small ones, which costs less than the computation that fills them.
const std::size_t kSlabBytes = std::size_t(1) << 21;

struct SlabDeleter {
    void operator()(void* slab) const { std::free(slab); }
};
typedef std::unique_ptr<void, SlabDeleter> Slab;

Slab new_slab() {
    void* slab = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (posix_memalign(&slab, kSlabBytes, kSlabBytes) != 0) throw std::bad_alloc();
    madvise(slab, kSlabBytes, MADV_HUGEPAGE);
#else
    slab = std::malloc(kSlabBytes);
    if (slab == nullptr) throw std::bad_alloc();
#endif
    return Slab(slab);
}

// Distances of one label column that arrive out of group order. Groups are
// cut into buckets of 2^shift neighbours; each bucket collects its
// distances in arrival order, in chunks, with their group within the bucket,
// and every group counts its distances. Adding up then puts one bucket at a
// time into group order, in cache.
class BucketedDistances {
public:
    explicit BucketedDistances(std::size_t groups)
        : shift_(bucket_shift(groups)),
          buckets_(groups == 0 ? 0 : ((groups - 1) >> shift_) + 1),
          count_(groups, 0), head_(buckets_, nullptr), tail_(buckets_, nullptr),
          fill_(buckets_, kChunk), slab_fill_(kSlabChunks) {}

    ROW_STEP void add(index_t g, double distance) {
        std::size_t b = g >> shift_;
        if (fill_[b] == kChunk) new_chunk(b);
        Chunk* chunk = tail_[b];
        index_t i = fill_[b]++;
        chunk->distance[i] = distance;
        chunk->group[i] = static_cast<std::uint16_t>(g & ((1u << shift_) - 1));
        ++count_[g];
    }

    double add_up(double total) const {
        const std::size_t width = std::size_t(1) << shift_;
        std::vector<index_t> start(width);
        std::vector<double> ordered;
        for (std::size_t b = 0; b < buckets_; ++b) {
            if (head_[b] == nullptr) continue;
            // A counting sort of the bucket by group keeps arrival order
            // within each group.
            const index_t* count = &count_[b << shift_];
            std::size_t groups = std::min(width, count_.size() - (b << shift_));
            index_t size = 0;
            for (std::size_t g = 0; g < groups; ++g) {
                start[g] = size;
                size += count[g];
            }
            ordered.resize(size);
            for (const Chunk* chunk = head_[b]; chunk != nullptr; chunk = chunk->next) {
                index_t here = chunk == tail_[b] ? fill_[b] : index_t(kChunk);
                for (index_t i = 0; i < here; ++i) ordered[start[chunk->group[i]]++] = chunk->distance[i];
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

    static const std::size_t kSlabChunks = kSlabBytes / sizeof(Chunk);

    void new_chunk(std::size_t b) {
        if (slab_fill_ == kSlabChunks) {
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
    std::vector<index_t> count_;
    std::vector<Chunk*> head_, tail_;
    std::vector<index_t> fill_;
    std::vector<Slab> slabs_;
    std::size_t slab_fill_;
};

// The whole labels first..last of one label column, numbered from 0.
struct LabelRange {
    double first;
    double last;

    ROW_STEP index_t group(double v) const {
        if (!(v >= first && v <= last)) return kNone;
        index_t label = static_cast<index_t>(v);
        if (static_cast<double>(label) != v) return kNone;
        return label - static_cast<index_t>(first);
    }
    std::size_t size() const {
        return last < first ? 0 : static_cast<std::size_t>(last - first) + 1;
    }
};

// Groups read straight off the label column, for label ranges no larger
// than the number of rows, so below 2^31. Free of branches, so that the
// labels of a block convert side by side.
struct DirectGroups {
    const double* labels;
    LabelRange range;

    ROW_STEP index_t operator()(std::size_t r) const {
        double v = labels[r];
        bool inside = (v >= range.first) & (v <= range.last);
        std::int32_t label = static_cast<std::int32_t>(inside ? v : range.first);
        bool whole = static_cast<double>(label) == v;
        return (inside & whole) ? static_cast<index_t>(label) - first_label() : kNone;
    }
    index_t first_label() const { return static_cast<index_t>(range.first); }
    std::size_t size() const { return range.size(); }
};

// Groups numbered by rank among the labels that occur: for label ranges
// that are large against the number of rows, so memory stays O(n).
class RankedGroups {
public:
    RankedGroups(const double* labels, std::size_t n, LabelRange range) : rank_(n) {
        std::vector<index_t> present;
        for (std::size_t r = 0; r < n; ++r) {
            rank_[r] = range.group(labels[r]);
            if (rank_[r] != kNone) present.push_back(rank_[r]);
        }
        std::sort(present.begin(), present.end());
        present.erase(std::unique(present.begin(), present.end()), present.end());
        for (index_t& g : rank_)
            if (g != kNone)
                g = static_cast<index_t>(
                    std::lower_bound(present.begin(), present.end(), g) - present.begin());
        size_ = present.size();
    }
    ROW_STEP index_t operator()(std::size_t r) const { return rank_[r]; }
    std::size_t size() const { return size_; }

private:
    std::vector<index_t> rank_;
    std::size_t size_;
};

// The paths of one label column: every group's latest row, and the
// distances in group order. An ordered column's distances arrive in group
// order and go straight to a running total that the row loop keeps.
class GroupPaths {
public:
    GroupPaths(std::size_t groups, bool ordered)
        : last_row_(groups, kNone), ordered_(ordered), unordered_(ordered ? 0 : groups) {}

    // Enters row r of group g; returns the group's previous row, or kNone.
    ROW_STEP index_t enter(index_t g, index_t r) {
        if (g == kNone) return kNone;
        index_t previous = last_row_[g];
        last_row_[g] = r;
        return previous;
    }

    ROW_STEP void add(index_t g, double distance, double& running) {
        if (ordered_)
            running += distance;
        else
            unordered_.add(g, distance);
    }

    double total(double running) const { return ordered_ ? running : unordered_.add_up(0); }

private:
    std::vector<index_t> last_row_;
    bool ordered_;
    BucketedDistances unordered_;
};

ROW_STEP double row_distance(const Features& f, index_t q, index_t r) {
    if (f.ncol == 1) {
        double d = f.data[r] - f.data[q];
        double s = d * d;
        if (s >= DBL_MIN && s <= DBL_MAX) return std::fabs(d);
        return rescaled_distance(f, q, r, s);
    }
    double s = 0;
    for (std::size_t c = 0; c < f.ncol; ++c) {
        double d = f.column(c)[r] - f.column(c)[q];
        s += d * d;
    }
    if (s >= DBL_MIN && s <= DBL_MAX) return std::sqrt(s);
    return rescaled_distance(f, q, r, s);
}

ROW_STEP void visit(const Features& f, index_t g, index_t r, GroupPaths& paths, double& running) {
    index_t previous = paths.enter(g, r);
    if (previous != kNone) paths.add(g, row_distance(f, previous, r), running);
}

// The groups of a block of rows, found before the rows are visited: the
// conversions of neighbouring labels then overlap instead of each waiting
// on the branches of the last.
template <class Groups>
ROW_STEP void block_groups(const Groups& groups, std::size_t start, std::size_t size,
                           index_t* out) {
    for (std::size_t i = 0; i < size; ++i) out[i] = groups(start + i);
}

template <class Groups>
double path_length(const Features& f, const Groups& first_groups, bool first_ordered,
                   const Groups& second_groups, bool second_ordered) {
    GroupPaths first(first_groups.size(), first_ordered);
    GroupPaths second(second_groups.size(), second_ordered);
    double running_first = 0, running_second = 0;
    const std::size_t kBlock = 256;
    index_t g1[kBlock], g2[kBlock];
    for (std::size_t start = 0; start < f.nrow; start += kBlock) {
        std::size_t size = std::min(kBlock, f.nrow - start);
        block_groups(first_groups, start, size, g1);
        block_groups(second_groups, start, size, g2);
        for (std::size_t i = 0; i < size; ++i) {
            index_t r = static_cast<index_t>(start + i);
            visit(f, g1[i], r, first, running_first);
            visit(f, g2[i], r, second, running_second);
        }
    }
    return first.total(running_first) + second.total(running_second);
}

// One pass over both label columns: the largest second label (a NaN or NA
// ends the pass and is the result), and whether each column never
// decreases, so that its groups come one after the other.
struct LabelScan {
    double largest;
    bool first_ordered;
    bool second_ordered;
};

LabelScan scan_labels(const double* first, const double* second, std::size_t n) {
    LabelScan scan = {second[0], true, true};
    for (std::size_t r = 0; r < n; ++r) {
        double v = second[r];
        if (std::isnan(v)) {
            scan.largest = v;
            return scan;
        }
        if (v > scan.largest) scan.largest = v;
        if (r > 0) {
            scan.first_ordered &= first[r] >= first[r - 1];
            scan.second_ordered &= v >= second[r - 1];
        }
    }
    return scan;
}

// The label count: the whole part of the largest second label. A NaN,
// infinite or negative largest label examines nothing.
std::uint32_t label_count(double largest) {
    if (std::isnan(largest) || std::isinf(largest) || largest < 1) return 0;
    if (largest >= 4294967296.0)
        throw std::invalid_argument(tfm::format(
            "the largest second label is %.15g; labels must lie below 4294967296 (2^32).",
            largest));
    return static_cast<std::uint32_t>(largest);
}

}  // namespace

double cmasum(Rcpp::NumericMatrix x) {
    int ncol = x.ncol();
    check_label_columns(ncol);
    std::size_t n = static_cast<std::size_t>(x.nrow());
    if (n == 0) return 0;

    std::size_t nfeat = static_cast<std::size_t>(ncol) - 2;
    const double* first_labels = x.begin() + nfeat * n;
    const double* second_labels = first_labels + n;
    LabelScan scan = scan_labels(first_labels, second_labels, n);
    std::uint32_t k = label_count(scan.largest);
    if (k < 3 || nfeat == 0) return 0;

    Features f = {x.begin(), n, nfeat};
    LabelRange first_range = {1.0, static_cast<double>(k - 2)};
    LabelRange second_range = {3.0, static_cast<double>(k)};
    double total;
    if (k <= n) {
        total = path_length(f, DirectGroups{first_labels, first_range}, scan.first_ordered,
                            DirectGroups{second_labels, second_range}, scan.second_ordered);
    } else {
        total = path_length(f, RankedGroups(first_labels, n, first_range), scan.first_ordered,
                            RankedGroups(second_labels, n, second_range), scan.second_ordered);
    }
    // A NaN from an NA feature would still carry R's NA payload.
    return std::isnan(total) ? std::numeric_limits<double>::quiet_NaN() : total;
}
