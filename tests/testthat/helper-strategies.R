# Where cmasum() changes its way through the data. Keep in sync with the
# constants of the C++ named beside each; tools/plan-test.sh checks the
# plan against these values at both sides of every limit.
most_counted_groups <- 4096              # kMostCountedGroups, src/plan.h
least_rows_per_counted_group <- 32       # kLeastRowsPerCountedGroup, src/plan.h
most_copied_features <- 16               # kMostCopiedFeatures, src/plan.h
most_copied_row_bytes <- 256 * 2^10      # kMostCopiedRowBytes, src/plan.h
partition_bucket_rows <- 4096            # kPartitionBucketRows, src/plan.h
partition_line_rows <- 16                # kPartitionLineRows, src/plan.h
most_partition_bits <- 10                # kMostPartitionBits, src/plan.h
most_counted_bucket_bits <- 12           # kMostCountedBucketBits, src/plan.h
most_chained_bucket_rows <- 8192         # kMostChainedBucketRows, src/plan.h
most_inserted_rows <- 16                 # kMostInsertedRows, src/plan.h
most_split_bits <- 11                    # kMostSplitBits, src/plan.h
most_digit_bits <- 12                    # kMostDigitBits, src/plan.h
most_sorted_digits <- 2                  # kMostSortedDigits, src/plan.h
most_sorted_width <- 2                   # kMostSortedWidth, src/plan.h
least_sorted_rows <- 2560                # kLeastSortedRows, src/plan.h
least_bits_left_by_split <- 5            # kLeastBitsLeftBySplit, src/plan.h
most_directly_placed_bytes <- 24 * 2^20  # kMostDirectlyPlacedBytes, src/plan.h
most_directly_placed_width <- 5          # kMostDirectlyPlacedWidth, src/plan.h
most_two_line_staged_width <- 5          # kMostTwoLineStagedWidth, src/plan.h
most_value_passes <- 5                   # kMostValuePasses, src/plan.h
huge_pages_from <- 4 * 2^20              # kHugePagesFrom, src/working_memory.h
distance_block <- 256                    # kDistanceBlock, src/row_geometry.h
before_block <- 2048                     # kBeforeBlock, src/row_geometry.h
most_register_summed_columns <- 24       # kMostRegisterSummedColumns, src/row_geometry.h

# Both label columns examine k - 2 labels; a partitioned column numbers its
# groups 0 .. k - 3, in this many bits.
group_bits <- function(k) if (k <= 3) 0 else floor(log2(k - 3)) + 1

# The fewest rows that the partition buckets by `top` high bits (top >= 1,
# with enough groups): a bucket more, while more than kPartitionBucketRows
# rows would fall in each.
rows_for_partition_bits <- function(top) (partition_bucket_rows + 1) * 2^(top - 1)
# ... and the most.
most_rows_for_partition_bits <- function(top) partition_bucket_rows * 2^top

