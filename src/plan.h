// The plan of a cmasum() call: which way each label column is added up,
// decided once, from the shape of the matrix and the scan of its labels,
// before any working memory is asked for. The kernels follow it and decide
// nothing of their own but the way through each bucket of a partition,
// which bucket_way() below decides from the bucket's size, and the way
// each pass places its rows, which places_directly() decides from the
// pass's size.
//
// A pure function of plain numbers, with no R in it, so that
// tools/plan-test.cpp can check it at both sides of every limit.
#ifndef TESSALINE_PLAN_H
#define TESSALINE_PLAN_H

#include <cstddef>
#include <cstdint>

namespace tessaline {

// ---- the limits -------------------------------------------------------

// A column is counted when it has at most this many groups: what the
// counted strategy keeps of each group (a stage of distances, the latest
// row, its next place; about 150 bytes with one feature column) then
// stays in the caches: with one feature column, at most 600 KiB a column,
// mostly in a 512 KiB L2 and the rest in the L3 behind it, which holds
// the stages and copies of two columns, up to about 800 KiB each.
const std::size_t kMostCountedGroups = 4096;

// A counted column's group of a row, kUncoded for a row outside every
// group, written by its counting pass for the pass that places the
// distances. Read as a signed 16-bit value, kUncoded is -1, and widened
// with its sign it becomes the shared pass's kUntagged.
typedef std::uint16_t GroupCode;
const GroupCode kUncoded = 0xFFFF;
static_assert(kMostCountedGroups <= 0x7FFF, "a counted group's code is positive as a signed 16-bit value");

// ... and at least this many rows a group, so that what it keeps of each
// group (about 400 bytes for both columns) costs less than its rows do,
// in time and within the memory promised (kMostBytesPerRow): cost follows
// the rows, not the labels.
const std::size_t kLeastRowsPerCountedGroup = 32;

// A counted column keeps a copy of every group's latest row where these
// fit, so that the row before is never read from the matrix at random:
// up to this many feature columns (beyond, copying a row costs more than
// reading it where the caches hold it) and this many bytes of copies.
// Copies, and the feature values a partition carries, are rows of a
// constant count of feature columns, a pass compiled for each count, so
// that the loops over a row's values unroll. Shuffled pair tables, side
// by side, against a count known at run time: 4 to 15 % faster with one
// to five feature columns; with more, 3 to 10 % where the copies and
// stages of one line stayed in L2 (1500 or 2000 items), none where they
// filled it (3000 items, ten or sixteen columns). Each count adds about
// 60 KB to the installed library, with its debugging information: sixteen
// leave it about 170 KB under the 5 MB beyond which CRAN's checks report
// its size.
const std::size_t kMostCopiedFeatures = 16;
const std::size_t kMostCopiedRowBytes = std::size_t(256) << 10;

// A counted column stages the distances of each group in this many cache
// lines before they go out whole. Two where it copies its latest rows:
// the branch that writes a stage out, which the processor cannot foresee
// where the groups come in no order, is then taken for one row in
// sixteen rather than one in eight. Without copies both columns share a
// pass and hold their stages at once: one line each keeps them within the
// memory promised (kMostBytesPerRow) at the fewest rows a group.
const std::size_t kCopiedStageLines = 2;
const std::size_t kNumberedStageLines = 1;
constexpr std::size_t counted_stage_lines(bool copies) {
    return copies ? kCopiedStageLines : kNumberedStageLines;
}

// A partition aims at buckets of about this many rows, which an in-cache
// pass then adds up, and uses at most this many bits of the groups for
// its buckets, so that the write positions of the partition stay in L1.
const std::size_t kPartitionBucketRows = 4096;
const unsigned kMostPartitionBits = 10;

// In a bucket: count, place and add needs a counter and a latest row for
// each group; with up to this many groups, and two rows or fewer for each
// group, those cost no more than the rows and stay in cache.
const unsigned kMostCountedBucketBits = 12;

// A bucket of at most this many rows, its rows read from the matrix and
// none of them copied, is sorted where it would be counted, so that its
// neighbours are measured a feature column at a time (chain_distances()):
// that reads a block of rows one column at a time, where the counted way
// reads every column of a row and of its group's latest row, a line and a
// page each. Far larger buckets come of labels on many rows, whose latest
// rows stay in the caches. (Edge lists of 4e6 rows over
// 1e6 items, side by side: 1.9 x faster with 50 feature columns, 1.2 x
// with 17; Zipf's law over 3e5 items, 50 columns: 1.1 x; heavy-tailed, whose
// buckets of millions of rows stay counted: the same, and 1.9 x slower
// when those were sorted too.)
const std::size_t kMostChainedBucketRows = 2 * kPartitionBucketRows;

// A bucket with fewer rows than groups, where it would be counted, is
// sorted instead (sorts_sparse_bucket()), its places where its rows are
// too wide to move: one digit of all its low bits sorts it, at the cost of
// a counter a group, where counting, placing and adding costs five sweeps
// over the groups (counters, starts, next places, latest rows and first
// places), more than its rows cost it. (Edge lists of about one row a
// label, 3e5 to 4e6 rows, side by side: 13 to 16 % faster with one feature
// column; of 1e6 rows, 9 % with two, 6 to 7 % with three and five, the
// same with ten. Sorted up to two rows a group, edge lists of 4e6 rows
// over 2e6 items ran the same, and sorted up to four, those over 1e6 items
// 4 to 7 % slower with one and two feature columns.)

// A bucket of this many rows or fewer, with more groups than it can count,
// is put in order by insertion, in place.
const std::size_t kMostInsertedRows = 16;

// Splitting a bucket by its next bits uses digits of at most this many
// bits, whose counters stay in L1.
const unsigned kMostSplitBits = 11;
// Sorting a bucket uses digits of at most this many bits: one more than a
// split, so that two digits sort the 23 and 24 bits that labels spread up
// to 2^32 - 1 leave the buckets of about 5e5 to 2e6 rows, which a split of
// 11 bits would leave about two rows a part, a third of them to put in
// order by insertion. The counters of both digits, counted in one read,
// then fill L1, and spill where the bucket's rows already do. (Edge
// lists of 1e6 and 2e6 rows with labels spread up to 2^32 - 1, side by
// side: 25 to 30 % faster with one to ten feature columns.)
const unsigned kMostDigitBits = 12;
static_assert(kMostCountedBucketBits <= kMostDigitBits, "one digit sorts the groups of a counted bucket");

// A bucket that its digits sort in at most this many stable counting
// passes, its rows carrying at most this many doubles, is sorted whole,
// least significant digit first, and its neighbours then measured in one
// sweep: a pass costs a few nanoseconds a row, where a split leaves parts
// of a row or two each, those of three rows or more to be put in order by
// insertion, a few mispredicted branches each. (Edge lists of 4e6 rows
// with labels spread up to 2^32 - 1, two digits, against splits that took
// their parts one at a time: 5 to 14 % faster with one to three feature
// columns, the same with five, 2 to 6 % slower with ten; three digits
// gained nothing.)
const unsigned kMostSortedDigits = 2;
const std::size_t kMostSortedWidth = 2;
// A bucket of fewer rows than this, whose rows the digits would move, is
// split instead (one feature column's may have their places sorted:
// sorts_split_places()): a split of kMostSplitBits bits leaves it fewer
// than 1.25 rows a part on average, few parts of three rows or more to put
// in order by insertion, and its one move of the rows and its sweep cost
// less than the counting and two moves of the digits. (Edge lists of one
// feature column, side by side: 1e4 rows, 2500 a bucket, labels up to
// 32,770 and 1e6, 25 to 30 % faster; 3e5 rows, 2343 a bucket, 9 %; 2.2e6
// rows, 2148 a bucket, the same; with 3125 and 3906 rows a bucket the
// digits were 5 to 12 % faster.)
const std::size_t kLeastSortedRows = (std::size_t(1) << kMostSplitBits) * 5 / 4;
// Wider rows are not moved by the digits, which sort a record of each
// row's group and place in the bucket instead; the sweep reads each row
// where it lies, in cache (kSortedPlaces). (The same edge lists with
// labels spread up to 2^32 - 1, against moving the rows at each digit
// where they carry up to three doubles and splitting the buckets beyond:
// the same with two feature columns, 2 to 15 % faster with three, 6 to
// 15 % with five, 22 to 30 % with ten.)
//
// Rows of one feature column's values, which the digits would move
// (kSorted), or split where they have bits enough left
// (sorts_split_places()), have their places sorted too where the spare has
// room for the records' two arrays, 2 doubles a row
// (sorts_places_in_spare()): a digit then moves an 8-byte record a row to
// one array rather than a value and a group to two. The plan counts only
// the spare of rows moved (bucket_spare()), so that every bucket still
// fits; the partition's pass gives its spare the room left after its
// buckets, which holds the records of any bucket of up to half the column's
// rows. A bucket of more, or the part of a split, whose spare is its share
// of the split bucket's rows, moves its rows or is split. Row numbers are
// moved as before: their sweep reads the matrix, a feature column at a time
// where no row is copied. (Edge lists of one feature column with labels
// spread up to 2^32 - 1, side by side: 10 to 16 % faster on 1e6 and 4e6
// rows; with two feature columns, places sorted rather than rows moved were
// the same.)
inline bool sorts_places_in_spare(std::size_t rows, std::size_t spare_doubles) {
    return 2 * rows <= spare_doubles;
}

// A partition whose rows carry their feature values, rather than their
// numbers, places them in at most this many passes over the rows
// (passes_for_buckets()): reading the f feature columns of the matrix once
// a pass costs less than reading f lines of it at random for every row, up
// to this many passes. A row of f doubles and its group takes 8f + 4 bytes
// of the room's 24 a row, so that five passes hold the rows of up to
// fourteen feature columns in even buckets. (Edge lists, side by side,
// against values carried in up to eight passes: in six, with fifteen and
// sixteen feature columns, row numbers were 12 to 15 % faster on 4e6 rows
// over 1e6 or 4e6 items, 30 % on 2e6 rows, 37 to 40 % on 1e6, 14 % with
// labels spread up to 2^32 - 1 on 2e6 rows and no faster on 4e6, and 0 to
// 17 % faster under Zipf's law and heavy tails on 4e6. In five passes,
// fourteen columns, they were 16 to 30 % faster on 1e6 and 2e6 rows but
// 20 % slower on 4e6; in four, ten columns, the same on 1e6 and 2e6 rows
// and 25 to 30 % slower on 4e6: the random reads cost more as the columns
// outgrow the caches.)
const std::size_t kMostValuePasses = 5;

// A pass of a partition places its rows straight where they are, without
// staged lines, where its places take at most this many bytes and its
// rows carry at most this many doubles (places_directly()): the stores
// then meet their lines in the last-level cache (32 MiB on the machine
// measured), where they merge, and the buckets are read back from it.
// Beyond it, each scattered store would first read its line from memory,
// which the staged lines' non-temporal stores avoid; wider rows write to
// more places a row than merge in the caches (edge lists of 1e6 rows
// placed straight: 18 % faster with two feature columns, 5 % with five,
// 8 % slower with ten).
const std::size_t kMostDirectlyPlacedBytes = std::size_t(24) << 20;
const std::size_t kMostDirectlyPlacedWidth = 5;

// The working memory of a call stays within this many bytes a row, plus
// kFreeWorkingBytes.
const std::size_t kMostBytesPerRow = 24;
const std::size_t kFreeWorkingBytes = std::size_t(1) << 20;

// ---- the plan ---------------------------------------------------------

// The ways of adding up a label column.
enum ColumnWay {
    // Its groups are known to lie where a table of all pairs of k items in
    // row order puts them; both columns then take this way.
    kPairTable,
    // Its labels never decrease: each group is one run of rows, the groups
    // in label order, and its distances come in the order they are added.
    kStreamed,
    // Few groups: counted first, each distance then written straight to its
    // place in group order, through staging lines, as the rows stream by
    // (one pass for both columns with the streamed ones).
    kCounted,
    // Many groups: the rows are partitioned by the high bits of their group
    // into buckets that an in-cache pass adds up one after the other.
    kPartitioned
};

// What a partition carries of each row besides its group: its feature
// values, so that no row is read at random afterwards, where the latest
// rows of its buckets are copied (copies_bucket_rows()) and the buckets
// fit in few passes (passes_for_buckets()), a counted bucket too large for
// them taken in row order; the row's number otherwise, held as a double.
enum Payload { kValues, kRowNumbers };

struct Plan {
    // False where nothing is examined or there is nothing to measure: the
    // total is 0 without a further look at the matrix.
    bool adds_up;
    ColumnWay columns[2];
    // Counted columns and the counted buckets of partitioned ones: copies
    // of the latest rows, or their numbers.
    bool copies;
    // Partitioned columns: the payload wanted (kValues may still give way
    // to kRowNumbers once the buckets are counted), the bits of the
    // groups, and how many of the high ones choose a bucket.
    Payload payload;
    unsigned group_bits;
    unsigned bucket_bits;
    // The most groups a counted bucket can hold: those of its lowest
    // bits, at most kMostCountedBucketBits of them.
    std::size_t bucket_groups;
    // An upper bound of the working memory, in bytes.
    std::size_t working_bytes;
};

// What the scan of the labels found.
struct ScanFacts {
    std::uint32_t label_count;
    bool first_ordered;
    bool second_ordered;
    bool pair_table;
};

// Bits needed for the numbers 0 .. largest.
inline unsigned bits_for(std::uint64_t largest) {
    unsigned bits = 0;
    while (bits < 64 && (largest >> bits) != 0) ++bits;
    return bits;
}

// Both label columns examine k - 2 labels, numbered 0 .. k - 3 as groups.
inline std::size_t examined_groups(std::uint32_t label_count) {
    return label_count < 3 ? 0 : static_cast<std::size_t>(label_count) - 2;
}

// Distances of a pair table's second column, kept in group order until
// their group is complete, each group from a cache line of its own.
inline std::size_t pair_table_distances(std::uint32_t label_count) {
    const std::size_t groups = examined_groups(label_count);
    return groups * (groups + 1) / 2 + 8 * groups;
}

inline bool counts_columns(std::size_t rows, std::size_t groups) {
    return groups <= kMostCountedGroups && groups * kLeastRowsPerCountedGroup <= rows;
}

inline bool copies_rows(std::size_t groups, std::size_t features) {
    return features <= kMostCopiedFeatures &&
           groups * features * sizeof(double) <= kMostCopiedRowBytes;
}

// The counted buckets of a partition copy the latest rows of up to
// kMostCopiedFeatures feature columns, whatever their groups: those of at
// most kMostCountedBucketBits bits take at most 512 KiB, and the buckets
// come one at a time.
inline bool copies_bucket_rows(std::size_t features) { return features <= kMostCopiedFeatures; }

// A cache line, and the rows of a partition's staged line of groups, to
// which every bucket is rounded up.
const std::size_t kLineBytes = 64;
const std::size_t kPartitionLineRows = kLineBytes / sizeof(std::uint32_t);
// Lines of a partition's stage of each double: as many rows as a line of
// groups where a row carries up to kMostTwoLineStagedWidth doubles, so
// that all its stages fill at the same row and go out together, behind a
// branch taken for one row in sixteen (where the buckets come in no
// order, at random, which the processor cannot foresee) rather than two,
// for one row in eight and one in sixteen. Wider rows stage each double in
// one line: two lines a double and a line of groups take 2w + 1 lines a
// bucket, 704 KiB for 1024 buckets at five doubles and more than a 1 MiB
// L2 from eight. (Edge lists of 4e6 rows placed through stages, side by
// side, against a line a double beyond one double: 2 to 10 % faster with
// two feature columns, 1 to 5 % with three to five, the same with seven
// and eight, 15 to 25 % slower with ten; six was not measured.)
const std::size_t kFilledStageLines = kPartitionLineRows * sizeof(double) / kLineBytes;
const std::size_t kMostTwoLineStagedWidth = 5;
constexpr std::size_t stage_lines(std::size_t width) {
    return width <= kMostTwoLineStagedWidth ? kFilledStageLines : 1;
}

// Buckets: one more bit while more than kPartitionBucketRows rows would
// fall in each, up to the bits the groups have and kMostPartitionBits.
inline unsigned partition_bits(std::size_t rows, unsigned group_bits) {
    unsigned bits = 0;
    while (bits < group_bits && bits < kMostPartitionBits && (rows >> bits) > kPartitionBucketRows)
        ++bits;
    return bits;
}

// Working memory of one counted column: its rows' codes (2 bytes a row),
// its distances (each group's stretch rounded up to whole stages), the
// starts and next places of its groups, its latest rows and its stages.
inline std::size_t counted_bytes(std::size_t rows, std::size_t groups, std::size_t features,
                                 bool copies) {
    const std::size_t stage = counted_stage_lines(copies) * kLineBytes / sizeof(double);
    std::size_t bytes = rows * sizeof(GroupCode) + (rows + stage * groups) * sizeof(double);
    bytes += 2 * (groups + 1) * sizeof(std::uint32_t);
    bytes += groups * (copies ? features * sizeof(double) : sizeof(std::uint32_t));
    bytes += stage * groups * sizeof(double);
    return bytes;
}

// Bytes of a partitioned row that carries `width` doubles and its group.
inline std::size_t partitioned_row_bytes(std::size_t width) {
    return width * sizeof(double) + sizeof(std::uint32_t);
}

// The bytes a partition holds at once for its rows and its spare: as many
// as the rows of the table in their buckets, each bucket rounded up to
// whole staged lines, and a spare of as many rows, each carrying one double.
inline std::size_t partition_room_bytes(std::size_t rows, unsigned bucket_bits) {
    const std::size_t buckets = std::size_t(1) << bucket_bits;
    return (2 * rows + kPartitionLineRows * (buckets + 1)) * partitioned_row_bytes(1);
}

// Lines of the stages of the doubles of a row of `width` beyond the first,
// for each bucket.
constexpr std::size_t extra_stage_lines(std::size_t width) { return (width - 1) * stage_lines(width); }

// Rows of `width` doubles that fit in that room, the stages of the
// doubles beyond the first taken from it: the working memory is then the
// same whatever a row carries.
inline std::size_t partition_room_rows(std::size_t rows, unsigned bucket_bits, std::size_t width) {
    const std::size_t buckets = std::size_t(1) << bucket_bits;
    const std::size_t room = partition_room_bytes(rows, bucket_bits);
    const std::size_t extra_lines = extra_stage_lines(width) * buckets * kLineBytes;
    return room > extra_lines ? (room - extra_lines) / partitioned_row_bytes(width) : 0;
}

// Whether a pass of `places` places, its rows carrying `width` doubles,
// places them straight (kMostDirectlyPlacedBytes).
inline bool places_directly(std::size_t places, std::size_t width) {
    return width <= kMostDirectlyPlacedWidth && places * partitioned_row_bytes(width) <= kMostDirectlyPlacedBytes;
}

// Places of a bucket of `rows` rows: whole staged lines of groups.
inline std::size_t bucket_places(std::size_t rows) {
    return (rows + kPartitionLineRows - 1) / kPartitionLineRows * kPartitionLineRows;
}

// Rows of `width` doubles that the spare must hold for a bucket of `rows`
// rows whose groups differ in their lowest `low_bits` bits: its rows where
// it is sorted or split, its distances where it is counted, two records a
// row where its places are sorted. The parts of a split bucket take their
// share of its rows as their spare, which holds their rows in each of its
// arrays of doubles.
inline std::size_t bucket_spare(std::size_t rows, unsigned low_bits, std::size_t width);

// Whether a bucket of `rows` rows whose groups differ in their lowest
// `low_bits` bits, too large with its spare for the room of `room_rows`
// rows of `width` doubles, is taken in row order where it has few enough
// groups to count (counts_bucket()), even with fewer rows than groups: in
// a pass of its own, counted, placed and added as the rows of the matrix
// stream by, none of them placed in a bucket, its distances in the room.
// Where most rows carry a few labels (Zipf's law, heavy tails), their
// bucket would otherwise leave every row to carry its number and be read
// from the matrix at random. Defined with the ways through a bucket, below.
inline bool takes_in_row_order(std::size_t rows, unsigned low_bits, std::size_t width, std::size_t room_rows);

// Ways of putting a column's buckets through the partition: passes over
// the rows, each of which places the rows of consecutive buckets, as many
// as fit in `room_rows` rows of `width` doubles with their spare, or takes
// one bucket too large for them in row order (takes_in_row_order()), and
// the empty buckets after it. Sets pass_end[p] to the bucket after the last
// of pass p, in_row_order[p] to whether it takes its bucket in row order,
// and *most_rows to the most rows and spare a pass holds (for a bucket in
// row order, its distances); returns the passes, or 0 where a bucket fits
// neither way (it is not counted: sorted or split) or, with more than one
// double a row, more than kMostValuePasses passes would be needed (with one
// double, whether a feature value or a row number, all buckets fit in one
// pass: partition_room_bytes()). `count` has the rows of each of the
// `buckets` buckets.
inline std::size_t passes_for_buckets(const std::uint32_t* count, std::size_t buckets,
                                      unsigned low_bits, std::size_t width, std::size_t room_rows,
                                      std::uint32_t* pass_end, std::uint8_t* in_row_order,
                                      std::size_t* most_rows) {
    const std::size_t most_passes = width == 1 ? buckets : kMostValuePasses;
    std::size_t passes = 0, places = 0, spare = 0;
    // Whether the latest pass takes more buckets.
    bool open = false;
    *most_rows = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        // An empty bucket joins the pass before it, of either kind: a pass
        // of its own would read every label for nothing.
        if (count[b] == 0 && passes > 0) {
            pass_end[passes - 1] = static_cast<std::uint32_t>(b + 1);
            continue;
        }
        const std::size_t bucket = bucket_places(count[b]);
        const std::size_t bucket_spare_rows = bucket_spare(count[b], low_bits, width);
        if (bucket + bucket_spare_rows > room_rows) {
            if (!takes_in_row_order(count[b], low_bits, width, room_rows) || passes == most_passes) return 0;
            in_row_order[passes] = 1;
            pass_end[passes++] = static_cast<std::uint32_t>(b + 1);
            const std::size_t distance_rows = (count[b] + width - 1) / width;
            if (distance_rows > *most_rows) *most_rows = distance_rows;
            open = false;
            continue;
        }
        const std::size_t joined_spare = spare > bucket_spare_rows ? spare : bucket_spare_rows;
        if (!open || places + bucket + joined_spare > room_rows) {
            if (passes == most_passes) return 0;
            in_row_order[passes++] = 0;
            places = bucket;
            spare = bucket_spare_rows;
            open = true;
        } else {
            places += bucket;
            spare = joined_spare;
        }
        pass_end[passes - 1] = static_cast<std::uint32_t>(b + 1);
        if (places + spare > *most_rows) *most_rows = places + spare;
    }
    return passes;
}

