// One pass over the rows, in row order, a block at a time, that feeds the
// label columns whose paths are added up as the rows stream by: the
// streamed (streamed_paths.h) and the counted (counted_paths.h). With both
// columns in it, each row's features are read once for both.
//
// A paths object of one label column, the contract they share:
//   void tag_rows(std::size_t start, std::size_t size, RowTag* tags) const
//     what take_row() needs to know of each of the rows start ..
//     start + size - 1, or kUntagged for a row that adds nothing. Done for a
//     block of rows at once, so that the conversions of neighbouring labels
//     overlap instead of each waiting on the branches of the last;
//   RowTaker row_taker(), void rows_taken(const RowTaker& taker)
//     a small copy of what the row loop needs, which takes the rows of a
//     block, and then gives back what it changed: a local of the loop,
//     held in registers, where the paths object's members would be read
//     again from memory after any streaming store (stream_line());
//   void RowTaker::take_row(const Features& f, RowTag tag, RowIndex r)
//     takes row r into its path, the rows coming in row order;
//   double total(Interrupts& interrupts)
//     the column's total, after the last row: its distances added in label
//     order and, within a label, in row order.
#ifndef TESSALINE_SHARED_PASS_H
#define TESSALINE_SHARED_PASS_H

#include "plain_arithmetic.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "interrupts.h"
#include "row_geometry.h"
#include "row_step.h"

namespace tessaline {

typedef std::uint32_t RowTag;
const RowTag kUntagged = std::numeric_limits<RowTag>::max();

// Rows a block; the tags of a block stay in L1.
const std::size_t kSharedPassBlock = 256;

// With several feature columns the rows stream in from as many places, more
// than the hardware follows: the pass asks for the coming rows' cache lines
// this many rows ahead, one line of each column per 8 rows.
const std::size_t kSharedPassLinesAhead = 64;

ROW_STEP void prefetch_coming_rows(const Features& f, RowIndex r) {
    if (f.ncol > 1 && (r & 7) == 0 && r + kSharedPassLinesAhead < f.nrow)
        prefetch_row(f, static_cast<RowIndex>(r + kSharedPassLinesAhead));
}

// The features come by value, a local held in registers too.
template <class Paths>
void shared_pass(const Features f, Paths& paths, Interrupts& interrupts) {
    RowTag tags[kSharedPassBlock];
    for (std::size_t start = 0; start < f.nrow; start += kSharedPassBlock) {
        std::size_t size = std::min(kSharedPassBlock, f.nrow - start);
        paths.tag_rows(start, size, tags);
        typename Paths::RowTaker taker = paths.row_taker();
        for (std::size_t i = 0; i < size; ++i) {
            RowIndex r = static_cast<RowIndex>(start + i);
            prefetch_coming_rows(f, r);
            taker.take_row(f, tags[i], r);
        }
        paths.rows_taken(taker);
        interrupts.done(size, f.ncol + 1);
    }
}

template <class FirstPaths, class SecondPaths>
void shared_pass(const Features f, FirstPaths& first, SecondPaths& second, Interrupts& interrupts) {
    RowTag first_tags[kSharedPassBlock], second_tags[kSharedPassBlock];
    for (std::size_t start = 0; start < f.nrow; start += kSharedPassBlock) {
        std::size_t size = std::min(kSharedPassBlock, f.nrow - start);
        first.tag_rows(start, size, first_tags);
        second.tag_rows(start, size, second_tags);
        typename FirstPaths::RowTaker first_taker = first.row_taker();
        typename SecondPaths::RowTaker second_taker = second.row_taker();
        for (std::size_t i = 0; i < size; ++i) {
            RowIndex r = static_cast<RowIndex>(start + i);
            prefetch_coming_rows(f, r);
            first_taker.take_row(f, first_tags[i], r);
            second_taker.take_row(f, second_tags[i], r);
        }
        first.rows_taken(first_taker);
        second.rows_taken(second_taker);
        interrupts.done(size, f.ncol + 2);
    }
}

}  // namespace tessaline

#endif
