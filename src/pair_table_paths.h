// The pair-table strategy, for a matrix whose rows list every pair (i, j),
// 1 <= i < j <= k, of k items in row order, as the scan of the labels finds
// them: where each group's rows lie is known beforehand, and no label is
// read again. Run i of the table holds the rows (i, i + 1), ..., (i, k).
// Group i of the first label column is that run, so its distances come in
// the order they are added in. Group j of the second label column holds
// (1, j), (2, j), ..., (j - 1, j), one row in each run, row (i, j) lying
// k - i rows after (i - 1, j), in the run just read and still in cache.
// One pass over the runs measures each row against both. The distances of
// the second column go to their place in group order, through a line of
// eight staged in cache for each group: run i fills place i - 2 of every
// group's line, so that every eighth run fills them all, and they are then
// written out whole (stream_line()). Group j is complete once the first
// row of run j - 1 is measured, and is added up during that run: its
// additions and those of the run's own distances are two chains, each
// waiting on its own last sum, and in one loop they run side by side.
#ifndef TESSALINE_PAIR_TABLE_PATHS_H
#define TESSALINE_PAIR_TABLE_PATHS_H

#include "plain_arithmetic.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "interrupts.h"
#include "plan.h"
#include "row_geometry.h"
#include "working_memory.h"

namespace tessaline {

// Places of the distances of a group, a line of their own for each group.
inline std::size_t whole_lines(std::size_t places) {
    return (places + kLineDoubles - 1) / kLineDoubles * kLineDoubles;
}

// The distances of a pair table's second column: group j >= 3 takes j - 2
// places, from a line of its own.
inline std::size_t pair_table_places(std::uint32_t k) {
    std::size_t places = 0;
    for (std::size_t j = 3; j <= k; ++j) places += whole_lines(j - 2);
    return places;
}

// The totals of both label columns of a pair table of k >= 3 items. A run
// is taken a block of rows at a time: the distances of the block are
// formed first, side by side, then placed and added.
inline void pair_table_totals(const Features& f, std::uint32_t k, Workspace& workspace,
                              Interrupts& interrupts, double (&totals)[2]) {
    const std::size_t items = k;
    Buffer<double> places_buffer, lines_buffer;
    double* places = workspace.room(places_buffer, pair_table_places(k));
    // The line of group j starts at lines + (j - 3) * kLineDoubles.
    double* lines = workspace.room(lines_buffer, (items - 2) * kLineDoubles);
    double within[kDistanceBlock], across[kDistanceBlock];
    double first = 0, second = 0;
    std::size_t run_start = 0;
    // Where the places of group i + 1 start.
    std::size_t group_start = 0;
    for (std::size_t i = 1; i < items; ++i) {
        const std::size_t run = items - i;
        const std::size_t slot = (i + kLineDoubles - 2) % kLineDoubles;
        // Group i + 1's distances still to add, i - 1 in all.
        const double* group = places + group_start;
        std::size_t group_left = i - 1;
        for (std::size_t from = 0; from < run; from += kDistanceBlock) {
            const std::size_t size = std::min(kDistanceBlock, run - from);
            const std::size_t r = run_start + from;
            // The first row of the run has no row before it in its group.
            const std::size_t skip = from == 0 ? 1 : 0;
            block_distances(f, r + skip - 1, r + skip, size - skip, within + skip);
            std::size_t t = skip;
            if (i >= 2) {
                block_distances(f, r - run, r, size, across);
                double* line = lines + (i - 2 + from) * kLineDoubles;
                if (from == 0) {
                    // The last distance of group i + 1: its line joins the
                    // places written out before it.
                    line[slot] = across[0];
                    std::memcpy(places + group_start + (i - 2 - slot), line, kLineBytes);
                }
                const std::size_t both = std::min(size, skip + group_left);
                for (; t < both; ++t) {
                    line[t * kLineDoubles + slot] = across[t];
                    first += within[t];
                    second += *group++;
                }
                group_left -= both - skip;
                for (; t < size; ++t) {
                    line[t * kLineDoubles + slot] = across[t];
                    first += within[t];
                }
            }
            for (; t < size; ++t) first += within[t];
        }
        for (; group_left > 0; --group_left) second += *group++;
        if (i >= 2) {
            group_start += whole_lines(i - 1);
            // Every line is full: out they go, group i + 2 first.
            if (slot == kLineDoubles - 1) {
                std::size_t at = group_start + (i - 2 - slot);
                for (std::size_t j = i + 2; j <= items; ++j) {
                    stream_line(lines + (j - 3) * kLineDoubles, places + at);
                    at += whole_lines(j - 2);
                }
                end_streaming();
            }
        }
        interrupts.done(run, 2 * f.ncol);
        run_start += run;
    }
    totals[0] = first;
    totals[1] = second;
}

}  // namespace tessaline

#endif
