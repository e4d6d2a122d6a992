// The label columns: the label count, the labels each column examines, and
// the group of a label.
#ifndef TESSALINE_LABELS_H
#define TESSALINE_LABELS_H

#include "tessaline.h"

#include "plain_arithmetic.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "row_step.h"

namespace tessaline {

// The whole labels first..last of one label column, 1 <= first and
// last < 2^32; groups are numbered from 0 in label order.
struct LabelRange {
    double first;
    double last;

    // Sets the group of label v and tells whether v is one of the labels.
    // Free of branches, so that neighbouring labels convert side by side.
    ROW_STEP bool group(double v, std::uint32_t& g) const {
        bool inside = (v >= first) & (v <= last);
        std::uint32_t label = static_cast<std::uint32_t>(inside ? v : first);
        g = label - static_cast<std::uint32_t>(first);
        return inside & (static_cast<double>(label) == v);
    }
};

#if defined(__SSE2__)
// group() two labels at a time, for SSE2, which has no conversion of
// doubles to unsigned integers: a label below 2^52 plus 2^52 holds its
// whole part, rounded, in the low bits of its mantissa, and it is whole
// where taking 2^52 away again gives it back.
class LabelPairs {
public:
    explicit LabelPairs(const LabelRange& range)
        : first_(_mm_set1_pd(range.first)), last_(_mm_set1_pd(range.last)),
          whole_part_(_mm_set1_pd(4503599627370496.0)),
          first_label_(low_halves(_mm_add_pd(first_, whole_part_))) {}

    // The groups of labels[0] and labels[1] in the two low 32-bit lanes of
    // `groups`, 0 for a label that is not one of the range's; `members`
    // has those lanes all ones where the label is one.
    ROW_STEP void convert(const double* labels, __m128i& groups, __m128i& members) const {
        const __m128d v = _mm_loadu_pd(labels);
        const __m128d inside = _mm_and_pd(_mm_cmpge_pd(v, first_), _mm_cmple_pd(v, last_));
        const __m128d chosen = _mm_or_pd(_mm_and_pd(inside, v), _mm_andnot_pd(inside, first_));
        const __m128d shifted = _mm_add_pd(chosen, whole_part_);
        const __m128d whole = _mm_cmpeq_pd(_mm_sub_pd(shifted, whole_part_), chosen);
        members = low_halves(_mm_and_pd(inside, whole));
        groups = _mm_and_si128(members, _mm_sub_epi32(low_halves(shifted), first_label_));
    }

    // As convert(), the two groups stored to groups[0] and groups[1]; bit i
    // of the result is set where labels[i] is a member.
    ROW_STEP int convert(const double* labels, std::uint32_t* groups) const {
        __m128i group, member;
        convert(labels, group, member);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(groups), group);
        return _mm_movemask_ps(_mm_castsi128_ps(member)) & 3;
    }

    // The low 32 bits of each double, side by side in the two low lanes.
    static __m128i low_halves(__m128d v) { return _mm_shuffle_epi32(_mm_castpd_si128(v), _MM_SHUFFLE(3, 3, 2, 0)); }

private:
    __m128d first_, last_, whole_part_;
    __m128i first_label_;
};
#endif

// A label's group and membership as one word (groups_of()): a member's
// group with the high 32 bits clear, and for a label that is not one of
// the range's, the high 32 bits set and the low ones clear. A partition's
// bucket bits and low bits come to at most 32, so that word's bucket,
// word >> low bits, is at least 2^(32 - low bits) - 1, never below the
// last bucket, and the one test of a row's bucket leaves it out.
const std::uint64_t kNotMemberWord = 0xFFFFFFFF00000000u;

