# Where cmasum() changes its way through the data. Keep in sync with the
# constants of the C++ named beside each.
most_counted_groups <- 2^15       # kMostCountedGroups, src/cmasum.cpp
most_copied_features <- 16        # kMostCopiedFeatures, src/counted_paths.h
partition_bucket_rows <- 2^12     # kPartitionBucketRows, src/partitioned_paths.h
most_partition_bits <- 10         # kMostPartitionBits, src/partitioned_paths.h
most_bucket_digit_bits <- 11      # kMostBucketDigitBits, src/partitioned_paths.h
max_digit_bits <- 11              # kMaxDigitBits, src/gathered_paths.h
huge_pages_from <- 4 * 2^20       # kHugePagesFrom, src/uninitialised_block.h
pair_table_block_bytes <- 2^19    # kPairTableBlockBytes, src/pair_table_paths.h

# Both label columns examine k - 2 labels; a partitioned or gathered column
# numbers its groups 0 .. k - 3, in this many bits.
group_bits <- function(k) if (k <= 3) 0 else floor(log2(k - 3)) + 1

# The fewest rows that the partition buckets by `top` high bits (top >= 1,
# with enough groups): a bucket more, while more than kPartitionBucketRows
# rows would fall in each.
rows_for_partition_bits <- function(top) (partition_bucket_rows + 1) * 2^(top - 1)

# Cases on both sides of every switch between and within the strategies
# that do not need the rows in order: a label count k, a number of rows n
# and of feature columns, and whether most rows carry one label. Each is
# named for the way cmasum() takes it.
strategy_cases <- function() {
  k_counted <- most_counted_groups + 2
  k_beyond <- most_counted_groups + 3
  # A bucket with `low` bits left is added up counted up to 11 bits, and
  # sorted in as many passes of at most 11 bits as it takes beyond.
  n_low_bits <- function(k, low) rows_for_partition_bits(group_bits(k) - low)
  k_two_passes <- 2^(2 * max_digit_bits) + 2
  list(
    list(name = "counted, copies", k = 5, n = 120, features = 1),
    list(name = "counted at its most groups, copies", k = k_counted, n = 150, features = 3),
    list(name = "counted, no copies", k = k_counted, n = 150, features = most_copied_features + 1),
    list(name = "partitioned, one bucket sorted in 2 passes", k = k_beyond, n = 150, features = 1),
    list(name = "partitioned, buckets sorted with 12 bits left", k = k_beyond,
         n = n_low_bits(k_beyond, most_bucket_digit_bits + 1), features = 1),
    list(name = "partitioned, buckets counted with 11 bits left", k = k_beyond,
         n = n_low_bits(k_beyond, most_bucket_digit_bits), features = 1),
    # With more bits left a bucket is counted all the same where it holds
    # two rows or more for each of its groups, as where most rows carry one
    # label.
    list(name = "partitioned, most rows in one bucket, counted with 12 bits left, the others sorted",
         k = k_beyond, n = n_low_bits(k_beyond, most_bucket_digit_bits + 1), features = 1,
         skewed = TRUE),
    list(name = "partitioned, most rows in one bucket, sorted: fewer rows than groups",
         k = k_beyond, n = 150, features = 1, skewed = TRUE),
    list(name = "partitioned, buckets sorted in 2 passes of 11 bits", k = k_two_passes + 1,
         n = n_low_bits(k_two_passes + 1, 2 * most_bucket_digit_bits), features = 1),
    list(name = "partitioned, one bucket sorted in 3 passes", k = 2^32 - 1, n = 150, features = 1),
    list(name = "gathered in 2 passes", k = k_beyond, n = 150, features = 2),
    list(name = "gathered in 2 passes, most groups", k = k_two_passes, n = 150, features = 3),
    list(name = "gathered in 3 passes", k = k_two_passes + 1, n = 150, features = 2),
    list(name = "gathered in 3 passes, labels up to 2^32 - 1", k = 2^32 - 1, n = 150, features = 2))
}

# The fewest items of a pair table whose rows put the working memory of
# every strategy on huge pages: 16 bytes a row for the partition, 8 for the
# gathered ordering's buffers and for the counted distances.
huge_pair_table_items <- function() {
  rows <- huge_pages_from / 8 * 1.05
  ceiling((1 + sqrt(1 + 8 * rows)) / 2)
}

# Items of a pair table whose second column the pair-table strategy takes in
# more than one block.
pair_table_items_in_blocks <- function(blocks) {
  ceiling(sqrt(pair_table_block_bytes / 8 * blocks))
}
