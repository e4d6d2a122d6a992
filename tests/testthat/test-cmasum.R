with_value <- function(x, i, j, value) {
  x[i, j] <- value
  x
}

test_that("cmasum gives the path length of each listed matrix", {
  m <- pairs_m()
  m_47 <- m
  m_47[m_47[, 3] == 4, 3] <- 4.7
  cases <- list(
    list("all pairs of four items", m, 23),
    list("integer matrix", array(as.integer(m), dim(m)), 23),
    list("two feature columns",
         rows(c(0, 0, 1, 2), c(3, 4, 1, 3), c(6, 8, 2, 3)), 10),
    list("row order, not value order",
         rows(c(7, 1, 4), c(0, 1, 2), c(3, 1, 3)), 10),
    list("label k - 1 of the first column is not examined",
         rows(c(0, 3, 4), c(5, 3, 4), c(9, 1, 2)), 5),
    list("label 2 of the second column is not examined",
         rows(c(0, 1, 2), c(5, 1, 2), c(9, 1, 3)), 9),
    list("k = 2 examines nothing", rows(c(0, 1, 2), c(5, 1, 2)), 0),
    list("fractional second labels", m_47, 10),
    list("NA second label", with_value(m, 6, 3, NA), 0),
    list("NaN last second label", with_value(m, 6, 3, NaN), 0),
    list("NaN first second label", with_value(m, 1, 3, NaN), 0),
    list("NaN first label", with_value(m, 1, 2, NaN), 20),
    list("label 1 + 2^-52 is not 1", with_value(m, 3, 2, 1 + 2^-52), 19),
    list("k = 0", rows(c(0, 1, 0.5), c(3, 1, 0.9)), 0),
    list("infinite largest label", rows(c(0, 1, 2), c(3, 1, Inf)), 0),
    list("no feature columns", rows(c(1, 2), c(1, 3), c(1, 3), c(2, 3)), 0),
    list("one row", rows(c(5, 1, 9)), 0),
    list("no rows", matrix(numeric(0), 0, 3), 0),
    list("row outside every examined group", rbind(m, c(NaN, 0, 2)), 23),
    list("infinite feature", with_value(m, 1, 1, Inf), Inf),
    list("label count 1 examines nothing", rows(c(0, 1, 1), c(5, 1, 1)), 0),
    list("largest second label -1 or less", rows(c(0, 1, -1), c(5, 1, -3)), 0),
    list("largest second label -Inf", rows(c(0, 1, -Inf), c(5, 1, -Inf)), 0),
    list("far larger labels than rows",
         rows(c(0, 1, 2), c(1, 1, 4294967295), c(3, 5, 4294967295)), 3),
    list("sum of squares overflows",
         rows(c(1e200, 1, 2), c(-1e200, 1, 3), c(0, 2, 3)), 3e200),
    list("sum of squares underflows",
         rows(c(0, 1, 2), c(3e-200, 1, 3), c(0, 2, 3)), 6e-200),
    list("sum of squares of two features overflows",
         rows(c(0, 0, 1, 2), c(3 * 2^600, 4 * 2^600, 1, 3), c(0, 0, 2, 3)), 10 * 2^600),
    list("sum of squares of two features underflows",
         rows(c(0, 0, 1, 2), c(3 * 2^-600, 4 * 2^-600, 1, 3), c(0, 0, 2, 3)), 10 * 2^-600),
    list("one of two squares overflows",
         rows(c(0, 0, 1, 2), c(2^600, 1, 1, 3), c(0, 0, 2, 3)), 2^601)
  )
  # A table of all pairs of three items is measured a block at a time,
  # its rows reversed one row at a time.
  out_of_range <- grep("squares", vapply(cases, `[[`, "", 1))
  for (case in cases[out_of_range]) {
    cases[[length(cases) + 1]] <- list(paste(case[[1]], "rows reversed"),
                                       case[[2]][rev(seq_len(nrow(case[[2]]))), ], case[[3]])
  }
  for (case in cases) {
    expect_identical(cmasum(case[[2]]), case[[3]], info = case[[1]])
    expect_identical(via_call(case[[2]]), cmasum(case[[2]]), info = case[[1]])
  }
})

test_that("a row distance that is not a number makes the result NaN, not NA", {
  m <- pairs_m()
  for (x in list(with_value(m, 1, 1, NaN), with_value(m, 1, 1, NA),
                 with_value(with_value(m, 1, 1, Inf), 2, 1, Inf))) {
    expect_true(is.nan(cmasum(x)))
    expect_true(is.nan(via_call(x)))
  }
})

test_that("cmasum agrees bit for bit with plain arithmetic on random matrices", {
  set.seed(20261221)
  for (i in seq_len(repetitions(300))) {
    n <- sample(0:60, 1)
    p <- sample(2:6, 1)
    k <- sample(1:9, 1)
    x <- matrix(round(rnorm(n * p), sample(c(0, 8), 1)), n, p)
    if (n > 0) {
      x[, p - 1] <- sample(c(0:k, 1.5, NA), n, TRUE, prob = c(rep(1, k + 1), 0.1, 0.02))
      x[, p] <- sample(0:k, n, TRUE)
      if (sample(4, 1) == 1) x <- x[order(x[, p - 1], x[, p]), , drop = FALSE]
    }
    expect_identical(cmasum(x), cmasum_reference(x))
  }
})

# A table of all pairs of k items in row order, behind `features` feature
# columns: the pair-table strategy, unless a single label breaks the
# pattern.
pair_table_matrix <- function(k, features = 1) {
  ij <- which(upper.tri(diag(k)), arr.ind = TRUE)
  ij <- ij[order(ij[, 1], ij[, 2]), , drop = FALSE]
  cbind(matrix(full_mantissas(nrow(ij) * features), ncol = features), ij + 0)
}