// Working memory of the partitioned columns, which take turns with it:
// the room of their rows, spare and extra staged lines
// (partition_room_bytes()); the buckets' counts, starts, ends, passes and
// which passes take their bucket in row order, stages of a row's first
// double (at most kFilledStageLines lines) and lines of groups; the
// in-cache scratch of a bucket.
inline std::size_t partitioned_bytes(std::size_t rows, std::size_t features, unsigned bucket_bits,
                                     std::size_t bucket_groups) {
    const std::size_t buckets = std::size_t(1) << bucket_bits;
    std::size_t bytes = partition_room_bytes(rows, bucket_bits);
    bytes += (7 * buckets + 6) * sizeof(std::uint32_t) + 2 * buckets * sizeof(std::uint8_t) +
             (kFilledStageLines + 1) * buckets * kLineBytes;
    bytes += 2 * (bucket_groups + 1) * sizeof(std::uint32_t);
    bytes += bucket_groups * (copies_bucket_rows(features) ? features * sizeof(double)
                                                            : sizeof(std::uint32_t));
    return bytes;
}

inline Plan make_plan(std::size_t rows, std::size_t features, const ScanFacts& scan) {
    Plan plan = {false, {kStreamed, kStreamed}, false, kValues, 0, 0, 0, 0};
    const std::size_t groups = examined_groups(scan.label_count);
    if (rows < 2 || features == 0 || groups == 0) return plan;
    plan.adds_up = true;
    if (scan.pair_table) {
        plan.columns[0] = plan.columns[1] = kPairTable;
        plan.working_bytes = (pair_table_distances(scan.label_count) + 8 * groups) * sizeof(double);
        return plan;
    }
    const ColumnWay unordered = counts_columns(rows, groups) ? kCounted : kPartitioned;
    const bool ordered[2] = {scan.first_ordered, scan.second_ordered};
    std::size_t unordered_columns = 0;
    for (int c = 0; c < 2; ++c) {
        plan.columns[c] = ordered[c] ? kStreamed : unordered;
        unordered_columns += !ordered[c];
    }
    if (unordered_columns == 0) return plan;
    if (unordered == kCounted) {
        plan.copies = copies_rows(groups, features);
        // Counted columns that copy take their turns with the same memory.
        const std::size_t at_once = plan.copies ? 1 : unordered_columns;
        plan.working_bytes = at_once * counted_bytes(rows, groups, features, plan.copies);
    } else {
        plan.group_bits = bits_for(groups - 1);
        plan.bucket_bits = partition_bits(rows, plan.group_bits);
        const unsigned low_bits = plan.group_bits - plan.bucket_bits;
        plan.bucket_groups = std::size_t(1) << (low_bits < kMostCountedBucketBits ? low_bits
                                                                                  : kMostCountedBucketBits);
        plan.copies = copies_bucket_rows(features);
        // Carried values need copies of the latest rows: there is no row
        // number to read them by.
        plan.payload = plan.copies ? kValues : kRowNumbers;
        // The columns take their turns with the same memory.
        plan.working_bytes = partitioned_bytes(rows, features, plan.bucket_bits, plan.bucket_groups);
    }
    return plan;
}

