// The counted strategy, for a label column with few groups, in any row
// order. Counting each group's rows first gives every group its stretch of
// one array, the groups in label order. As the rows stream by, each row's
// distance to the previous row of its group goes straight to its place in
// that stretch, and the total is one pass along the array. Where every
// group's latest row of features fits in cache, a copy of it is kept, so
// that the previous row is never read from the matrix at random. A paths
// object of the shared pass (shared_pass.h).
#ifndef TESSALINE_COUNTED_PATHS_H
#define TESSALINE_COUNTED_PATHS_H

#include "plain_arithmetic.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "labels.h"
#include "row_geometry.h"
#include "shared_pass.h"
#include "uninitialised_block.h"

namespace tessaline {

// The latest rows of all groups are kept as copies up to this size, and
// with up to this many feature columns: with more, copying a row costs more
// than reading it from the matrix, which caches hold where the rows are in
// order.
const std::size_t kMostCopiedRowBytes = std::size_t(512) << 10;
const std::size_t kMostCopiedFeatures = 16;

class CountedPaths {
public:
    CountedPaths(const double* labels, LabelRange range, const Features& f)
        : labels_(labels), range_(range), ncol_(f.ncol), start_(range.size() + 1),
          copies_(f.ncol <= kMostCopiedFeatures &&
                  range.size() * f.ncol * sizeof(double) <= kMostCopiedRowBytes),
          latest_values_(copies_ ? range.size() * f.ncol : 0, 0.0),
          latest_row_(copies_ ? 0 : range.size(), 0), distances_(count_rows(f.nrow)) {}

    // The group of each row, kUntagged for rows outside every group.
    ROW_STEP void tag_rows(std::size_t start, std::size_t size, RowTag* tags) const {
        for (std::size_t i = 0; i < size; ++i) {
            std::uint32_t g;
            bool member = range_.group(labels_[start + i], g);
            tags[i] = member ? g : kUntagged;
        }
    }

    // The first row of a group is measured against a row of zeros (or row 0,
    // without copies), into the first place of its stretch, which the total
    // passes over.
    ROW_STEP void take_row(const Features& f, RowTag g, RowIndex r) {
        if (g == kUntagged) return;
        RowValues row = matrix_row(f, r);
        double d;
        if (copies_) {
            double* latest = &latest_values_[g * ncol_];
            RowValues previous = {latest, 1};
            d = distance(previous, row, ncol_);
            for (std::size_t c = 0; c < ncol_; ++c) latest[c] = row[c];
        } else {
            d = distance(matrix_row(f, latest_row_[g]), row, ncol_);
            latest_row_[g] = r;
        }
        std::uint32_t at = next_[g]++;
        double* line = &staged_[g * kLine];
        line[at % kLine] = d;
        if (at % kLine == kLine - 1) write_line(line, &distances_[at - (kLine - 1)]);
    }

    // Writes out what is staged, the start of each group's last line;
    // called once, after the last row.
    void finish() {
        for (std::size_t g = 0; g + 1 < start_.size(); ++g) {
            std::uint32_t at = next_[g];
            std::uint32_t from = at - at % kLine;
            for (std::uint32_t i = from; i < at; ++i) distances_[i] = staged_[g * kLine + i % kLine];
        }
#if defined(__SSE2__)
        _mm_sfence();
#endif
    }

    double total() {
        finish();
        double total = 0;
        for (std::size_t g = 0; g + 1 < start_.size(); ++g)
            for (std::uint32_t i = start_[g] + 1; i < end_[g]; ++i) total += distances_[i];
        return total;
    }

private:
    enum { kLine = 8 };

    // A full line of distances, written past the caches.
    static void write_line(const double* from, double* to) {
#if defined(__SSE2__)
        for (int i = 0; i < kLine; i += 2) _mm_stream_pd(to + i, _mm_load_pd(from + i));
#else
        std::memcpy(to, from, kLine * sizeof(double));
#endif
    }

    // Sets the stretches of the groups, each starting on a line of its own,
    // and returns their total length.
    std::size_t count_rows(std::size_t rows) {
        const std::size_t groups = start_.size() - 1;
        std::vector<std::uint32_t> count(groups + 1, 0);
        for (std::size_t r = 0; r < rows; ++r) {
            std::uint32_t g;
            bool member = range_.group(labels_[r], g);
            ++count[member ? g : groups];
        }
        std::uint32_t at = 0;
        end_.resize(groups);
        for (std::size_t g = 0; g < groups; ++g) {
            start_[g] = at;
            end_[g] = at + count[g];
            at = (end_[g] + kLine - 1) / kLine * kLine;
        }
        start_[groups] = at;
        next_.assign(start_.begin(), start_.end() - 1);
        staged_ = std::vector<double>(groups * kLine + kLine);
        return at;
    }

    const double* labels_;
    LabelRange range_;
    std::size_t ncol_;
    std::vector<std::uint32_t> start_;
    std::vector<std::uint32_t> end_;
    std::vector<std::uint32_t> next_;
    std::vector<double> staged_;
    bool copies_;
    std::vector<double> latest_values_;
    std::vector<RowIndex> latest_row_;
    Buffer<double> distances_;
};

}  // namespace tessaline

#endif