test_that("pair tables in row order and shuffled give the reference result", {
  set.seed(3)
  for (k in c(40, if (light_tests()) 120 else 300)) {
    for (f in c(2, 3)) {
      x <- pair_table_matrix(k, f)
      info <- sprintf("k = %d, %d features", k, f)
      expect_identical(cmasum(x), cmasum_reference(x), info = info)
      by_second <- x[order(x[, f + 2], x[, f + 1]), ]
      expect_identical(cmasum(by_second), cmasum_reference(by_second), info = info)
      shuffled <- x[sample(nrow(x)), ]
      expect_identical(cmasum(shuffled), cmasum_reference(shuffled), info = info)
    }
  }
})

test_that("labels spread far wider than the rows give the reference result", {
  set.seed(4)
  n <- 5000
  spread <- c(sample(1e9, 1500), 2^32 - 1)
  x <- cbind(rnorm(n), sample(spread, n, TRUE), sample(spread, n, TRUE))
  x[1, 3] <- 2^32 - 1
  expect_identical(cmasum(x), cmasum_reference(x))
  x[, 2] <- sort(x[, 2])
  expect_identical(cmasum(x), cmasum_reference(x))
})

# A matrix whose labels take a few distinct values spread up to k, so that
# groups hold several rows, mixed with labels that never take part. Some
# labels differ only in their higher bits, so that a radix pass that went
# wrong would interleave their rows; two of them, 2^12 apart, have no drawn
# label between them, so that a sweep comparing only the low bits of
# neighbouring groups would join theirs. `skewed`: most rows carry the label 3,
# examined in both columns; `odd_feature`: one feature value is NA, NaN or
# infinite.
spread_label_matrix <- function(n, k, features, skewed, odd_feature) {
  related <- 3 + c(0, 2^8, 2^11, 2^11 + 2^12, 2^16, 2^22, 2^23, 2^31)
  drawn <- sample(k, 6, replace = TRUE)
  drawn <- drawn[drawn <= related[3] | drawn >= related[4]]
  values <- unique(c(1, 2, 3, k - 2, k - 1, k, drawn, related[related <= k]))
  strays <- c(NA, NaN, 0, -3, 2.5, k + 1, k - 0.5, Inf)
  labels <- function(pool) {
    v <- sample(values, n, TRUE)
    if (skewed) v[runif(n) < 0.8] <- 3
    stray <- runif(n) < 0.1
    v[stray] <- sample(pool, sum(stray), TRUE)
    v
  }
  x <- cbind(matrix(rnorm(n * features), n, features),
             labels(strays), labels(c(0, -3, 2.5, k - 0.5)))
  x[sample(n, 1), features + 2] <- k
  if (odd_feature) x[sample(n, 1), sample(features, 1)] <- sample(c(NA, NaN, Inf, -Inf), 1)
  x
}

test_that("every strategy agrees bit for bit with plain arithmetic", {
  set.seed(5)
  for (case in strategy_cases()) {
    large <- case$n > 1000
    for (i in seq_len(if (large) 1 else repetitions(10))) {
      # The first draw of every case, the only one of a large case, has no
      # odd feature value: its NaN or infinite total would hide a wrong way
      # through the rows.
      x <- spread_label_matrix(case$n, case$k, case$features, skewed = isTRUE(case$skewed),
                               odd_feature = i > 1 && runif(1) < 0.3)
      p <- ncol(x)
      # In row order no column streams; sorted by one of them, that one
      # does. NA and NaN would sort last, after the largest label, so that
      # the column would not stream: sorted, its strays that are not a
      # number become -Inf, which still examines nothing.
      for (order_by in list(NULL, p - 1, p)) {
        y <- x
        if (!is.null(order_by)) {
          y[is.na(y[, order_by]), order_by] <- -Inf
          y <- y[order(y[, order_by]), , drop = FALSE]
        }
        expect_identical(cmasum(y), cmasum_reference(y),
                         info = sprintf("%s, k = %.0f, n = %d", case$name, case$k, case$n))
      }
    }
  }
})

# One bucket of one feature column with 17 bits of groups left, sorted by
# two digits: its places are sorted where the room that its rows leave the
# spare, two rows a row and a line of groups for the bucket and one more,
# less its places in whole lines, holds two records a row. The most rows
# that fill it to its last double take the new way; rows whose records
# would pass it by a line move instead (a line past the room shows under
# the sanitizers).
test_that("one feature column's places sorted in the spare fill its room, and one line more moves the rows", {
  set.seed(31)
  n <- partition_bucket_rows - partition_line_rows
  k <- 2^16 + 3
  places <- function(m) ceiling(m / partition_line_rows) * partition_line_rows
  spare <- function(m) 2 * n + 2 * partition_line_rows - places(m)
  m <- least_sorted_rows:n
  cases <- c(fills = max(m[2 * m <= spare(m)]),
             beyond = min(m[2 * m >= spare(m) + partition_line_rows]))
  for (case in names(cases)) {
    members <- cases[[case]]
    first <- rep(0, n)
    first[sample(n, members)] <- sample(k - 2, members, TRUE)
    x <- cbind(rnorm(n), first, c(rep(0, n - 1), k))
    total <- cmasum(x)
    expect_identical(total, cmasum_reference(x), info = case)
    expect_gt(total, 0)
  }
})