// ---- the way through a bucket of a partition ---------------------------

enum BucketWay {
    // Fewer than two rows: no distance.
    kNoDistance,
    // Count, place and add, in cache.
    kCountPlaceAdd,
    // Insertion sort in place, then the neighbours of each group.
    kInserted,
    // Sorted by its groups' digits, least significant first, then one
    // sweep over its neighbours.
    kSorted,
    // Rows too wide to move at every digit, or of one value, sorted or
    // split, where the spare has room (sorts_values_places()): their
    // places in the bucket sorted by the digits of their groups, then one
    // sweep over the neighbours, each row read where it lies.
    kSortedPlaces,
    // Split by the next bits into smaller buckets, the small ones then put
    // in order in place and the others taken their own way, and one sweep
    // over the neighbours of the small ones.
    kSplit
};

// The bits of a digit over a bucket of `rows` rows: enough for about one
// row a value, at most `most` and at most the bits left.
inline unsigned digit_bits(std::size_t rows, unsigned low_bits, unsigned most) {
    unsigned bits = bits_for(rows);
    if (bits > most) bits = most;
    if (bits > low_bits) bits = low_bits;
    return bits;
}

// The bits a split takes.
inline unsigned split_bits(std::size_t rows, unsigned low_bits) {
    return digit_bits(rows, low_bits, kMostSplitBits);
}

