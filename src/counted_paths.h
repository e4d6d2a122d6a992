// The counted strategy, for a label column with few groups, in any row
// order: a counting pass first, then count, place and add
// (count_place_add.h) as the rows stream by in the shared pass, each
// distance going to its place through its group's stage of one or two
// cache lines. The counting pass leaves each row's group behind as a
// 2-byte code, which the shared pass reads in place of the label: 2 bytes
// a row from memory rather than 8, and no second conversion (shuffled
// pair tables, side by side: 10 to 20 % faster with one to five feature
// columns).
// Where they fit, copies of the latest rows are kept, so that the row
// before is never read from the matrix at random; where they do not, two
// counted columns read the rows before a feature column at a time
// (before_rows_pass()). The codes and the
// distances go to buffers of the caller's, which two columns added up one
// after the other share. A paths object of the shared pass
// (shared_pass.h).
#ifndef TESSALINE_COUNTED_PATHS_H
#define TESSALINE_COUNTED_PATHS_H

#include "plain_arithmetic.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "count_place_add.h"
#include "interrupts.h"
#include "labels.h"
#include "plan.h"
#include "row_geometry.h"
#include "row_step.h"
#include "shared_pass.h"
#include "working_memory.h"

namespace tessaline {

// Counts each of rows 0 .. rows - 1 on the counter of its group, or on
// count[outside] where its label is none of the range's (for_each_row()),
// calls code(r, g) once for each row r with its group or kUncoded, and
// returns the sum from +0 of `pending`, a column's distances added up in
// the counting loop, where their chain of additions, each waiting on the
// last, costs little beside the conversions. `outside` must lie above
// every group of the range, and `count` hold outside + 1 counters: a row
// counted on count[outside] is coded kUncoded. (Side by side, against a
// branch on each row's membership and every row's code written as
// kUncoded first: shuffled pair tables 11 % faster with one feature
// column, 9 % with two and three, 6 % with five, 5 % with ten; edge lists
// of 4e6 rows over 3000 items 11 % with one.)
template <class Code>
double count_rows(const double* labels, LabelRange range, std::size_t rows, std::uint32_t* count,
                  std::uint32_t outside, Interrupts& interrupts, PendingDistances pending, Code code) {
    double total = 0.0;
    const auto count_row = [&](std::size_t r, std::uint32_t g) {
        ++count[g];
        code(r, g == outside ? std::uint32_t(kUncoded) : g);
    };
    const auto add = [&](std::size_t r) { total += pending.at[r]; };
    in_stretches(std::max(rows, pending.size), 2, interrupts, [&](std::size_t from, std::size_t to) {
        const std::size_t counted_to = std::min(to, rows), added_to = std::min(to, pending.size);
        const std::size_t both_to = std::max(from, std::min(counted_to, added_to));
        for_each_row(range, labels, from, both_to, outside, count_row, add);
        for_each_row(range, labels, both_to, counted_to, outside, count_row, [](std::size_t) {});
        for (std::size_t r = both_to; r < added_to; ++r) total += pending.at[r];
    });
    return total;
}

// count_rows() without codes, for a bucket of a partition taken in row
// order, and with them, for a counted column. Outside the paths, which
// are compiled for every way of keeping the latest rows and every count
// of feature columns copied, so that each is compiled once.
inline OUT_OF_LINE double count_group_rows(const double* labels, LabelRange range, std::size_t rows,
                                           std::uint32_t* count, std::uint32_t outside, Interrupts& interrupts,
                                           PendingDistances pending) {
    return count_rows(labels, range, rows, count, outside, interrupts, pending,
                      [](std::size_t, std::uint32_t) {});
}

inline OUT_OF_LINE double count_and_code_rows(const double* labels, LabelRange range, std::size_t rows,
                                              std::uint32_t* count, std::uint32_t outside, GroupCode* codes,
                                              Interrupts& interrupts, PendingDistances pending) {
    return count_rows(labels, range, rows, count, outside, interrupts, pending,
                      [codes](std::size_t r, std::uint32_t g) { codes[r] = static_cast<GroupCode>(g); });
}

// The tags of `size` rows from their codes: a code widened, kUncoded
// becoming kUntagged. Out of line, as tag_members().
inline OUT_OF_LINE void tag_coded_rows(const GroupCode* codes, std::size_t size, RowTag* tags) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= size; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i));
        // SSE2 has no widening with sign (SSE4.1's pmovsxwd): each code
        // goes to the high half of a 32-bit lane and is shifted down.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(tags + i), _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(tags + i + 4), _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
    }
#endif
    for (; i < size; ++i) tags[i] = codes[i] == kUncoded ? kUntagged : codes[i];
}

// The group of each of the rows start .. start + size - 1 whose label is
// one of `range`'s, kUntagged for the others; two at a time where SSE2 has
// them (LabelPairs). Called once a block of rows, out of line, so that it
// is compiled once, not in every pass of every width.
inline OUT_OF_LINE void tag_members(const LabelRange& range, const double* labels, std::size_t start,
                                    std::size_t size, RowTag* tags) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const LabelPairs pairs(range);
    const __m128i untagged = _mm_set1_epi32(-1);
    for (; i + 2 <= size; i += 2) {
        __m128i groups, members;
        pairs.convert(labels + start + i, groups, members);
        // A member's group, or all ones: kUntagged.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(tags + i),
                         _mm_or_si128(groups, _mm_andnot_si128(members, untagged)));
    }
#endif
    for (; i < size; ++i) {
        std::uint32_t g;
        bool member = range.group(labels[start + i], g);
        tags[i] = member ? g : kUntagged;
    }
}