# One feature column in 16 buckets of about 2300 rows, too few to sort by
# moving their rows, each over about 500 groups of a few rows whose labels
# differ in both digits' bits: their places are sorted where a split would
# leave its parts enough bits (16 left) and two digits of at most
# kMostSplitBits bits sort them (22); with a bit fewer (15) or more (23,
# two digits of 12 bits), they are split.
test_that("one feature column's buckets too small to move their rows are sorted or split by their bits left", {
  set.seed(37)
  top <- 4
  n <- 2^top * (2^most_split_bits + least_sorted_rows) / 2
  fewest <- most_split_bits + least_bits_left_by_split
  most <- most_sorted_digits * most_split_bits
  # The reference's time follows the groups; a light run keeps the two
  # cases whose places are sorted.
  groups_a_bucket <- if (light_tests()) 100 else 500
  lows <- if (light_tests()) c(fewest, most) else c(fewest - 1, fewest, most, most + 1)
  for (low in lows) {
    # Groups 0 .. k - 3 fill all 2^top buckets.
    k <- 2^(low + top) + 2
    stopifnot(group_bits(k) == low + top, n >= rows_for_partition_bits(top),
              n <= most_rows_for_partition_bits(top))
    pool <- sample(k - 2, groups_a_bucket * 2^top)
    x <- cbind(rnorm(n), sample(pool, n, TRUE), sample(pool, n, TRUE))
    x[1, 3] <- k
    total <- cmasum(x)
    expect_identical(total, cmasum_reference(x), info = sprintf("%d bits left", low))
    expect_gt(total, 0)
  }
})

# Each count of feature columns that a counted column copies has a pass
# compiled for it, in each of the ways that counted copies take. The other
# column adds nothing, so that the result is the counted column's total
# itself: a fault in its last bit cannot be lost in the sum of the two.
test_that("counted columns copying rows of every count of feature columns give the reference result", {
  set.seed(23)
  n <- 120
  k <- 5
  with_largest <- function(v) replace(v, 1, k)
  setups <- list(
    "two counted columns in turns, the first adding nothing" =
      function() cbind(sample(c(0, -1), n, TRUE), with_largest(sample(3:k, n, TRUE))),
    "a counted column beside a streamed one adding nothing" =
      function() cbind(sample(1:(k - 2), n, TRUE), c(rep(0, n - 1), k)),
    "a streamed column adding nothing beside a counted one" =
      function() cbind(rep(0, n), with_largest(sample(3:k, n, TRUE))))
  for (f in seq_len(most_copied_features)) {
    for (setup in names(setups)) {
      for (i in seq_len(repetitions(3))) {
        x <- cbind(matrix(rnorm(n * f), n, f), setups[[setup]]())
        expected <- cmasum_reference(x)
        info <- sprintf("%s, %d features", setup, f)
        expect_gt(expected, 0, label = info)
        expect_identical(cmasum(x), expected, info = info)
      }
    }
  }
})

test_that("rows measured a feature column at a time rescale far and close rows as the others do", {
  set.seed(21)
  # Rows too wide to copy, over more groups than are counted: two buckets
  # of 2^12 groups that would be counted, sorted, their neighbours
  # measured a feature column at a time. A third of the rows far out,
  # whose squares overflow, a third close together, whose squares
  # underflow.
  k <- most_counted_groups + 3
  n <- rows_for_partition_bits(1)
  f <- most_copied_features + 1
  labels <- function() sample(c(sample(3:k, 600), k), n, TRUE)
  x <- cbind(matrix(rnorm(n * f), n, f), labels(), labels())
  x[1, f + 2] <- k
  far <- sample(n, n %/% 3)
  close <- sample(setdiff(seq_len(n), far), n %/% 3)
  x[far, seq_len(f)] <- x[far, seq_len(f)] * 2^600
  x[close, seq_len(f)] <- x[close, seq_len(f)] * 2^-600
  expect_identical(cmasum(x), cmasum_reference(x))
})

test_that("a sorted bucket measured a feature column at a time joins its stretches", {
  set.seed(3)
  # One bucket of about 69000 rows with 16 bits left, sorted: its sweep
  # crosses the end of a stretch of rows. Sorted by its labels, the column
  # streams.
  n <- 2^16 + 5000
  f <- most_copied_features + 1
  k <- 2^20 + 3
  labels <- ifelse(runif(n) < 0.98, 3, sample(k, n, TRUE))
  x <- cbind(matrix(rnorm(n * f), n, f), 0, labels)
  x[1, f + 2] <- k
  expect_identical(cmasum(x), cmasum(x[order(x[, f + 2]), ]))
})

# Rows whose second labels crowd the first groups (the labels `crowded`),
# then the labels `rare`, and one row of label k; the first labels examine
# nothing. With the partition's buckets of 2^12 groups, the crowded ones
# are counted and the rare ones follow in a bucket of their own; within a
# bucket of 2^22 groups, one row too few to sort and split by the top 11
# bits, the crowded ones fill a part of 2^11 groups, counted, and the rare
# ones follow in parts of their own.
crowded_then_rare <- function(k, n, rare, crowded = 3:4098, features = 1) {
  second <- c(sample(crowded, n - length(rare) - 1, TRUE), rare, k)
  cbind(matrix(rnorm(n * features), n, features), 0, sample(second))
}