// The digits that sort a bucket of `rows` rows by its lowest `low_bits`
// bits, each of at most kMostDigitBits bits.
inline unsigned sort_digits(std::size_t rows, unsigned low_bits) {
    const unsigned most_bits = digit_bits(rows, low_bits, kMostDigitBits);
    return most_bits == 0 ? 0 : (low_bits + most_bits - 1) / most_bits;
}

// The bits of each of those digits: the bits left shared evenly, so that
// no digit is wider than it need be.
inline unsigned sort_digit_bits(std::size_t rows, unsigned low_bits) {
    const unsigned digits = sort_digits(rows, low_bits);
    return digits == 0 ? 0 : (low_bits + digits - 1) / digits;
}

// Whether a bucket of `rows` rows whose groups differ in their lowest
// `low_bits` bits has few enough groups to count (kMostCountedBucketBits),
// at most two a row ...
inline bool counts_bucket(std::size_t rows, unsigned low_bits) {
    return low_bits <= kMostCountedBucketBits && (std::size_t(1) << low_bits) <= 2 * rows;
}

// ... and, where it has, whether it has fewer rows than groups, and is
// sorted instead where its rows are placed in a pass.
inline bool sorts_sparse_bucket(std::size_t rows, unsigned low_bits) {
    return rows < (std::size_t(1) << low_bits);
}

