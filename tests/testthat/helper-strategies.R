# Where cmasum() changes its way through the data. Keep in sync with the
# C++: kMostBucketedGroups in src/cmasum.cpp, kMaxDigitBits in
# src/gathered_paths.h, kHugePagesFrom in src/uninitialised_block.h, and the
# bucket chunks of src/bucketed_paths.h (256 distances in 2568 bytes).
most_bucketed_groups <- 2^15
max_digit_bits <- 11
huge_pages_from <- 4 * 2^20
bucket_bytes_per_distance <- 2568 / 256

# Both label columns examine k - 2 labels, so a label count k gives k - 2
# groups to each; a gathered column numbers its groups 0 .. k - 3.
strategy_label_counts <- function() {
  most_bucketed <- most_bucketed_groups + 2
  most_two_passes <- 2^(2 * max_digit_bits) + 2
  c(bucketed = 5, bucketed = most_bucketed, gathered_in_two_passes = most_bucketed + 1,
    gathered_in_two_passes = most_two_passes, gathered_in_three_passes = most_two_passes + 1,
    gathered_in_three_passes = 2^32 - 1)
}

# The fewest items of a pair table whose rows put the gathered ordering's
# buffers (8 bytes a row) and the buckets' chunks on huge pages.
huge_pair_table_items <- function() {
  rows <- max(huge_pages_from / 8, huge_pages_from / bucket_bytes_per_distance) * 1.05
  ceiling((1 + sqrt(1 + 8 * rows)) / 2)
}