test_that("a counted bucket's distances are added before those of the bucket after it, whatever its way", {
  set.seed(13)
  k_wide <- 2^16 + 3
  k_split <- 2^21 + 3
  cases <- list(
    # 20 rows in the next bucket, split: it moves its rows through the
    # room the counted bucket's distances are in.
    `the next bucket split` = list(k = k_wide, n = rows_for_partition_bits(group_bits(k_wide) - 12),
                                   rare = rep(c(4227, 5123), 10)),
    `the next bucket inserted` = list(k = k_wide, n = rows_for_partition_bits(group_bits(k_wide) - 12),
                                      rare = rep(4227, 6)),
    # 3000 rows in the next bucket, fewer than its 2^12 groups: sorted, its
    # rows moved through that room too. With three feature columns, the
    # counted bucket is too large for their values and is taken in row
    # order, and the next bucket's places are sorted in the pass after.
    `the next bucket sorted` = list(k = k_wide, n = rows_for_partition_bits(group_bits(k_wide) - 12),
                                    rare = sample(4099:8194, 3000, TRUE)),
    `the next bucket's places sorted` = list(k = k_wide, n = rows_for_partition_bits(group_bits(k_wide) - 12),
                                             rare = sample(4099:8194, 3000, TRUE), features = 3),
    # In a split bucket, the part after a counted part too small to sort.
    `the next part inserted` = list(k = k_split, n = least_sorted_rows - 1, rare = rep(4227, 7),
                                    crowded = 3:2050),
    # ... and a part put in order by insertion, then one split again, whose
    # sweep of the rows before it comes after the counted part's distances.
    `the next parts inserted, then one split` = list(k = k_split, n = least_sorted_rows - 1,
                                                     rare = c(rep(4227, 16), rep(c(8195, 8196), 10)),
                                                     crowded = 3:2050))
  for (name in names(cases)) {
    case <- cases[[name]]
    for (draw in 1:3) {
      x <- do.call(crowded_then_rare, case)
      expect_identical(cmasum(x), cmasum_reference(x), info = sprintf("%s, draw %d", name, draw))
    }
  }
})

test_that("a split bucket puts the rows of its parts in order before adding them up in one sweep", {
  set.seed(22)
  # 300 rows with labels up to 2^32 - 1: one bucket, split by the top 9 of
  # its 32 bits into parts of a row or so. Label 3 + i * 2^23 is the first
  # of part i; the parts below hold rows of several groups in turns, which
  # must be put in group order within the part, stably: two rows (one
  # pair, either order), three, five, six and sixteen, the most put in
  # order by insertion; and twenty, a part taken its own way, before a
  # pair of one group.
  part <- function(i, offsets) 3 + i * 2^23 + offsets
  placed <- c(part(1, c(5, 0)), part(2, c(7, 0, 7)), part(3, c(0, 2^20, 0, 2^20, 0)),
              part(4, rep(c(1, 0), 10)), part(5, c(9, 9)), part(6, c(4, 0, 4, 4, 0, 0)),
              part(7, rep(c(3, 0), 8)), part(8, rep(0:3, 4)), part(9, rep(6, 16)))
  n <- 300
  for (draw in seq_len(repetitions(10))) {
    at <- sort(sample(n, length(placed)))
    labels <- numeric(n)
    labels[at] <- placed
    # Every other row alone in a part of its own, the last labelled 2^32 - 1.
    labels[-at] <- part(sample(100:500, n - length(placed)), 0)
    labels[max(setdiff(seq_len(n), at))] <- 2^32 - 1
    x <- cbind(full_mantissas(n), 0, labels)
    expect_identical(cmasum(x), cmasum_reference(x), info = sprintf("draw %d", draw))
    x[, 2] <- labels
    expect_identical(cmasum(x), cmasum_reference(x), info = sprintf("draw %d, both columns", draw))
  }
})

test_that("pair tables in row order give the reference result, and so does every near miss", {
  set.seed(12)
  for (k in c(3, 4, 5, 17, pair_table_items_in_blocks(3))) {
    x <- pair_table_matrix(k)
    expect_identical(cmasum(x), cmasum_reference(x), info = sprintf("k = %d", k))
  }
  x <- pair_table_matrix(30)
  n <- nrow(x)
  # One odd feature value at a time: a NaN or an infinite total would hide
  # the others.
  misses <- list(
    `a feature NaN` = with_value(x, 2, 1, NaN),
    `a feature infinite` = with_value(x, 40, 1, Inf),
    `a feature far out, in the last row` = with_value(x, n, 1, 1e200),
    `last row missing` = x[-n, ],
    `first row missing` = x[-1, ],
    `one row more` = rbind(x, c(0.5, 29, 30)),
    `two rows exchanged` = x[c(2, 1, 3:n), ],
    `a label off by a half` = with_value(x, 7, 3, x[7, 3] + 0.5),
    `a first label off by one` = with_value(x, 40, 2, x[40, 2] + 1),
    `a run one row short` = x[-28, ],
    `labels counted from 2` = cbind(x[, 1], x[, 2:3] + 1),
    `two feature columns` = cbind(x[, 1], -x[, 1], x[, 2:3]))
  for (name in names(misses)) {
    y <- misses[[name]]
    expect_identical(cmasum(y), cmasum_reference(y), info = name)
  }
})

test_that("labels with very many rows give the reference result", {
  set.seed(6)
  n <- if (light_tests()) 1500 else 6000
  for (k in c(40, 50000)) {
    heavy <- c(3, 7, k - 2)
    x <- cbind(rnorm(n), sample(c(heavy, sample(k, 200, replace = TRUE)), n, TRUE, prob = c(30, 20, 10, rep(0.1, 200))),
               sample(c(heavy, k), n, TRUE))
    expect_identical(cmasum(x), cmasum_reference(x), info = sprintf("k = %d", k))
  }
})