// A bucket of `rows` rows whose groups differ in their lowest `low_bits`,
// its rows carrying `width` doubles; `chained` where they are read from the
// matrix, none copied (kMostChainedBucketRows). A bucket that counting
// leaves to be sorted has at least 2^(low_bits - 1) rows, which one digit
// sorts.
inline BucketWay bucket_way(std::size_t rows, unsigned low_bits, std::size_t width, bool chained = false) {
    if (rows < 2) return kNoDistance;
    if (counts_bucket(rows, low_bits)) {
        if (sorts_sparse_bucket(rows, low_bits)) return width > kMostSortedWidth ? kSortedPlaces : kSorted;
        return chained && rows <= kMostChainedBucketRows ? kSorted : kCountPlaceAdd;
    }
    if (rows <= kMostInsertedRows) return kInserted;
    if (sort_digits(rows, low_bits) <= kMostSortedDigits) {
        if (width > kMostSortedWidth) return kSortedPlaces;
        if (rows >= kLeastSortedRows) return kSorted;
    }
    return kSplit;
}

// A bucket of one feature column's values that is split for too few rows
// to move at every digit (kLeastSortedRows) has its places sorted instead
// where the spare has room (sorts_values_places()), two digits of at most
// kMostSplitBits bits sort it and the split would leave its parts at least
// this many bits: a digit then moves an 8-byte record a row, its counters
// in L1, which costs less than the split's parts once those have bits
// enough left to need putting in order. Measured, not derived: with fewer
// bits left the split was faster, and digits of 12 bits, whose counters
// spill out of L1 for so few rows, were slower. (Edge lists of one feature
// column, buckets of 2150 to 2560 rows, side by side, sorted against
// split: 2.2e6 rows with labels spread up to 2^32 - 1, 22 bits left, 12 to
// 17 % faster; 1.5e5 rows with 16 to 22 bits left, 3 to 15 %; 1e4 rows
// with 16 and 18, the same to 7 %; with 15, the same to 4 % slower; with
// 13 and 14, 5 to 25 % slower; with 24, two digits of 12 bits, 4 % slower.
// Smaller buckets, which only skewed labels leave beside large ones, take
// the same rule unmeasured: they cost little beside those.)
const unsigned kLeastBitsLeftBySplit = 5;
inline bool sorts_split_places(std::size_t rows, unsigned low_bits) {
    const unsigned digits = sort_digits(rows, low_bits);
    return digits != 0 && digits <= kMostSortedDigits && sort_digit_bits(rows, low_bits) <= kMostSplitBits &&
           low_bits >= split_bits(rows, low_bits) + kLeastBitsLeftBySplit;
}