# Cases on both sides of the limits between the ways that do not need the
# rows in order: a label count k, a number of rows n and of feature
# columns, and whether most rows carry one label. Each is named for the
# way cmasum() takes it.
strategy_cases <- function() {
  k_counted <- most_counted_groups + 2
  k_beyond <- most_counted_groups + 3
  n_counted <- least_rows_per_counted_group * most_counted_groups
  # The most feature columns whose copies fit kMostCopiedRowBytes at the
  # most counted groups.
  f_copied <- most_copied_row_bytes / (8 * most_counted_groups)
  # Buckets with `low` bits of their groups left.
  k_wide <- 2^16 + 3
  n_low_bits <- function(k, low) rows_for_partition_bits(group_bits(k) - low)
  # Counted columns copy rows of each count of feature columns in a pass
  # compiled for it, up to the most they copy.
  copied <- lapply(seq_len(most_copied_features), function(f) {
    list(name = sprintf("counted, copies of %d feature columns", f), k = 5, n = 120, features = f)
  })
  c(copied, list(
    list(name = "counted, no copies: one feature column too many", k = 5, n = 120,
         features = most_copied_features + 1),
    list(name = "counted at its most groups, copies at their most bytes", k = k_counted,
         n = n_counted, features = f_copied),
    list(name = "counted at its most groups, no copies: one feature column more than fits",
         k = k_counted, n = n_counted, features = f_copied + 1),
    list(name = "partitioned: one row a group too few to count", k = k_counted,
         n = n_counted - 1, features = 1),
    list(name = "partitioned: one group more than counted", k = k_beyond, n = n_counted + 4,
         features = 1),
    # A single bucket of 150 rows and 2^13 groups, split, leaves no room
    # for the feature values of more than one feature column: row numbers,
    # with copies of the latest rows...
    list(name = "partitioned, one bucket split, row numbers carried", k = k_beyond, n = 150,
         features = 3),
    # ... and without them, one feature column more than copies take.
    list(name = "partitioned, one bucket split, row numbers carried, no copies", k = k_beyond, n = 150,
         features = most_copied_features + 1),
    # Rows too wide to copy carry their numbers, each row's features read
    # from the matrix: buckets of 2^12 groups that would be counted are
    # sorted, and their neighbours measured a feature column at a time...
    list(name = "partitioned, buckets chained, row numbers carried, no copies", k = k_beyond,
         n = rows_for_partition_bits(1), features = most_copied_features + 1),
    # ... up to kMostChainedBucketRows rows; a bucket of more, which holds
    # the label that most rows carry, is counted.
    list(name = "partitioned, most rows in one bucket, too many to chain: counted, no copies",
         k = k_beyond, n = 3 * most_chained_bucket_rows, features = most_copied_features + 1,
         skewed = TRUE),
    # Buckets copy the latest rows of the most feature columns, whatever
    # their groups; the rows carry their values, a bucket too large for
    # the room taken in row order.
    list(name = "partitioned, buckets of 2^11 groups, copies of the most feature columns",
         k = k_beyond, n = rows_for_partition_bits(2), features = most_copied_features),
    # Buckets of 2^12 groups: those of one drawn label hold about 3900
    # rows, fewer than their groups, and are sorted; those of two or more
    # are counted. Rows of one feature column have their places sorted in
    # the spare's room, wider ones are moved.
    list(name = paste("partitioned, buckets with 12 bits left, counted or, with fewer rows than groups,",
                      "their places sorted in the spare"),
         k = k_wide, n = n_low_bits(k_wide, most_counted_bucket_bits), features = 1),
    list(name = "partitioned, buckets with 12 bits left, counted or, with fewer rows than groups, sorted",
         k = k_wide, n = n_low_bits(k_wide, most_counted_bucket_bits), features = most_sorted_width),
    # Rows too wide to place straight go through staged lines, their
    # labels converted a block at a time; the rows are too wide to move, so
    # the places of the buckets with fewer rows than groups are sorted.
    list(name = paste("partitioned, buckets with 12 bits left, values placed through staged lines,",
                      "counted or, with fewer rows than groups, their places sorted"),
         k = k_wide, n = n_low_bits(k_wide, most_counted_bucket_bits),
         features = most_directly_placed_width + 1),
    # Where most rows carry one label, its bucket, counted, holds too many
    # rows for their values: it is taken in row order in a pass of its own.
    list(name = "partitioned, most rows in one bucket counted with 12 bits left, taken in row order",
         k = k_wide, n = n_low_bits(k_wide, most_counted_bucket_bits), features = most_copied_features,
         skewed = TRUE),
    # Buckets with 13 bits left: two digits of 7 and 6 bits sort rows of up
    # to kMostSortedWidth doubles where they hold kLeastSortedRows rows or
    # more (the most rows of the partition's bits leave about 4400 a drawn
    # label), and the places of wider ones, up to the most copied; fewer
    # rows are split.
    list(name = "partitioned, buckets sorted with 13 bits left", k = k_wide,
         n = most_rows_for_partition_bits(group_bits(k_wide) - most_counted_bucket_bits - 1),
         features = most_sorted_width),
    # Rows of one feature column have their places sorted instead, in the
    # room the partition leaves its spare: each bucket holds far fewer
    # than half the rows.
    list(name = "partitioned, one feature column, buckets' places sorted in the spare with 13 bits left",
         k = k_wide, n = most_rows_for_partition_bits(group_bits(k_wide) - most_counted_bucket_bits - 1),
         features = 1),
    list(name = "partitioned, buckets too small to sort with 13 bits left: split", k = k_wide,
         n = n_low_bits(k_wide, most_counted_bucket_bits + 1), features = most_sorted_width),
    list(name = "partitioned, buckets' places sorted with 13 bits left: rows too wide to move",
         k = k_wide, n = n_low_bits(k_wide, most_counted_bucket_bits + 1),
         features = most_sorted_width + 1),
    # With the most feature columns copied, the values of the rows would
    # take more passes than allowed: the rows carry their numbers, which
    # the digits move.
    list(name = paste("partitioned, buckets sorted with 13 bits left, row numbers carried,",
                      "copies of the most feature columns"),
         k = k_wide, n = n_low_bits(k_wide, most_counted_bucket_bits + 1),
         features = most_copied_features),
    # Where most rows carry one label, its bucket holds too many rows for
    # their values: it is sorted whole with 13 bits left, with 23 by two
    # digits of 12 and 11 bits, with 24 by two of 12, its rows moved: with
    # more than half the rows, the spare has no room for their places. The
    # other buckets are small.
    list(name = "partitioned, most rows in one bucket, sorted with 13 bits left, the others small",
         k = k_wide, n = n_low_bits(k_wide, most_counted_bucket_bits + 1), features = 1,
         skewed = TRUE),
    list(name = "partitioned, most rows in one bucket, sorted with 23 bits left",
         k = 2^26 + 3, n = n_low_bits(2^26 + 3, 2 * most_digit_bits - 1), features = 1, skewed = TRUE),
    list(name = "partitioned, most rows in one bucket, sorted with 24 bits left",
         k = 2^27 + 3, n = n_low_bits(2^27 + 3, 2 * most_digit_bits), features = 1, skewed = TRUE),
    # One bucket of all the rows, one too few to sort, whose 21 bits two
    # digits would take: split by 11, the part that holds most rows
    # counted with the 10 left.
    list(name = "partitioned, most rows in one bucket too small to sort, split, its largest part counted",
         k = 2^20 + 3, n = least_sorted_rows - 1, features = 1, skewed = TRUE),
    # Split with 25 bits left, one more than two digits take, the labels of
    # many rows make parts of their own, sorted in the room of the split
    # bucket's rows; the first bucket, which holds about half of the rows,
    # is too large for the rows' values, which give way to their numbers.
    # (Places sorted within a split: test-cmasum.R, rows carrying their
    # values.)
    list(name = "partitioned, buckets split with 25 bits left, their parts sorted, row numbers carried",
         k = 2^28 + 3, n = n_low_bits(2^28 + 3, 2 * most_digit_bits + 1),
         features = most_sorted_width + 1),
    list(name = "partitioned, most rows in one bucket: fewer rows than groups",
         k = k_beyond, n = 150, features = 1, skewed = TRUE),
    # Labels up to 2^32 - 1 need more digits than are sorted.
    list(name = "partitioned, labels up to 2^32 - 1: splits within splits", k = 2^32 - 1,
         n = 150, features = 1),
    list(name = "partitioned, labels up to 2^32 - 1, row numbers carried, buckets without copies",
         k = 2^32 - 1, n = 150, features = most_copied_features + 1)))
}

# The fewest items of a pair table whose rows put the working memory of
# every way on huge pages: at least 8 bytes a row for each.
huge_pair_table_items <- function() {
  rows <- huge_pages_from / 8 * 1.05
  ceiling((1 + sqrt(1 + 8 * rows)) / 2)
}

# Items of a pair table whose first run the pair-table way measures in
# more than `blocks` blocks of rows.
pair_table_items_in_blocks <- function(blocks) blocks * distance_block + 2