# Partitioned rows carry their feature values where the buckets fit, in
# as many passes over the rows as the room takes. A bucket too large for
# the room is taken in row order in a pass of its own where it is counted
# (most rows on label 3, in the first bucket, or on the middle label, with
# passes before and after it), and the rows give way to row numbers where
# it is not counted (labels up to 2^32 - 1). Counted: eight buckets of
# about 4100 rows and 2^12 groups, in one pass with two feature columns,
# two with three, three with five, four with ten; with more, the values
# would take more passes than allowed, and the rows carry their numbers.
# Split: labels up to 2^32 - 1 in eight buckets of about 2050 rows, in one
# pass with two feature columns, two with three, three or four with five,
# four with six; row numbers with more.
# Split with a large part: a quarter of the rows on three labels in the
# first of sixteen buckets, whose 25 bits are too many for two digits, the
# others spread over the rest; the first bucket is split and, where its
# rows carry three to five feature values, the places of its large part
# are sorted in the room of the split bucket's rows.
# Rows of up to five doubles are placed straight, wider ones (sixteen
# feature columns) through staged lines.
# Each column's total is checked against the same rows sorted by it, which
# that column then streams, the other column examining nothing. The rows
# lie far out or close together, scaled by 2^512 or 2^-511 in turn, so
# that sums of squares lie on both sides of the limit of overflow or
# underflow and every distance, of one size, counts in the total.
test_that("partitioned rows carrying their values agree with the streamed way", {
  set.seed(9)
  spread <- sort(sample(4e9, 3000) + 2)
  cases <- list(
    list(name = "values carried where they fit, buckets counted", n = rows_for_partition_bits(4),
         k = 2^15 + 3, labels = function(n, k) sample(k, n, TRUE)),
    list(name = "values carried where they fit, buckets split", n = rows_for_partition_bits(3),
         k = 2^32 - 1, labels = function(n, k) sample(spread, n, TRUE)),
    list(name = "values carried where they fit, a bucket split, its large part's places sorted",
         n = rows_for_partition_bits(4), k = 2^28 + 3, labels = function(n, k) {
           ifelse(runif(n) < 0.25, sample(3:5, n, TRUE), 2^25 + 2 + sample(k - 2^25 - 2, n, TRUE))
         }),
    list(name = "most rows in the first bucket, counted: taken in row order", n = rows_for_partition_bits(4),
         k = 2^15 + 3, labels = function(n, k) ifelse(runif(n) < 0.8, 3, sample(k, n, TRUE))),
    list(name = "most rows in a middle bucket, counted: taken in row order between passes",
         n = rows_for_partition_bits(4), k = 2^15 + 3,
         labels = function(n, k) ifelse(runif(n) < 0.8, (k - 1) / 2, sample(k, n, TRUE))),
    list(name = "most rows in one bucket, not counted: values give way to row numbers", n = rows_for_partition_bits(3),
         k = 2^32 - 1, labels = function(n, k) ifelse(runif(n) < 0.8, 3, sample(spread, n, TRUE))))
  # Each count of feature columns carried has a pass compiled for it.
  features <- if (light_tests()) c(3, most_copied_features) else seq_len(most_copied_features)
  for (case in cases) {
    for (f in features) {
      n <- case$n
      x <- cbind(matrix(rnorm(n * f), n, f), case$labels(n, case$k), case$labels(n, case$k))
      x[1, f + 2] <- case$k
      x[, seq_len(f)] <- x[, seq_len(f)] * c(2^512, 2^-511)[match(f, features) %% 2 + 1]
      first <- x
      first[-1, f + 2] <- 1
      second <- x
      second[, f + 1] <- 0
      info <- sprintf("%s, %d features", case$name, f)
      expect_identical(cmasum(first), cmasum(first[order(first[, f + 1]), ]), info = info)
      expect_identical(cmasum(second), cmasum(second[order(second[, f + 2]), ]), info = info)
      expect_identical(cmasum(x), cmasum(first) + cmasum(second), info = info)
    }
  }
})

# Rows of a few doubles go through stages of two cache lines a double, not
# one, where a pass is too large to place them straight: shuffled lists
# whose passes are past that size, their rows mostly leaving each bucket's
# last stage part full. With one feature column over 2^17 items, the rows
# carry their values, one double, in one pass past that size by a tenth;
# with two, two doubles, the same; with five, the most staged in two
# lines, in two passes, 2.4 times that size in all: the room holds about
# 55 % of such rows, so the smaller pass is past it by a tenth too. With
# three, labels up to 2^32 - 1 and nine rows in ten on one label, that
# label's bucket, not counted, alone holds too many rows for their values,
# and the rows carry their numbers, one double. (Rows of six doubles or
# more, a line a double, go through stages in the cases above.)
test_that("rows of a few doubles placed through stages agree with the streamed way", {
  set.seed(12)
  uniform <- function(n, k) sample(k, n, TRUE)
  cases <- list(
    list(name = "feature values", features = 1, width = 1, past = 1.1, k = 2^17 + 3, labels = uniform),
    list(name = "two feature values", features = 2, width = 2, past = 1.1, k = 2^17 + 3, labels = uniform),
    list(name = "five feature values in two passes", features = most_two_line_staged_width,
         width = most_two_line_staged_width, past = 2.4, k = 2^17 + 3, labels = uniform),
    list(name = "row numbers", features = 3, width = 1, past = 1.1, k = 2^32 - 1,
         labels = function(n, k) ifelse(runif(n) < 0.9, 3, sample(k, n, TRUE))))
  # Under valgrind, the one size that reaches the stages costs minutes a case.
  if (light_tests()) cases <- cases[1]
  for (case in cases) {
    f <- case$features
    n <- ceiling(most_directly_placed_bytes / (8 * case$width + 4) * case$past)
    x <- cbind(matrix(full_mantissas(n * f), n, f), case$labels(n, case$k), case$labels(n, case$k))
    x[1, f + 2] <- case$k
    first <- x
    first[-1, f + 2] <- 1
    second <- x
    second[, f + 1] <- 0
    expect_identical(cmasum(first), cmasum(first[order(first[, f + 1]), ]), info = case$name)
    expect_identical(cmasum(second), cmasum(second[order(second[, f + 2]), ]), info = case$name)
    expect_identical(cmasum(x), cmasum(first) + cmasum(second), info = case$name)
  }
})