// What takes the rows of counted paths in the shared pass: a copy of the
// count, place and add's Taker; an untagged row adds nothing.
template <class Taker>
class CountedRowTaker {
public:
    explicit CountedRowTaker(const Taker& taker) : taker_(taker) {}
    ROW_STEP void take_row(const Features& f, RowTag g, RowIndex r) {
        if (g != kUntagged) taker_.take(f, g, matrix_row(f, r), r);
    }
    // take_row() in two steps (CountPlaceAdd's Taker::follow() and
    // place()). An untagged row places nothing, and is measured against
    // the row before it, whose distance is dropped: against itself, its
    // sum of squares of 0 would send every root of its block to be
    // recomputed (roots_of_sums_of_squares()).
    ROW_STEP RowIndex follow(RowTag g, RowIndex r) {
        return g != kUntagged ? taker_.follow(g, r) : r - (r > 0);
    }
    ROW_STEP void place(RowTag g, double d) {
        if (g != kUntagged) taker_.place(g, d);
    }

private:
    Taker taker_;
};

template <class Latest>
class CountedPaths {
    typedef CountPlaceAdd<Latest, StagedPlaces<counted_stage_lines(Latest::kCopies)> > Paths;

public:
    // `argument` builds the latest rows: the number of feature columns for
    // copies, the features for numbers.
    template <class LatestArgument>
    CountedPaths(const double* labels, LabelRange range, std::size_t groups,
                 const LatestArgument& argument, Buffer<GroupCode>& codes, Buffer<double>& distances,
                 Workspace& workspace)
        : labels_(labels), range_(range), paths_(groups, argument, workspace), codes_(codes),
          distances_(distances) {
        paths_.reset(groups);
    }

    // Counts and codes the rows of each group, then makes room for their
    // distances in the buffer; before the shared pass. Returns the sum
    // from +0 of `pending` (count_rows()).
    double count(std::size_t rows, Interrupts& interrupts, Workspace& workspace,
                 PendingDistances pending = PendingDistances()) {
        const double total = count_and_code_rows(labels_, range_, rows, paths_.counts(), paths_.outside(),
                                                 workspace.room(codes_, rows), interrupts, pending);
        const std::size_t places = paths_.end_counting();
        paths_.start(workspace.room(distances_, places));
        return total;
    }

    // After the shared pass, the distances to add up for the total.
    PendingDistances pending() { return PendingDistances(paths_.ready(), paths_.places()); }

    // The group of each row, kUntagged for rows outside every group.
    ROW_STEP void tag_rows(std::size_t start, std::size_t size, RowTag* tags) const {
        tag_coded_rows(codes_.get() + start, size, tags);
    }

    typedef CountedRowTaker<typename Paths::Taker> RowTaker;
    RowTaker row_taker() { return RowTaker(paths_.taker()); }
    void rows_taken(const RowTaker& /* taker */) {}

    double total(Interrupts& interrupts) { return paths_.add(0.0, interrupts); }

private:
    const double* labels_;
    LabelRange range_;
    Paths paths_;
    Buffer<GroupCode>& codes_;
    Buffer<double>& distances_;
};

// Two counted columns whose latest rows are numbers, fed as shared_pass()
// feeds them, a block of rows at a time: first each row's rows before it
// in both columns, then the block's distances measured a feature column
// at a time (distances_from_before()), then placed. Read one row after
// another, each row before is a line of every feature column, each on a
// page of its own; a column at a time, those reads stay within one
// column, mostly near the rows just read and in the caches.
inline void before_rows_pass(const Features f, CountedPaths<NumberedLatestRows>& first,
                             CountedPaths<NumberedLatestRows>& second, Workspace& workspace,
                             Interrupts& interrupts) {
    // Room for a block of each, sized to the rows; each array of doubles
    // on 16 bytes, as the roots taken two at a time need.
    const std::size_t block = std::min(kBeforeBlock, f.nrow), stride = block + block % 2;
    Buffer<RowTag> tag_buffer;
    Buffer<RowIndex> before_buffer;
    Buffer<double> value_buffer;
    RowTag* const tags[2] = {workspace.room(tag_buffer, 2 * block), tag_buffer.get() + block};
    RowIndex* const rows_before[2] = {workspace.room(before_buffer, 2 * block), before_buffer.get() + block};
    double* const values = workspace.room(value_buffer, 4 * stride);
    double* const distances[2] = {values, values + stride};
    double* const sums[2] = {values + 2 * stride, values + 3 * stride};
    const RowIndex* const before[2] = {rows_before[0], rows_before[1]};
    for (std::size_t start = 0; start < f.nrow; start += block) {
        const std::size_t size = std::min(block, f.nrow - start);
        first.tag_rows(start, size, tags[0]);
        second.tag_rows(start, size, tags[1]);
        CountedPaths<NumberedLatestRows>::RowTaker first_taker = first.row_taker();
        CountedPaths<NumberedLatestRows>::RowTaker second_taker = second.row_taker();
        for (std::size_t i = 0; i < size; ++i) {
            const RowIndex r = static_cast<RowIndex>(start + i);
            rows_before[0][i] = first_taker.follow(tags[0][i], r);
            rows_before[1][i] = second_taker.follow(tags[1][i], r);
        }
        distances_from_before(f, start, size, before, sums, distances);
        for (std::size_t i = 0; i < size; ++i) {
            first_taker.place(tags[0][i], distances[0][i]);
            second_taker.place(tags[1][i], distances[1][i]);
        }
        first.rows_taken(first_taker);
        second.rows_taken(second_taker);
        interrupts.done(size, f.ncol + 2);
    }
}

}  // namespace tessaline

#endif
