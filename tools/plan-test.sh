#!/usr/bin/env bash
# Compiles tools/plan-test.cpp against the package's plan (src/plan.h) and
# runs it with the limits the test suite builds its cases from
# (tests/testthat/helper-strategies.R). Usage: bash tools/plan-test.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
limits=$(Rscript -e '
  source(file.path("tests", "testthat", "helper-strategies.R"))
  names <- c("most_counted_groups", "least_rows_per_counted_group", "most_copied_features",
             "most_copied_row_bytes", "partition_bucket_rows", "most_partition_bits",
             "most_counted_bucket_bits", "most_chained_bucket_rows", "most_inserted_rows", "most_split_bits",
             "most_digit_bits", "most_value_passes", "most_sorted_digits", "most_sorted_width", "least_sorted_rows",
             "least_bits_left_by_split",
             "most_directly_placed_bytes", "most_directly_placed_width", "most_two_line_staged_width",
             "distance_block", "before_block", "most_register_summed_columns", "partition_line_rows",
             "huge_pages_from")
  cat(sprintf("%s=%.0f", names, sapply(names, get)), sep = "\n")')
"${CXX:-g++}" -std=gnu++11 -O1 -Wall -Wextra -pedantic -Werror -I src tools/plan-test.cpp \
  -o "$work/plan-test"
# shellcheck disable=SC2086
"$work/plan-test" $limits