# Pairs of labels of no group, one for each column, at label count k: not
# a number, out of range, not whole, or a label the column does not
# examine. A second label that is not a number, or above k, would change
# the label count.
labels_of_no_group <- function(k) {
  list(
    list(first = NA, second = -0.5), list(first = NaN, second = 2 - 2^-52),
    list(first = 0, second = 2), list(first = -3, second = -Inf),
    list(first = 1.5, second = 3.5), list(first = 2 - 2^-40, second = 4 + 2^-40),
    list(first = k - 1, second = k - 0.5), list(first = k, second = 0),
    list(first = 2^32, second = 1), list(first = Inf, second = 2.5))
}

# Rows of more values than are ever placed straight go through stages
# whatever their count: here sixteen buckets, the rows carrying their
# values. The stages' labels are converted two at a time, and the
# last of an odd count of rows on its own: a label of no group must be
# left out in either row of the last pair, beside a member, and in the
# last row alone. Rows carry the first groups of each column, where a
# label of no group taken for group 0 or for its whole part would add a
# distance.
test_that("a staged pass leaves out rows of no group, in pairs and alone", {
  set.seed(41)
  k <- 2^15 + 3
  f <- most_directly_placed_width + 1
  cases <- labels_of_no_group(k)
  pool <- c(1:4, sample(5:(k - 2), 200))
  n_even <- rows_for_partition_bits(4)
  # The rows of no group: the first or the second of the last pair, or the
  # last row alone.
  places <- list(c(n_even, n_even - 1), c(n_even, n_even), c(n_even + 1, n_even + 1))
  for (place in places) {
    n <- place[1]
    for (case in cases) {
      x <- cbind(matrix(full_mantissas(n * f), n, f), sample(pool, n, TRUE),
                 sample(c(pool[-(1:2)], k), n, TRUE))
      x[1, f + 2] <- k
      x[2:9, f + 1:2] <- cbind(rep(1:2, 4), rep(3:4, 4))
      x[place[2], f + 1:2] <- c(case$first, case$second)
      info <- sprintf("%d rows, labels %s and %s in row %d", n, case$first, case$second, place[2])
      expect_identical(cmasum(x), cmasum_reference(x), info = info)
    }
  }
})

# A pair table gains nothing from a larger label count: the labels it adds
# to the first column (k - 1, k) hold one row or none. One extra row whose
# only label is a larger second label, k2, thus moves the same table from
# one strategy to another without changing its path length.
with_label_count <- function(x, k2) {
  extra <- c(rep(0, ncol(x) - 2), 0, k2)
  rbind(extra, x, deparse.level = 0)
}

# Large enough for the working memory of every way to be on huge pages;
# kept so under valgrind, with fewer variants. In row order the table is a
# pair table; with a larger label count it is streamed (first column) and
# counted, or partitioned beyond kMostCountedGroups, into buckets that are
# counted or, with labels up to 2^32 - 1, sorted; shuffled, both columns
# take that way, with one or two feature columns.
test_that("large pair tables give the same bits under every strategy", {
  set.seed(7)
  k <- huge_pair_table_items()
  ij <- which(upper.tri(diag(k)), arr.ind = TRUE)
  sorted <- cbind(full_mantissas(nrow(ij)), ij[order(ij[, 1], ij[, 2]), ])
  shuffled <- sorted[sample(nrow(sorted)), ]
  larger <- c(k + 5, most_counted_groups + 3, 2^32 - 1)
  tables <- list(shuffled = shuffled, sorted = sorted,
                 `two features, shuffled` = cbind(-shuffled[, 1], shuffled))
  if (light_tests()) {
    tables <- tables[c("sorted", "two features, shuffled")]
    larger <- larger[-2]
  }
  for (name in names(tables)) {
    x <- tables[[name]]
    expected <- cmasum(x)
    for (k2 in larger) {
      expect_identical(cmasum(with_label_count(x, k2)), expected,
                       info = sprintf("%s, k2 = %.0f", name, k2))
    }
  }
})

# A counted column's counting pass converts two labels at a time and an
# odd last one alone, and counts each row of no group on a counter of its
# own; the second of two counted columns adds up the first's distances in
# the same loop as far as they reach. The rows of no group: either of the
# last pair, the last row alone, and the last row alone where the first
# column's distances end before it (32 rows in each of its groups, 25 rows
# in none).
test_that("a counted column leaves out rows of no group, in pairs and alone", {
  set.seed(43)
  k <- 5
  cases <- labels_of_no_group(k)
  layouts <- list(
    list(n = 120, row = 119, short = FALSE), list(n = 120, row = 120, short = FALSE),
    list(n = 121, row = 121, short = FALSE), list(n = 121, row = 121, short = TRUE))
  for (layout in layouts) {
    n <- layout$n
    for (case in cases) {
      first <- if (layout$short) c(sample(c(rep(1:3, each = 32), rep(0, 24))), 0) else sample(1:3, n, TRUE)
      x <- cbind(full_mantissas(n), first, sample(3:k, n, TRUE))
      x[1, 3] <- k
      x[layout$row, 2:3] <- c(case$first, case$second)
      info <- sprintf("%d rows%s, labels %s and %s in row %d", n,
                      if (layout$short) ", the first column's distances fewer" else "",
                      case$first, case$second, layout$row)
      expect_identical(cmasum(x), cmasum_reference(x), info = info)
    }
  }
})

