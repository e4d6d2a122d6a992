// The streamed strategy, for a label column whose values never decrease
// (the first label column of an edge list sorted by it): each group is one
// run of rows, the groups in label order, so neighbouring rows of a run are
// neighbours on its path, and the distances arrive in the order they are
// added in. A paths object of the shared pass (shared_pass.h).
#ifndef TESSALINE_STREAMED_PATHS_H
#define TESSALINE_STREAMED_PATHS_H

#include "plain_arithmetic.h"

#include <cstddef>
#include <cstdint>

#include "interrupts.h"
#include "labels.h"
#include "row_geometry.h"
#include "row_step.h"
#include "shared_pass.h"

namespace tessaline {

// For each of the rows start .. start + size - 1: 0 where it continues
// the run of the row before it, kUntagged otherwise; two rows at a time
// where SSE2 has them (LabelPairs). Called once a block of rows, out of
// line, so that it is compiled once, not in every pass.
inline OUT_OF_LINE void tag_run_continuations(const double* labels, LabelRange range, std::size_t start,
                                              std::size_t size, RowTag* tags) {
    std::size_t i = 0;
    // The first row continues no run.
    if (start == 0 && size > 0) tags[i++] = kUntagged;
#if defined(__SSE2__)
    const LabelPairs pairs(range);
    const __m128i untagged = _mm_set1_epi32(-1);
    for (; i + 2 <= size; i += 2) {
        const double* at = labels + start + i;
        __m128i groups, members;
        pairs.convert(at, groups, members);
        const __m128d same = _mm_cmpeq_pd(_mm_loadu_pd(at), _mm_loadu_pd(at - 1));
        const __m128i continues = _mm_and_si128(members, LabelPairs::low_halves(same));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(tags + i), _mm_andnot_si128(continues, untagged));
    }
#endif
    for (; i < size; ++i) {
        const std::size_t r = start + i;
        std::uint32_t g;
        bool member = range.group(labels[r], g);
        tags[i] = (member & (labels[r] == labels[r - 1])) ? 0 : kUntagged;
    }
}

class StreamedPaths {
public:
    StreamedPaths(const double* labels, LabelRange range) : labels_(labels), range_(range), total_(0) {}

    ROW_STEP void tag_rows(std::size_t start, std::size_t size, RowTag* tags) const {
        tag_run_continuations(labels_, range_, start, size, tags);
    }

    // The total so far, its chain of additions in a register.
    class RowTaker {
    public:
        explicit RowTaker(double total) : total_(total) {}
        ROW_STEP void take_row(const Features& f, RowTag tag, RowIndex r) {
            if (tag != kUntagged) total_ += row_distance(f, r - 1, r);
        }
        double total() const { return total_; }

    private:
        double total_;
    };
    RowTaker row_taker() const { return RowTaker(total_); }
    void rows_taken(const RowTaker& taker) { total_ = taker.total(); }

    double total(Interrupts& /* interrupts */) { return total_; }

private:
    const double* labels_;
    LabelRange range_;
    double total_;
};

}  // namespace tessaline

#endif
