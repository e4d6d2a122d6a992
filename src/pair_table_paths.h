// The pair-table strategy, for a matrix with one feature column whose rows
// list every pair (i, j), 1 <= i < j <= k, of k items in row order, as the
// scan of the labels finds them: where each group's rows lie is known
// beforehand, and no label is read again. Group i of the first label column
// is the run of rows (i, i + 1), ..., (i, k). Group j of the second label
// column holds the rows (1, j), (2, j), ..., (j - 1, j), one in each run of
// the first column, at places known beforehand. A block of neighbouring
// groups is taken at a time: run by run, each row of the block's stretch of
// the run is measured against the same group's row in the run before, which
// was read just before, so every row comes from memory once, and no memory
// beyond the block's distances is needed. Those wait in cache to be added
// up group by group.
#ifndef TESSALINE_PAIR_TABLE_PATHS_H
#define TESSALINE_PAIR_TABLE_PATHS_H

#include "plain_arithmetic.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "row_geometry.h"

namespace tessaline {

// The distances of a block stay within this size.
const std::size_t kPairTableBlockBytes = std::size_t(512) << 10;

// Runs ahead whose stretch of the block is asked for ahead of its use.
const std::size_t kPairTableRunsAhead = 4;

// Row (i, j) of the table of all pairs of k items, counted from 0.
inline std::size_t pair_row(std::size_t k, std::size_t i, std::size_t j) {
    return (i - 1) * (2 * k - i) / 2 + (j - i - 1);
}

// The total of the first label column, examined for the labels 1..k-2:
// the distances within each run, in row order.
inline double pair_table_first_total(const Features& f, std::uint32_t k) {
    const std::size_t items = k;
    double total = 0;
    for (std::size_t i = 1; i + 2 <= items; ++i) {
        const RowIndex end = static_cast<RowIndex>(pair_row(items, i + 1, i + 2));
        for (RowIndex r = static_cast<RowIndex>(pair_row(items, i, i + 1)) + 1; r < end; ++r) {
            total += row_distance(f, r - 1, r);
        }
    }
    return total;
}

// The total of the second label column, examined for the labels 3..k.
inline double pair_table_second_total(const Features& f, std::uint32_t k) {
    const std::size_t items = k;
    // Groups a block: as many as fit, and no more than there are.
    const std::size_t width = std::min<std::size_t>(
        items - 2, std::max<std::size_t>(1, kPairTableBlockBytes / (sizeof(double) * items)));
    // block[i * width + (j - j0)]: the distance of group j in run i.
    std::vector<double> block(items * width);
    double total = 0;
    for (std::size_t j0 = 3; j0 <= items; j0 += width) {
        const std::size_t j1 = std::min(items, j0 + width - 1);
        for (std::size_t i = 2; i < j1; ++i) {
            const std::size_t from = std::max(j0, i + 1);
            std::size_t ahead = i + kPairTableRunsAhead;
            if (ahead < j1) {
                prefetch_row(f, static_cast<RowIndex>(pair_row(items, ahead, std::max(j0, ahead + 1))));
                prefetch_row(f, static_cast<RowIndex>(pair_row(items, ahead, j1)));
            }
            RowIndex before = static_cast<RowIndex>(pair_row(items, i - 1, from));
            RowIndex here = static_cast<RowIndex>(pair_row(items, i, from));
            double* distances = &block[i * width + (from - j0)];
            for (std::size_t j = from; j <= j1; ++j, ++before, ++here)
                *distances++ = row_distance(f, before, here);
        }
        for (std::size_t j = j0; j <= j1; ++j)
            for (std::size_t i = 2; i < j; ++i) total += block[i * width + (j - j0)];
    }
    return total;
}

}  // namespace tessaline

#endif