# Two counted columns too wide to copy measure each block of rows a
# feature column at a time, against the latest rows of both columns, and
# recompute afterwards the sums of squares out of range. Three blocks, the
# last part full; rows repeated, whose squares are 0; rows of no group in
# either column; and a label first met in the last block, whose first row
# has no row before. All rows of a case are scaled alike, so that every
# distance counts in its total: by 1, in range; by 2^511, where about half
# the sums of squares overflow; by 2^-537, where they underflow.
test_that("two counted columns too wide to copy measure their rows a block at a time", {
  set.seed(44)
  k <- 5
  f <- most_copied_features + 1
  n <- 2 * before_block + 37
  for (scale in c(1, 2^511, 2^-537)) {
    x <- cbind(matrix(full_mantissas(n * f) * scale, n, f), sample(c(1:2, 0), n, TRUE),
               sample(c(3:k, 0), n, TRUE))
    repeated <- sample(n - 1, 50)
    x[repeated + 1, ] <- x[repeated, ]
    x[1, f + 2] <- k
    x[n - 3, f + 1] <- 3
    expected <- cmasum_reference(x)
    info <- sprintf("rows scaled by 2^%d", log2(scale))
    expect_true(is.finite(expected) && expected > 0, info = info)
    expect_identical(cmasum(x), expected, info = info)
  }
})

# Two counted columns, each in a pass of its own: the first column's
# distances are added up in the second's counting loop, and its places,
# rounded up for each label, outnumber the rows and pass the end of a
# stretch between interrupt checks that the rows do not reach. The second
# column's few members keep its total small, so that it hides no low bit
# of the first's.
test_that("two counted columns whose first column's places pass the rows and a stretch end", {
  set.seed(14)
  n <- 131001
  k <- 4095
  second <- replace(numeric(n), sample(n, 200), c(sample(3:k, 199, TRUE), k))
  x <- cbind(rnorm(n), sample(k - 2, n, TRUE), second)
  expect_identical(cmasum(x), cmasum(with_label_count(x, most_counted_groups + 3)))
})

# The pair-table way measures the distances of a block of rows side by
# side and recomputes afterwards those whose squares overflow or underflow,
# wherever they lie in the block: first, last, or alone at the end of a
# block of odd length. The other ways measure each row on its own. Scaled
# by 2^512 or 2^-511, sums of squares below 1 stay in range or underflow
# and those above 1 overflow or stay in range, so that both kinds lie
# everywhere in every block; all distances are of one size, and each
# counts in the total.
test_that("pair tables measure rows far out or close together as the other ways do", {
  set.seed(13)
  for (k in c(40, pair_table_items_in_blocks(2))) {
    for (f in c(2, 3)) {
      for (scale in c(2^512, 2^-511)) {
        x <- pair_table_matrix(k, f)
        x[, seq_len(f)] <- x[, seq_len(f)] * scale
        info <- sprintf("k = %d, %d features, scaled by 2^%d", k, f, log2(scale))
        total <- cmasum(x)
        expect_true(is.finite(total) && total > 0, info = info)
        expect_identical(total, cmasum(with_label_count(x, k + 5)), info = info)
        if (k == 40 || !light_tests()) expect_identical(total, cmasum_reference(x), info = info)
      }
    }
  }
})

# The pair-table way adds up the squares of a block's rows in registers,
# sixteen rows at a time, over up to most_register_summed_columns feature
# columns, where the processor has AVX; beyond, and for the rows left, a
# column at a time, four rows at a time, then two, and an odd last row
# alone. The runs of 40 items, of 39 rows down to 1, give blocks of 38
# distances down to none, which reach every part, with sums of squares in
# range and, scaled, out of it. Both ways give the same bits, so that the
# test choosing between them is checked by tools/row-geometry-test.sh.
test_that("pair tables give the reference's bits at the register limit and beyond, in range and out", {
  set.seed(21)
  for (f in most_register_summed_columns + 0:1) {
    for (scale in c(1, 2^512, 2^-511)) {
      x <- pair_table_matrix(40, f)
      x[, seq_len(f)] <- x[, seq_len(f)] * scale
      info <- sprintf("%d features, scaled by 2^%d", f, log2(scale))
      total <- cmasum(x)
      expect_identical(total, cmasum_reference(x), info = info)
      expect_identical(total, cmasum(with_label_count(x, 45)), info = info)
    }
  }
})

# A total of many distances can round away a distance wrong in its last
# bit. Here all feature values are zero but one row's, so that the total
# is that row's length taken one to four times, and each row of the table
# takes its turn: its squares must be added in column order wherever it
# lies in its block, in registers, four at a time, two at a time or alone.
test_that("pair tables add each row's squares in column order wherever the row lies in its block", {
  set.seed(22)
  for (f in c(3, most_register_summed_columns + 0:1)) {
    x <- pair_table_matrix(40, f)
    features <- seq_len(f)
    y <- x
    y[, features] <- 0
    for (r in seq_len(nrow(x))) {
      y[r, features] <- x[r, features]
      expect_identical(cmasum(y), cmasum(with_label_count(y, 45)),
                       info = sprintf("%d features, row %d", f, r))
      y[r, features] <- 0
    }
  }
})