// Whether a bucket of rows of one feature column's values, which
// bucket_way() takes `way`, has its places sorted instead, its spare
// `spare_doubles` doubles from its first payload on: where the digits sort
// it (kSorted), or it is split with bits enough left
// (sorts_split_places()), and the spare has room for the records
// (sorts_places_in_spare()).
inline bool sorts_values_places(BucketWay way, std::size_t rows, unsigned low_bits, std::size_t spare_doubles) {
    return (way == kSorted || (way == kSplit && sorts_split_places(rows, low_bits))) &&
           sorts_places_in_spare(rows, spare_doubles);
}

inline bool takes_in_row_order(std::size_t rows, unsigned low_bits, std::size_t width, std::size_t room_rows) {
    return counts_bucket(rows, low_bits) && (rows + width - 1) / width <= room_rows;
}

inline std::size_t bucket_spare(std::size_t rows, unsigned low_bits, std::size_t width) {
    // A chained bucket sorted where it would be counted needs the same:
    // its rows carry one double.
    switch (bucket_way(rows, low_bits, width)) {
    case kCountPlaceAdd:
        return (rows + width - 1) / width;
    case kSorted:
    case kSplit:
        return rows;
    case kSortedPlaces:
        // Two places and groups a row, the digits' two sides, each in a
        // double.
        return (2 * rows + width - 1) / width;
    default:
        return 0;
    }
}

}  // namespace tessaline

#endif
