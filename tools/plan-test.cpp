// Checks the plan of cmasum() (src/plan.h) at both sides of every limit,
// with the limits as the test suite knows them (tests/testthat/
// helper-strategies.R), given as NAME=VALUE arguments by tools/plan-test.sh.
// A limit moved in the C++ without the test suite, or the other way round,
// fails here: the results of cmasum() are the same bits whichever way a call
// takes, so no test of them can tell.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plan.h"
#include "row_geometry.h"
#include "working_memory.h"

using namespace tessaline;

namespace {

int failures = 0;
int checks = 0;

void check(bool holds, const std::string& what) {
    ++checks;
    if (!holds) {
        ++failures;
        std::printf("plan-test: FAILED: %s\n", what.c_str());
    }
}

std::string describe(const char* format, double a, double b = 0, double c = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// The plan of `rows` rows with `features` feature columns and largest second
// label k, neither column in order.
Plan unordered_plan(std::size_t rows, std::size_t features, std::uint32_t k) {
    const ScanFacts facts = {k, false, false, false};
    return make_plan(rows, features, facts);
}

bool counted(const Plan& plan) { return plan.columns[0] == kCounted && plan.columns[1] == kCounted; }
bool partitioned(const Plan& plan) {
    return plan.columns[0] == kPartitioned && plan.columns[1] == kPartitioned;
}

void check_counted_groups(std::size_t most_groups, std::size_t least_rows) {
    const std::size_t rows = least_rows * (most_groups + 1);
    check(counted(unordered_plan(rows, 1, most_groups + 2)),
          describe("%.0f groups with %.0f rows are counted", most_groups, rows));
    check(partitioned(unordered_plan(rows, 1, most_groups + 3)),
          describe("%.0f groups with %.0f rows are partitioned", most_groups + 1, rows));
}

void check_rows_per_counted_group(std::size_t least_rows) {
    const std::size_t groups = 100;
    check(counted(unordered_plan(least_rows * groups, 1, groups + 2)),
          describe("%.0f groups with %.0f rows are counted", groups, least_rows * groups));
    check(partitioned(unordered_plan(least_rows * groups - 1, 1, groups + 2)),
          describe("%.0f groups with %.0f rows are partitioned", groups, least_rows * groups - 1));
}

void check_copies(std::size_t most_features, std::size_t most_bytes, std::size_t least_rows) {
    // By the number of feature columns, with three groups.
    check(unordered_plan(120, most_features, 5).copies,
          describe("%.0f feature columns are copied", most_features));
    check(!unordered_plan(120, most_features + 1, 5).copies,
          describe("%.0f feature columns are not copied", most_features + 1));
    // By the bytes of the copies, at the most feature columns.
    const std::size_t groups = most_bytes / (most_features * sizeof(double));
    const Plan at = unordered_plan(least_rows * (groups + 1), most_features, groups + 2);
    const Plan beyond = unordered_plan(least_rows * (groups + 1), most_features, groups + 3);
    check(counted(at) && at.copies,
          describe("%.0f groups of %.0f feature columns are copied", groups, most_features));
    check(counted(beyond) && !beyond.copies,
          describe("%.0f groups of %.0f feature columns are not copied", groups + 1, most_features));
}

// A partitioned column copies the latest rows of its counted buckets up to
// the most copied feature columns, whatever the groups of its buckets,
// and wants to carry the feature values where it copies them (whether
// they fit is known once the buckets are counted: check_passes()).
void check_bucket_copies(std::size_t most_features, std::size_t bucket_rows, unsigned most_bits,
                         unsigned most_counted_bits) {
    // 2^20 groups, in 20 bits, of which the buckets take the highest.
    const std::size_t rows = (bucket_rows + 1) << (most_bits - 1);
    const Plan few = unordered_plan(rows, most_features, (1u << 20) + 2);
    const std::size_t groups = std::size_t(1) << (20 - most_bits);
    check(partitioned(few) && few.bucket_groups == groups && few.copies && few.payload == kValues,
          describe("%.0f rows over 2^20 groups: buckets of %.0f groups, %.0f feature columns copied and carried",
                   rows, groups, most_features));
    const Plan wide = unordered_plan(rows, most_features + 1, (1u << 20) + 2);
    check(!wide.copies && wide.payload == kRowNumbers,
          describe("%.0f feature columns are neither copied nor carried in buckets", most_features + 1));
    // Labels up to 2^32 - 1: buckets of the most counted groups.
    const std::size_t most_groups = std::size_t(1) << most_counted_bits;
    const Plan at = unordered_plan(rows, most_features, 4294967295u);
    check(partitioned(at) && at.bucket_groups == most_groups && at.copies,
          describe("buckets of %.0f groups, %.0f feature columns are copied", most_groups, most_features));
    check(!unordered_plan(rows, most_features + 1, 4294967295u).copies,
          describe("buckets of %.0f groups, %.0f feature columns are not copied", most_groups,
                   most_features + 1));
}

void check_partition_bits(std::size_t bucket_rows, unsigned most_bits) {
    // Groups of 21 bits, more than any bucket count takes.
    const std::uint32_t k = (1u << 20) + 3;
    for (unsigned bits = 1; bits <= most_bits; ++bits) {
        const std::size_t rows = (bucket_rows + 1) << (bits - 1);
        const Plan at = unordered_plan(rows, 1, k);
        const Plan below = unordered_plan(rows - 1, 1, k);
        check(partitioned(at) && at.bucket_bits == bits,
              describe("%.0f rows take %.0f bucket bits", rows, bits));
        check(partitioned(below) && below.bucket_bits == bits - 1,
              describe("%.0f rows take %.0f bucket bits", rows - 1, bits - 1));
    }
    const std::size_t beyond = (bucket_rows + 1) << most_bits;
    check(unordered_plan(beyond, 1, k).bucket_bits == most_bits,
          describe("%.0f rows take at most %.0f bucket bits", beyond, most_bits));
    // Never more bits than the groups have: 2^13 + 1 groups, numbered in 14.
    const Plan few = unordered_plan(std::size_t(1) << 30, 1, (1u << 13) + 3);
    check(few.group_bits == 14 && few.bucket_bits == (most_bits < 14 ? most_bits : 14),
          "bucket bits are capped by the bits of the groups");
}

void check_bucket_ways(unsigned most_counted_bits, std::size_t most_inserted, unsigned most_split_bits,
                       unsigned most_digit_bits, unsigned most_sorted_digits, std::size_t most_sorted_width,
                       std::size_t least_sorted) {
    const unsigned bits = most_counted_bits;
    const std::size_t half = std::size_t(1) << (bits - 1);
    check(bucket_way(2 * half, bits, 1) == kCountPlaceAdd,
          describe("a bucket of %.0f rows with %.0f bits left is counted", 2 * half, bits));
    check(bucket_way(half - 1, bits, 1) != kCountPlaceAdd && bucket_way(half - 1, bits, 1) != kSorted,
          describe("a bucket of %.0f rows with %.0f bits left is neither counted nor sorted", half - 1, bits));
    check(bucket_way(2 * half, bits + 1, 1) != kCountPlaceAdd,
          describe("a bucket of %.0f rows with %.0f bits left is not counted", 2 * half, bits + 1));
    check(bucket_way(most_inserted, 30, 1) == kInserted,
          describe("a bucket of %.0f rows with 30 bits left is inserted", most_inserted));
    check(bucket_way(most_inserted + 1, 30, 1) == kSplit,
          describe("a bucket of %.0f rows with 30 bits left is split", most_inserted + 1));
    check(bucket_way(1, 30, 1) == kNoDistance && bucket_way(0, 0, 1) == kNoDistance,
          "a bucket of one row or none has no distance");
    check(split_bits(std::size_t(1) << 20, 30) == most_split_bits,
          describe("a split takes at most %.0f bits", most_split_bits));
    check(split_bits(std::size_t(1) << 20, 5) == 5, "a split takes at most the bits left");
    check(split_bits(100, 30) == 7, "a split of 100 rows takes 7 bits");
    // Digits take a bit more than a split.
    check(sort_digits(std::size_t(1) << 20, most_digit_bits) == 1 &&
              sort_digits(std::size_t(1) << 20, most_digit_bits + 1) == 2,
          describe("a digit takes at most %.0f bits", most_digit_bits));
    // Digits of kMostDigitBits bits: the fewest rows sorted, whose split
    // would leave them about 1.25 rows a part, and one row fewer, split;
    // wider rows have their places sorted either way.
    const unsigned sorted_bits = most_sorted_digits * most_digit_bits;
    for (std::size_t rows : {least_sorted - 1, least_sorted}) {
        check(sort_digits(rows, sorted_bits) == most_sorted_digits,
              describe("%.0f bits take %.0f digits of %.0f rows", sorted_bits, most_sorted_digits, rows));
        check(bucket_way(rows, sorted_bits, most_sorted_width + 1) == kSortedPlaces,
              describe("%.0f rows of %.0f doubles have their places sorted", rows, most_sorted_width + 1));
        check(bucket_way(rows, sorted_bits + 1, most_sorted_width + 1) == kSplit,
              describe("%.0f rows of %.0f doubles with %.0f bits left are split", rows, most_sorted_width + 1,
                       sorted_bits + 1));
        check(bucket_way(rows, sorted_bits + 1, 1) == kSplit,
              describe("%.0f rows with %.0f bits left are split", rows, sorted_bits + 1));
        check(bucket_spare(rows, sorted_bits, 1) == rows && bucket_spare(rows, sorted_bits + 1, 1) == rows,
              describe("sorted and split buckets of %.0f rows have a spare row for each of theirs", rows));
    }
    check(bucket_way(least_sorted, sorted_bits, most_sorted_width) == kSorted,
          describe("%.0f rows of %.0f doubles with %.0f bits left are sorted", least_sorted, most_sorted_width,
                   sorted_bits));
    check(bucket_way(least_sorted - 1, sorted_bits, most_sorted_width) == kSplit,
          describe("%.0f rows of %.0f doubles with %.0f bits left are split", least_sorted - 1,
                   most_sorted_width, sorted_bits));
    // Sorted places take two doubles a row, each holding a record.
    for (std::size_t width = most_sorted_width + 1; width <= most_sorted_width + 8; ++width)
        check(bucket_spare(1000, 20, width) * width >= 2000 && bucket_spare(1000, 20, width) * width < 2000 + width,
              describe("sorted places of rows of %.0f doubles have a spare of two doubles a row", width));
    // The fewest rows whose places are sorted: one more than inserted, with
    // as many bits as their digits take, too many to count; rows moved by
    // the digits are split there.
    const std::size_t fewest = most_inserted + 1;
    const unsigned fewest_bits = most_sorted_digits * digit_bits(fewest, 30, most_digit_bits);
    check(bucket_way(fewest, fewest_bits, most_sorted_width + 1) == kSortedPlaces,
          describe("a bucket of %.0f wide rows with %.0f bits left has its places sorted", fewest, fewest_bits));
    check(bucket_way(fewest, fewest_bits, 1) == kSplit,
          describe("a bucket of %.0f rows with %.0f bits left is split", fewest, fewest_bits));
}

// Rows of one double that a split would take have their places sorted
// where two digits of at most kMostSplitBits bits sort them, the split
// would leave its parts `least_left` bits or more, and the spare holds two
// records a row; those the digits would move, wherever it does; no other.
void check_split_places(unsigned least_left, unsigned most_split_bits, unsigned most_sorted_digits,
                        std::size_t least_sorted) {
    // As many rows as a split of kMostSplitBits bits takes, one too few to
    // move at every digit; and 100 rows, which a split of 7 bits takes and
    // two digits of 7 bits sort.
    const std::size_t rows = least_sorted - 1, few = 100;
    const unsigned fewest_bits = most_split_bits + least_left, most_bits = most_sorted_digits * most_split_bits;
    const unsigned few_bits = 7 + least_left;
    for (unsigned bits : {fewest_bits - 1, fewest_bits, most_bits, most_bits + 1}) {
        const bool sorted = bits >= fewest_bits && bits <= most_bits;
        check(bucket_way(rows, bits, 1) == kSplit && sorts_values_places(kSplit, rows, bits, 2 * rows) == sorted,
              describe("a split bucket of %.0f rows with %.0f bits left has its places sorted: %.0f", rows, bits,
                       sorted));
    }
    check(!sorts_values_places(kSplit, rows, fewest_bits, 2 * rows - 1),
          "a split bucket's places are not sorted where the spare lacks a double");
    for (unsigned bits : {few_bits - 1, few_bits, 14u, 15u}) {
        const bool sorted = bits >= few_bits && bits <= 14;
        check(bucket_way(few, bits, 1) == kSplit && sorts_values_places(kSplit, few, bits, 2 * few) == sorted,
              describe("a split bucket of %.0f rows with %.0f bits left has its places sorted: %.0f", few, bits,
                       sorted));
    }
    check(bucket_way(least_sorted, 24, 1) == kSorted &&
              sorts_values_places(kSorted, least_sorted, 24, 2 * least_sorted) &&
              !sorts_values_places(kSorted, least_sorted, 24, 2 * least_sorted - 1),
          "a sorted bucket's places are sorted where the spare holds two records a row");
    for (BucketWay way : {kNoDistance, kCountPlaceAdd, kInserted, kSortedPlaces})
        check(!sorts_values_places(way, rows, fewest_bits, 4 * rows),
              describe("a bucket taken way %.0f keeps it", way));
}

// Rows of one double whose digits would move them have their places
// sorted where the spare holds two records a row; the room that a pass of
// one double a row leaves after its buckets, however their rows round up
// to whole lines, holds those of any bucket of up to half the rows.
void check_places_sorted_in_spare() {
    check(sorts_places_in_spare(1000, 2000) && !sorts_places_in_spare(1000, 1999),
          "places are sorted where the spare holds two doubles a row, not one fewer");
    for (std::size_t rows : {std::size_t(17), std::size_t(1000), std::size_t(4097), std::size_t(100007),
                             std::size_t(4000003)}) {
        for (unsigned bits = 0; bits <= 10; ++bits) {
            const std::size_t buckets = std::size_t(1) << bits;
            // Every bucket but the last holds one row, where the rows
            // allow, and takes a whole line of places for it: the most
            // places the rows can take.
            std::size_t places = 0, left = rows;
            for (std::size_t b = 0; b < buckets; ++b) {
                const std::size_t count = b + 1 < buckets ? std::min(left, std::size_t(1)) : left;
                places += bucket_places(count);
                left -= count;
            }
            const std::size_t room = partition_room_rows(rows, bits, 1);
            check(room >= places && sorts_places_in_spare(rows / 2, room - places),
                  describe("%.0f rows in %.0f buckets leave the spare two doubles a row of half of them",
                           rows, buckets));
        }
    }
}

// A bucket that counting would take, with fewer rows than groups, is
// sorted by one digit, its places where its rows are too wide to move,
// with every count of bits that counts; as many rows as groups are
// counted. The spare holds what the sort needs.
void check_sparse_buckets(unsigned most_counted_bits, std::size_t most_sorted_width) {
    for (unsigned bits = 1; bits <= most_counted_bits; ++bits) {
        const std::size_t groups = std::size_t(1) << bits;
        for (std::size_t rows : {std::max<std::size_t>(2, groups / 2), groups - 1}) {
            if (rows < 2 || rows >= groups) continue;
            for (std::size_t width = 1; width <= most_sorted_width + 2; ++width) {
                const BucketWay way = bucket_way(rows, bits, width);
                const bool moved = width <= most_sorted_width;
                check(way == (moved ? kSorted : kSortedPlaces) && sort_digits(rows, bits) == 1,
                      describe("a bucket of %.0f rows of %.0f doubles with %.0f bits left is sorted by one digit",
                               rows, width, bits));
                check(bucket_spare(rows, bits, width) * width >= (moved ? rows * width : 2 * rows),
                      describe("a sorted bucket of %.0f rows of %.0f doubles has the spare it needs", rows, width));
            }
        }
        for (std::size_t width : {std::size_t(1), most_sorted_width + 1})
            check(bucket_way(groups, bits, width) == kCountPlaceAdd,
                  describe("a bucket of %.0f rows of %.0f doubles with %.0f bits left is counted", groups, width,
                           bits));
    }
}

// Buckets whose rows are read from the matrix, none copied, are sorted
// where they would be counted, up to kMostChainedBucketRows rows, with
// every count of bits that counts them; the spare is the same either way.
void check_chained_buckets(unsigned most_counted_bits, std::size_t most_chained) {
    for (unsigned bits = 0; bits <= most_counted_bits; ++bits) {
        const std::size_t fewest = std::max<std::size_t>(2, (std::size_t(1) << bits) / 2);
        for (std::size_t rows : {fewest, most_chained}) {
            if (rows < fewest) continue;
            check(bucket_way(rows, bits, 1, true) == kSorted && sort_digits(rows, bits) <= kMostSortedDigits,
                  describe("a chained bucket of %.0f rows with %.0f bits left is sorted", rows, bits));
            // Unchained, fewer rows than groups are sorted too
            // (check_sparse_buckets()).
            if (sorts_sparse_bucket(rows, bits)) continue;
            check(bucket_way(rows, bits, 1, false) == kCountPlaceAdd,
                  describe("a bucket of %.0f rows with %.0f bits left is counted", rows, bits));
            check(bucket_spare(rows, bits, 1) == rows,
                  describe("a chained bucket of %.0f rows has a spare row for each", rows));
        }
        check(bucket_way(most_chained + 1, bits, 1, true) == kCountPlaceAdd,
              describe("a chained bucket of %.0f rows with %.0f bits left is counted", most_chained + 1, bits));
    }
    // Chaining changes no other way, and what it sorts, two digits sort.
    std::vector<std::size_t> sizes = {0, 1, 2, 3, 16, 17, most_chained - 1, most_chained, most_chained + 1};
    for (unsigned p = 2; p <= 24; ++p)
        for (std::size_t size : {(std::size_t(1) << p) - 1, std::size_t(1) << p, (std::size_t(1) << p) + 1})
            sizes.push_back(size);
    for (unsigned bits = 0; bits <= 32; ++bits) {
        for (std::size_t rows : sizes) {
            const BucketWay plain = bucket_way(rows, bits, 1, false), chained = bucket_way(rows, bits, 1, true);
            if (plain != kCountPlaceAdd || rows > most_chained)
                check(chained == plain, describe("chaining leaves the way of %.0f rows with %.0f bits left", rows, bits));
            if (chained == kSorted)
                check(sort_digits(rows, bits) <= kMostSortedDigits,
                      describe("a chained bucket of %.0f rows with %.0f bits left takes two digits", rows, bits));
        }
    }
}

// Passes place their rows straight up to kMostDirectlyPlacedBytes and
// kMostDirectlyPlacedWidth, through staged lines beyond.
void check_direct_places(std::size_t most_bytes, std::size_t most_width) {
    for (std::size_t width = 1; width <= most_width; ++width) {
        const std::size_t places = most_bytes / partitioned_row_bytes(width);
        check(places_directly(places, width),
              describe("%.0f places of %.0f doubles are placed straight", places, width));
        check(!places_directly(places + 1, width),
              describe("%.0f places of %.0f doubles go through staged lines", places + 1, width));
    }
    check(!places_directly(1, most_width + 1),
          describe("rows of %.0f doubles go through staged lines", most_width + 1));
}

// Rows of up to kMostTwoLineStagedWidth doubles stage each double in as
// many rows as a line of groups holds, wider ones in one line.
void check_stage_lines(std::size_t most_width) {
    check(stage_lines(most_width) * kLineDoubles == kPartitionLineRows,
          describe("rows of %.0f doubles stage each in a line of groups' rows", most_width));
    check(stage_lines(most_width + 1) == 1, describe("rows of %.0f doubles stage each in one line", most_width + 1));
}

// The passes of a partition over `count`: 0 where none fit, otherwise they
// take every bucket once, in order, each pass within the room, a bucket
// taken in row order in a pass of its own, counted and too large for the
// room; `row_order_passes` counts those.
std::size_t checked_passes(const std::vector<std::uint32_t>& count, std::size_t rows, unsigned bucket_bits,
                           unsigned low_bits, std::size_t width, const std::string& where,
                           std::size_t* row_order_passes = nullptr) {
    const std::size_t buckets = count.size();
    const std::size_t room = partition_room_rows(rows, bucket_bits, width);
    check(room * partitioned_row_bytes(width) + extra_stage_lines(width) * buckets * kLineBytes <=
              partition_room_bytes(rows, bucket_bits),
          "the room and the extra staged lines fit the memory of row numbers: " + where);
    std::vector<std::uint32_t> pass_end(buckets);
    std::vector<std::uint8_t> in_row_order(buckets);
    std::size_t most_rows = 0;
    const std::size_t passes = passes_for_buckets(count.data(), buckets, low_bits, width, room,
                                                  pass_end.data(), in_row_order.data(), &most_rows);
    if (row_order_passes != nullptr) *row_order_passes = 0;
    if (passes == 0) return 0;
    check(most_rows <= room, "passes within the room: " + where);
    std::size_t first = 0, most = 0;
    for (std::size_t p = 0; p < passes; ++p) {
        check(pass_end[p] > first, "every pass takes a bucket: " + where);
        if (in_row_order[p]) {
            const std::uint32_t rows_of_bucket = count[first];
            for (std::size_t b = first + 1; b < pass_end[p]; ++b)
                check(count[b] == 0, "a bucket in row order shares its pass with empty buckets only: " + where);
            check(bucket_places(rows_of_bucket) + bucket_spare(rows_of_bucket, low_bits, width) > room,
                  "a bucket in row order does not fit the room: " + where);
            check(counts_bucket(rows_of_bucket, low_bits),
                  "a bucket in row order has few enough groups to count: " + where);
            most = std::max<std::size_t>(most, (rows_of_bucket + width - 1) / width);
            if (row_order_passes != nullptr) ++*row_order_passes;
            first = pass_end[p];
            continue;
        }
        std::size_t places = 0, spare = 0;
        for (std::size_t b = first; b < pass_end[p]; ++b) {
            places += bucket_places(count[b]);
            spare = std::max(spare, bucket_spare(count[b], low_bits, width));
        }
        most = std::max(most, places + spare);
        first = pass_end[p];
    }
    check(first == buckets && most == most_rows, "the passes take every bucket, in order: " + where);
    return passes;
}

// Rows carry their values in as many passes as the room takes, up to
// most_passes and no more; row numbers always fit in one.
void check_passes(std::size_t most_passes, std::size_t most_features, unsigned most_bits) {
    // Buckets so large that a pass holds one: most_passes of them take
    // most_passes passes, one more does not fit.
    for (std::size_t large = most_passes; large <= most_passes + 1; ++large) {
        std::vector<std::uint32_t> count(16, 0);
        for (std::size_t b = 0; b < large && b < count.size(); ++b) count[b] = 400000;
        const std::string where = describe("%.0f buckets of 400000 rows, %.0f doubles a row", large,
                                           most_features);
        const std::size_t passes = checked_passes(count, 400000 * large, 4, 10, most_features, where);
        check(passes == (large == most_passes ? most_passes : 0),
              describe("%.0f passes: ", passes) + where);
    }
    const std::size_t buckets = std::size_t(1) << most_bits;
    // Even buckets of 4096 rows each, 10 bits of groups left: counted, with
    // a spare of their distances.
    const std::size_t rows = 4096 * buckets;
    const std::vector<std::uint32_t> even(buckets, 4096);
    for (std::size_t width = 1; width <= most_features; ++width) {
        const std::string where = describe("%.0f rows in even buckets, %.0f doubles a row", rows, width);
        const std::size_t room = partition_room_rows(rows, most_bits, width);
        const std::size_t bucket = 4096 + (4096 + width - 1) / width;
        const std::size_t per_pass = (room - (4096 + width - 1) / width) / 4096;
        const std::size_t needed = (buckets + per_pass - 1) / per_pass;
        const std::size_t passes = checked_passes(even, rows, most_bits, 10, width, where);
        check(passes == (bucket <= room && needed <= most_passes ? needed : 0),
              describe("%.0f passes where %.0f are needed: ", passes, needed) + where);
    }
    const std::vector<std::uint32_t> two(2, 4100);
    check(checked_passes(two, 8200, 1, 11, 2, "two buckets, two doubles") == 2,
          "8200 rows in two buckets of 2^11 groups, two doubles a row: two passes");
    check(checked_passes(two, 8200, 1, 11, 1, "two buckets, row numbers") == 1,
          "8200 rows in two buckets of 2^11 groups, row numbers: one pass");
    // One bucket with most of the rows, split: too large for carried values.
    std::vector<std::uint32_t> skewed(buckets, 1000);
    skewed[3] = 3000000;
    const std::size_t skewed_rows = 3000000 + 1000 * (buckets - 1);
    check(checked_passes(skewed, skewed_rows, most_bits, 22, 2, "skewed, two doubles") == 0,
          "a split bucket of most rows does not fit with two doubles a row");
    check(checked_passes(skewed, skewed_rows, most_bits, 22, 1, "skewed, row numbers") == 1,
          "a split bucket of most rows fits with row numbers");
    // Counted, 10 bits left, it is taken in row order in a pass of its own
    // where it does not fit the room (sixteen doubles a row), between the
    // passes of the buckets before and after it; where it fits (two
    // doubles), placed.
    std::size_t row_order = 0;
    const std::size_t skewed_passes =
        checked_passes(skewed, skewed_rows, most_bits, 10, most_features, "skewed, counted, wide", &row_order);
    check(skewed_passes >= 3 && row_order == 1,
          describe("a counted bucket of most rows, too large for the room: %.0f passes, %.0f in row order",
                   skewed_passes, row_order));
    check(checked_passes(skewed, skewed_rows, most_bits, 10, 2, "skewed, counted, narrow", &row_order) > 0 &&
              row_order == 0,
          "a counted bucket of most rows that fits the room is placed");
    // A bucket with fewer rows than its 2^12 groups, too large for the
    // room with sixteen doubles a row, is taken in row order too, where
    // sorting its places would leave every row to carry its number.
    const std::vector<std::uint32_t> sparse(1, 3000);
    check(checked_passes(sparse, 3000, 0, 12, most_features, "one sparse bucket, wide", &row_order) == 1 &&
              row_order == 1,
          "a bucket of 3000 rows and 2^12 groups, too large for the room, is taken in row order");
    // Four counted buckets of a quarter of the rows each, sixteen doubles
    // a row: each too large for the room, each in row order.
    const std::vector<std::uint32_t> heavy(4, 3000000);
    const std::size_t heavy_passes =
        checked_passes(heavy, 12000000, 2, 10, most_features, "four heavy buckets, counted, wide", &row_order);
    check(heavy_passes == 4 && row_order == 4,
          describe("four counted buckets too large for the room: %.0f passes, %.0f in row order", heavy_passes,
                   row_order));
    // A bucket in row order counts among the passes: after one bucket
    // fewer than the most passes, each taking a pass, it takes the last,
    // the empty buckets after it in its pass; after as many, it is one
    // too many.
    for (std::size_t before = most_passes - 1; before <= most_passes; ++before) {
        std::vector<std::uint32_t> count(16, 0);
        for (std::size_t b = 0; b < before; ++b) count[b] = 400000;
        count[before] = 800000;
        const std::string where = describe("%.0f buckets of a pass each, then one in row order", before);
        const std::size_t passes =
            checked_passes(count, 400000 * before + 800000, 4, 10, most_features, where, &row_order);
        check(passes == (before + 1 <= most_passes ? before + 1 : 0) && row_order == (passes == 0 ? 0 : 1),
              describe("%.0f passes, %.0f in row order: ", passes, row_order) + where);
    }
    // Row numbers: one pass, however the rows fall, the extra rows in the
    // count of none.
    unsigned seed = 1;
    for (int trial = 0; trial < 200; ++trial) {
        const unsigned bits = static_cast<unsigned>(trial % (most_bits + 1));
        std::vector<std::uint32_t> count(std::size_t(1) << bits);
        std::size_t total = 0;
        for (std::uint32_t& c : count) {
            seed = seed * 1103515245u + 12345u;
            c = (seed >> 8) % (trial % 3 == 0 ? 5000000u : 5000u);
            total += c;
        }
        const std::string where = describe("row numbers, %.0f buckets, %.0f rows", count.size(), total);
        check(checked_passes(count, total, bits, 30 - bits, 1, where) == 1,
              "one pass: " + where);
    }
}

// Every column of every plan is claimed by the one way its facts allow, and
// the working memory stays within its bound.
void check_every_plan() {
    const std::size_t rows[] = {0, 1, 2, 3, 100, 4097, 131072, 131071, 1000000, 10000000};
    const std::size_t features[] = {0, 1, 2, 8, 9, 16, 17, 50};
    const std::uint32_t ks[] = {0, 1, 2, 3, 4, 5, 1000, 4098, 4099, 32770, 1000000, 4294967295u};
    for (std::size_t n : rows)
        for (std::size_t f : features)
            for (std::uint32_t k : ks)
                for (int facts = 0; facts < 8; ++facts) {
                    const bool pair_table = facts & 4;
                    const ScanFacts scan = {k, (facts & 1) != 0, (facts & 2) != 0, pair_table};
                    if (pair_table && (k < 3 || n != std::size_t(k) * (k - 1) / 2)) continue;
                    const Plan plan = make_plan(n, f, scan);
                    const std::string where = describe("%.0f rows, %.0f features, k = %.0f", n, f, k) +
                                              describe(", facts %.0f", facts);
                    check(plan.adds_up == (n >= 2 && f >= 1 && k >= 3), "adds up: " + where);
                    if (!plan.adds_up) continue;
                    const bool ordered[2] = {scan.first_ordered, scan.second_ordered};
                    for (int c = 0; c < 2; ++c) {
                        const ColumnWay way = plan.columns[c];
                        const bool claimed = pair_table ? way == kPairTable
                                             : ordered[c] ? way == kStreamed
                                                          : way == kCounted || way == kPartitioned;
                        check(claimed, describe("column %.0f claimed: ", c + 1) + where);
                    }
                    if (!pair_table && !ordered[0] && !ordered[1])
                        check(plan.columns[0] == plan.columns[1], "both unordered columns alike: " + where);
                    check(plan.payload == (plan.copies ? kValues : kRowNumbers) ||
                              (plan.columns[0] != kPartitioned && plan.columns[1] != kPartitioned),
                          "values are wanted where the latest rows are copied: " + where);
                    check(plan.working_bytes <= kMostBytesPerRow * n + kFreeWorkingBytes,
                          describe("working memory %.0f bytes within the bound, ", plan.working_bytes) +
                              where);
                }
}

// The fewest rows a counted column takes bring the most working memory a
// row: it stays within the bound there too, at every number of groups and
// feature columns.
void check_counted_memory(std::size_t most_groups, std::size_t least_rows) {
    const std::size_t features[] = {1, 2, 8, 9, 16, 17, 50};
    for (std::size_t groups = 1; groups <= most_groups; groups += groups < 64 ? 1 : 61)
        for (std::size_t f : features) {
            const std::size_t rows = least_rows * groups;
            const Plan plan = unordered_plan(rows, f, static_cast<std::uint32_t>(groups + 2));
            check(plan.working_bytes <= kMostBytesPerRow * rows + kFreeWorkingBytes,
                  describe("working memory within the bound: %.0f groups, %.0f rows, %.0f features",
                           groups, rows, f));
        }
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> limits;
    for (int i = 1; i < argc; ++i) {
        const char* equals = std::strchr(argv[i], '=');
        if (equals == nullptr) {
            std::printf("plan-test: arguments are NAME=VALUE, not '%s'\n", argv[i]);
            return 2;
        }
        limits[std::string(argv[i], static_cast<std::size_t>(equals - argv[i]))] = std::atof(equals + 1);
    }
    const char* names[] = {"most_counted_groups",    "least_rows_per_counted_group",
                           "most_copied_features",   "most_copied_row_bytes",
                           "partition_bucket_rows",  "most_partition_bits",
                           "most_counted_bucket_bits", "most_chained_bucket_rows",
                           "most_inserted_rows",
                           "most_split_bits",        "most_digit_bits",        "most_value_passes",
                           "most_sorted_digits",     "most_sorted_width",      "least_sorted_rows",
                           "least_bits_left_by_split",
                           "most_directly_placed_bytes", "most_directly_placed_width",
                           "most_two_line_staged_width",
                           "distance_block",         "before_block",           "partition_line_rows",
                           "most_register_summed_columns",
                           "huge_pages_from"};
    for (const char* name : names) {
        if (limits.count(name) == 0) {
            std::printf("plan-test: no value for %s\n", name);
            return 2;
        }
    }
    const std::size_t least_rows = static_cast<std::size_t>(limits["least_rows_per_counted_group"]);
    check_counted_groups(static_cast<std::size_t>(limits["most_counted_groups"]), least_rows);
    check_rows_per_counted_group(least_rows);
    check_copies(static_cast<std::size_t>(limits["most_copied_features"]),
                 static_cast<std::size_t>(limits["most_copied_row_bytes"]), least_rows);
    check_partition_bits(static_cast<std::size_t>(limits["partition_bucket_rows"]),
                         static_cast<unsigned>(limits["most_partition_bits"]));
    check_bucket_copies(static_cast<std::size_t>(limits["most_copied_features"]),
                        static_cast<std::size_t>(limits["partition_bucket_rows"]),
                        static_cast<unsigned>(limits["most_partition_bits"]),
                        static_cast<unsigned>(limits["most_counted_bucket_bits"]));
    check_bucket_ways(static_cast<unsigned>(limits["most_counted_bucket_bits"]),
                      static_cast<std::size_t>(limits["most_inserted_rows"]),
                      static_cast<unsigned>(limits["most_split_bits"]),
                      static_cast<unsigned>(limits["most_digit_bits"]),
                      static_cast<unsigned>(limits["most_sorted_digits"]),
                      static_cast<std::size_t>(limits["most_sorted_width"]),
                      static_cast<std::size_t>(limits["least_sorted_rows"]));
    check_places_sorted_in_spare();
    check_split_places(static_cast<unsigned>(limits["least_bits_left_by_split"]),
                       static_cast<unsigned>(limits["most_split_bits"]),
                       static_cast<unsigned>(limits["most_sorted_digits"]),
                       static_cast<std::size_t>(limits["least_sorted_rows"]));
    check_sparse_buckets(static_cast<unsigned>(limits["most_counted_bucket_bits"]),
                         static_cast<std::size_t>(limits["most_sorted_width"]));
    check_chained_buckets(static_cast<unsigned>(limits["most_counted_bucket_bits"]),
                          static_cast<std::size_t>(limits["most_chained_bucket_rows"]));
    check_direct_places(static_cast<std::size_t>(limits["most_directly_placed_bytes"]),
                        static_cast<std::size_t>(limits["most_directly_placed_width"]));
    check_stage_lines(static_cast<std::size_t>(limits["most_two_line_staged_width"]));
    check_passes(static_cast<std::size_t>(limits["most_value_passes"]),
                 static_cast<std::size_t>(limits["most_copied_features"]),
                 static_cast<unsigned>(limits["most_partition_bits"]));
    // Limits the test suite sizes its tables by, outside the plan.
    check(static_cast<std::size_t>(limits["distance_block"]) == kDistanceBlock,
          describe("the pair-table way measures blocks of %.0f rows", limits["distance_block"]));
    check(static_cast<std::size_t>(limits["partition_line_rows"]) == kPartitionLineRows,
          describe("a partition rounds every bucket up to lines of %.0f rows", limits["partition_line_rows"]));
    check(static_cast<std::size_t>(limits["before_block"]) == kBeforeBlock,
          describe("two counted columns too wide to copy measure blocks of %.0f rows", limits["before_block"]));
    check(static_cast<std::size_t>(limits["most_register_summed_columns"]) == kMostRegisterSummedColumns,
          describe("the pair-table way sums squares in registers over up to %.0f feature columns",
                   limits["most_register_summed_columns"]));
    check(static_cast<std::size_t>(limits["huge_pages_from"]) == kHugePagesFrom,
          describe("blocks of %.0f bytes or more are on huge pages", limits["huge_pages_from"]));
    check_every_plan();
    check_counted_memory(static_cast<std::size_t>(limits["most_counted_groups"]), least_rows);
    std::printf("plan-test: %d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