test_that("labels spread up to 2^32 - 1 give the bits of the same labels renumbered", {
  set.seed(8)
  n <- if (light_tests()) 50000 else 600000
  spread <- sort(sample(4e9, 40000) + 2)
  x <- cbind(full_mantissas(n), sample(spread, n, TRUE), sample(spread, n, TRUE))
  renumbered <- cbind(x[, 1], match(x[, 2], spread) + 2, match(x[, 3], spread) + 2)
  for (order_by in list(NULL, 2)) {
    if (!is.null(order_by)) {
      o <- order(x[, order_by])
      x <- x[o, ]
      renumbered <- renumbered[o, ]
    }
    expect_identical(cmasum(with_label_count(x, 2^32 - 1)),
                     cmasum(with_label_count(renumbered, length(spread) + 4)))
  }
})

test_that("integer, complex and raw matrices are converted to the double matrix", {
  m <- pairs_m()
  integer <- m
  storage.mode(integer) <- "integer"
  raw <- m
  storage.mode(raw) <- "raw"
  for (x in list(integer, m + 0i, raw)) expect_identical(cmasum(x), 23, info = typeof(x))
  # Imaginary parts are dropped as as.double() drops them: with its warning.
  expect_warning(result <- cmasum(m + 1i), "imaginary parts discarded")
  expect_identical(result, 23)
  # Labels of a logical matrix are 0 or 1: the label count is at most 1,
  # which examines nothing.
  logical <- rows(c(TRUE, TRUE, TRUE), c(FALSE, TRUE, TRUE), c(TRUE, TRUE, TRUE))
  storage.mode(logical) <- "logical"
  expect_identical(cmasum(logical), 0)
})

test_that("matrices with fewer than two columns are refused in plain words", {
  for (x in list(matrix(1:6, 6, 1), matrix(numeric(0), 4, 0), matrix(numeric(0), 0, 1))) {
    expect_error(cmasum(x), "at least 2 columns", class = "std::invalid_argument")
    expect_error(via_call(x), "at least 2 columns")
  }
})

test_that("a largest second label of 2^32 or more is refused and named", {
  x <- rows(c(0, 1, 2), c(1, 1, 2^32 + 3))
  expect_error(cmasum(x), "4294967299", class = "std::invalid_argument")
  expect_error(via_call(x), "4294967299")
  expect_error(cmasum(rows(c(0, 1, 2), c(1, 1, 1e300))), "is 1e\\+300;")
  # Also without feature columns, whose result is otherwise always 0.
  expect_error(cmasum(rows(c(1, 2), c(1, 2^32))), "4294967296", class = "std::invalid_argument")
})

test_that("arguments that are not numeric matrices get Rcpp's conversion errors", {
  classes <- c("Rcpp::not_compatible", "C++Error", "error", "condition")
  cases <- list(
    list(matrix(letters[1:6], 2), "character"),
    list(data.frame(a = 1:2, b = 1:2, c = 1:2), "list"),
    list(list(1, 2, 3), "list"),
    list(NULL, "NULL")
  )
  for (case in cases) {
    message <- sprintf("Not compatible with requested type: [type=%s; target=double].", case[[2]])
    condition <- tryCatch(cmasum(case[[1]]), error = identity)
    expect_identical(conditionMessage(condition), message)
    expect_identical(class(condition), classes)
    expect_identical(conditionMessage(tryCatch(via_call(case[[1]]), error = identity)), message)
  }
  expect_error(cmasum(c(1, 2, 3)), "Not a matrix.", fixed = TRUE, class = "Rcpp::not_a_matrix")
  expect_error(cmasum(letters), "type=character", fixed = TRUE)
})

test_that("R refuses unregistered names and wrong argument counts", {
  # The library exports R_init_tessaline, but symbol lookup is off.
  expect_error(.Call("R_init_tessaline", pairs_m(), PACKAGE = "tessaline"),
               "not available")
  expect_error(.Call("tessaline_cmasum", pairs_m(), 1, PACKAGE = "tessaline"),
               "Incorrect number of arguments (2), expecting 1", fixed = TRUE)
})

test_that("cmasum leaves its input and the random-number stream alone", {
  x <- pairs_m()
  x[1, 1] <- NA
  copy <- x + 0
  cmasum(x)
  expect_identical(x, copy)

  set.seed(11)
  expected <- runif(3)
  set.seed(11)
  cmasum(pairs_m())
  try(cmasum(letters), silent = TRUE)
  try(cmasum(matrix(1, 2, 1)), silent = TRUE)
  expect_identical(runif(3), expected)
})

# What cmasum() must answer for an object: for a matrix of a type that is
# converted to double, with two columns or more, the reference result, or
# the error of a largest second label of 2^32 or more; for anything else,
# a classed error.
expected_cmasum <- function(x) {
  convertible <- is.matrix(x) && typeof(x) %in% c("double", "integer", "logical", "complex", "raw")
  if (!convertible || ncol(x) < 2) return(NULL)
  y <- suppressWarnings(matrix(as.double(x), nrow(x), ncol(x)))
  second <- y[, ncol(y)]
  if (length(second) > 0 && !anyNA(second) && is.finite(max(second)) && max(second) >= 2^32) {
    return("labels must lie below 4294967296")
  }
  cmasum_reference(y)
}

test_that("random objects get their number or a classed error, and stay unchanged", {
  set.seed(2027)
  for (i in seq_len(repetitions(1500))) {
    x <- random_object()
    copy <- snapshot(x)
    expected <- expected_cmasum(x)
    for (call in list(cmasum, via_call)) {
      result <- tryCatch(suppressWarnings(call(x)), error = identity)
      if (is.double(expected)) {
        expect_identical(result, expected)
      } else if (inherits(result, "error")) {
        expect_cpp_error(result)
        if (is.character(expected)) expect_match(conditionMessage(result), expected, fixed = TRUE)
      } else {
        fail(sprintf("cmasum() gave %s for a %s where an error was due", format(result), class(x)[1]))
      }
      expect_identical(x, copy)
    }
  }
})
