// Checks block_distances() (src/row_geometry.h) bit for bit against
// distance(), row by row, on blocks of every length up to kDistanceBlock,
// and distances_from_before() on blocks up to kBeforeBlock,
// over feature widths on both sides of kMostRegisterSummedColumns, with
// sums of squares in range, overflowing, underflowing and all three mixed;
// and the test that chooses the register sums, whose choice no distance
// can show.
// Of a block's two sets of rows one starts the matrix and the other ends
// it, in an allocation of exactly the matrix's size, so that a read before
// the first column's rows or past the last column's, which changes no
// distance and so no comparison could tell, leaves the allocation, where
// AddressSanitizer catches it (tools/row-geometry-test.sh builds it so).
// Every column is read alike, so that a read past an inner column's rows,
// into the next column, is caught in the last.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "row_geometry.h"

using namespace tessaline;

namespace {

int failures = 0;
int checks = 0;

// A double with all 53 bits of its mantissa drawn, in [1, 8) and of
// either sign, so that a sum of squares added in another order rounds
// differently.
double full_mantissa(std::mt19937_64& random) {
    const std::uint64_t bits = random();
    const double mantissa = 1 + static_cast<double>(bits >> 12) * DBL_EPSILON;
    const int exponent = static_cast<int>((bits >> 1) & 3);
    return ((bits & 1) != 0 ? -mantissa : mantissa) * (1 << exponent);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// How the rows' values are scaled: all alike, so that every sum of squares
// lies in range, overflows (from a few columns on) or underflows; or each
// row by one of the three, so that every block mixes all three kinds.
enum Scaling { kInRange, kOverflowing, kUnderflowing, kMixed };
const char* const kScalingNames[] = {"in range", "overflowing", "underflowing", "mixed"};

double row_scale(Scaling scaling, std::mt19937_64& random) {
    const double scales[] = {1, std::ldexp(1.0, 510), std::ldexp(1.0, -540)};
    return scales[scaling == kMixed ? random() % 3 : static_cast<std::size_t>(scaling)];
}

// The distances from row from + t to row to + t, t < count, in a matrix of
// exactly count + gap rows: one set of rows is the first count rows, the
// other the last, and from < to or the other way round.
void check_block(std::size_t ncol, std::size_t count, std::size_t gap, bool backwards, Scaling scaling,
                 std::mt19937_64& random) {
    const std::size_t nrow = gap + count;
    std::vector<double> x(nrow * ncol);
    for (std::size_t r = 0; r < nrow; ++r) {
        const double scale = row_scale(scaling, random);
        for (std::size_t c = 0; c < ncol; ++c) x[c * nrow + r] = full_mantissa(random) * scale;
    }
    const Features f = {x.data(), nrow, ncol};
    const std::size_t from = backwards ? gap : 0, to = backwards ? 0 : gap;
    std::vector<double> out(count);
    block_distances(f, from, to, count, out.data());
    ++checks;
    for (std::size_t t = 0; t < count; ++t) {
        const double expected = distance(matrix_row(f, static_cast<RowIndex>(from + t)),
                                         matrix_row(f, static_cast<RowIndex>(to + t)), ncol);
        if (!same_bits(out[t], expected)) {
            ++failures;
            std::printf("row-geometry-test: FAILED: %zu columns, %zu rows %zu apart%s, %s: "
                        "row %zu gives %.17g, not %.17g\n",
                        ncol, count, gap, backwards ? " backwards" : "", kScalingNames[scaling], t,
                        out[t], expected);
            return;
        }
    }
}

// The distances from rows drawn anywhere in the matrix, and from row
// start + t itself as a row of no group has it, to row start + t, t <
// count, for the two label columns of distances_from_before(): the rows
// start + t are the last count of a matrix of exactly count + gap rows,
// and some rows before are its first and last, so that a read outside any
// column leaves the allocation. With `non_finite`, one value in 64 is NaN,
// Inf or -Inf, whose sums must keep their bits too; from two feature
// columns on, since with one distance() gives |d|, a NaN's sign cleared,
// where a root keeps it (one column's copies always fit, and it never
// takes this way).
void check_before_block(std::size_t ncol, std::size_t count, std::size_t gap, Scaling scaling,
                        bool non_finite, std::mt19937_64& random) {
    const std::size_t nrow = gap + count, start = gap;
    const double non_finites[] = {NAN, INFINITY, -INFINITY};
    std::vector<double> x(nrow * ncol);
    for (std::size_t r = 0; r < nrow; ++r) {
        const double scale = row_scale(scaling, random);
        for (std::size_t c = 0; c < ncol; ++c)
            x[c * nrow + r] = non_finite && random() % 64 == 0 ? non_finites[random() % 3]
                                                                : full_mantissa(random) * scale;
    }
    const Features f = {x.data(), nrow, ncol};
    std::vector<RowIndex> first(count), second(count);
    for (std::size_t t = 0; t < count; ++t) {
        const RowIndex self = static_cast<RowIndex>(start + t);
        const RowIndex ends[] = {0, static_cast<RowIndex>(nrow - 1), self};
        first[t] = static_cast<RowIndex>(random() % nrow);
        second[t] = random() % 4 == 0 ? ends[random() % 3] : static_cast<RowIndex>(random() % nrow);
    }
    std::vector<double> first_out(count), second_out(count), first_sums(count), second_sums(count);
    const RowIndex* const before[2] = {first.data(), second.data()};
    double* const out[2] = {first_out.data(), second_out.data()};
    double* const sums[2] = {first_sums.data(), second_sums.data()};
    distances_from_before(f, start, count, before, sums, out);
    ++checks;
    for (int k = 0; k < 2; ++k)
        for (std::size_t t = 0; t < count; ++t) {
            const double expected =
                distance(matrix_row(f, before[k][t]), matrix_row(f, static_cast<RowIndex>(start + t)), ncol);
            if (!same_bits(out[k][t], expected)) {
                ++failures;
                std::printf("row-geometry-test: FAILED: %zu columns, %zu rows from rows before, %s%s: "
                            "label column %d, row %zu gives %.17g, not %.17g\n",
                            ncol, count, kScalingNames[scaling], non_finite ? ", some not finite" : "", k + 1,
                            t, out[k][t], expected);
                return;
            }
        }
}

#if defined(TESSALINE_AVX)
// The test that chooses the register sums, at every width that reaches it
// (one feature column never does) and one beyond the limit: no distance
// shows which way a block took.
void check_register_limit() {
    for (std::size_t ncol = 2; ncol <= kMostRegisterSummedColumns + 1; ++ncol) {
        const bool expected = has_avx() && ncol <= kMostRegisterSummedColumns;
        if (sums_squares_in_registers(ncol) != expected) {
            ++failures;
            std::printf("row-geometry-test: FAILED: %zu feature columns %s summed in registers\n", ncol,
                        expected ? "are not" : "are");
        }
    }
}
#endif

}  // namespace

int main() {
    std::mt19937_64 random(20261225);
    const std::size_t widths[] = {1, 2, 3, 4, 5, 8, 16, 17, kMostRegisterSummedColumns - 1,
                                  kMostRegisterSummedColumns, kMostRegisterSummedColumns + 1, 31, 50};
    const Scaling scalings[] = {kInRange, kOverflowing, kUnderflowing, kMixed};
    const bool directions[] = {false, true};
    for (std::size_t ncol : widths)
        for (Scaling scaling : scalings)
            for (std::size_t count = 1; count <= kDistanceBlock; ++count)
                for (bool backwards : directions) {
                    check_block(ncol, count, 1, backwards, scaling, random);
                    check_block(ncol, count, count, backwards, scaling, random);
                }
    const std::size_t before_counts[] = {1, 2, 3, 4, 5, 255, 1023, kBeforeBlock - 1, kBeforeBlock};
    for (std::size_t ncol : widths)
        for (Scaling scaling : scalings)
            for (std::size_t count : before_counts)
                for (bool non_finite : {false, true})
                    if (!non_finite || ncol > 1) check_before_block(ncol, count, 7, scaling, non_finite, random);
#if defined(TESSALINE_AVX)
    check_register_limit();
    const char* way = has_avx() ? "with AVX" : "without AVX (the processor has none)";
#else
    const char* way = "without AVX";
#endif
    std::printf("row-geometry-test (%s): %d blocks, %d failed\n", way, checks, failures);
    return failures == 0 ? 0 : 1;
}