// The words of labels[0 .. count - 1]: group() and its membership as one
// word each (kNotMemberWord); two at a time where SSE2 has them
// (LabelPairs). Called once a block of labels, out of line, so that it is
// compiled once, not in the placing pass of every width.
inline OUT_OF_LINE void groups_of(const LabelRange& range, const double* labels, std::size_t count,
                                  std::uint64_t* words) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const LabelPairs pairs(range);
    const __m128i ones = _mm_set1_epi32(-1);
    for (; i + 2 <= count; i += 2) {
        __m128i groups, members;
        pairs.convert(labels + i, groups, members);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i),
                         _mm_unpacklo_epi32(groups, _mm_andnot_si128(members, ones)));
    }
#endif
    for (; i < count; ++i) {
        std::uint32_t g;
        words[i] = range.group(labels[i], g) ? g : kNotMemberWord;
    }
}

// Calls take(r, g) for each member row r of from .. to - 1, in row order,
// with its group g; labels two at a time where SSE2 has them
// (LabelPairs).
template <class Take>
ROW_STEP void for_each_member(const LabelRange& range, const double* labels, std::size_t from,
                              std::size_t to, Take take) {
    std::size_t r = from;
#if defined(__SSE2__)
    const LabelPairs pairs(range);
    for (; r + 2 <= to; r += 2) {
        std::uint32_t groups[2];
        const int members = pairs.convert(labels + r, groups);
        if (members & 1) take(r, groups[0]);
        if (members & 2) take(r + 1, groups[1]);
    }
#endif
    for (; r < to; ++r) {
        std::uint32_t g;
        if (range.group(labels[r], g)) take(r, g);
    }
}

// Calls each(r, g) for every row r of from .. to - 1, in row order, with
// its group g, or with `outside` where its label is none of the range's;
// and alongside(r) for every row in the same loop, so that work of another
// kind, such as a chain of additions each waiting on the last, overlaps
// the conversions. No branch on whether a row is a member, which each()
// can then count without one too: two labels at a time where SSE2 has
// them (LabelPairs), a non-member's group replaced by `outside` in the
// same register.
template <class Each, class Alongside>
ROW_STEP void for_each_row(const LabelRange& range, const double* labels, std::size_t from, std::size_t to,
                           std::uint32_t outside, Each each, Alongside alongside) {
    std::size_t r = from;
#if defined(__SSE2__)
    const LabelPairs pairs(range);
    const __m128i outsiders = _mm_set1_epi32(static_cast<int>(outside));
    for (; r + 2 <= to; r += 2) {
        alongside(r);
        alongside(r + 1);
        __m128i groups, members;
        pairs.convert(labels + r, groups, members);
        const __m128i chosen = _mm_or_si128(groups, _mm_andnot_si128(members, outsiders));
        each(r, static_cast<std::uint32_t>(_mm_cvtsi128_si32(chosen)));
        each(r + 1, static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(chosen, 4))));
    }
#endif
    for (; r < to; ++r) {
        alongside(r);
        std::uint32_t g;
        const bool member = range.group(labels[r], g);
        each(r, member ? g : outside);
    }
}

// The labels each column examines for a label count k >= 3: 1..k-2 in the
// first label column and 3..k in the second. In a table of all pairs of k
// items these are the labels that occur in two rows or more.
inline LabelRange examined_range(int column, std::uint32_t k) {
    LabelRange first = {1.0, static_cast<double>(k - 2)}, second = {3.0, static_cast<double>(k)};
    return column == 0 ? first : second;
}

// The label count: the whole part of the largest second label. A NaN or
// infinite largest label, or one below 1, examines nothing; so does a label
// count of 1 or 2, whose ranges are empty.
inline std::uint32_t label_count(double largest) {
    if (std::isnan(largest) || std::isinf(largest) || largest < 1) return 0;
    if (largest >= 4294967296.0)
        throw std::invalid_argument(tfm::format(
            "the largest second label is %.15g; labels must lie below 4294967296 (2^32).",
            largest));
    return static_cast<std::uint32_t>(largest);
}

}  // namespace tessaline

#endif
