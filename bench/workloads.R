# Workloads of the benchmark, sourced by bench/bench.R and by the child
# processes that measure memory and per-call times.

# All pairs (i, j), i < j, of k items, behind `features` random feature
# columns; in row order (sorted by i, then j) or shuffled.
pair_table <- function(k, features = 1, shuffled = FALSE) {
  i <- rep.int(seq_len(k - 1), (k - 1):1)
  j <- sequence((k - 1):1, from = 2:k)
  if (shuffled) {
    o <- sample.int(length(i))
    i <- i[o]
    j <- j[o]
  }
  cbind(matrix(runif(length(i) * features), ncol = features), i + 0, j + 0)
}

# An edge list: n pairs of items numbered 1..groups, one feature column.
# "uniform" draws both items uniformly; "heavy" from a heavy-tailed law (a
# few items in very many rows, most in one or two); "spread" is the uniform
# list with its item numbers mapped, in order, onto numbers spread up to
# 2^32 - 1, the largest of them in the first row. Rows in random order, or
# sorted by the first label.
edge_list <- function(n, groups, labels = "uniform", sorted = FALSE) {
  draw <- function() {
    if (labels == "heavy") pmin(groups, ceiling(runif(n)^(-1.2))) else sample.int(groups, n, TRUE)
  }
  i <- draw()
  j <- draw()
  if (labels == "spread") {
    spread <- spread_numbers(groups)
    i <- spread[i]
    j <- spread[j]
    j[1] <- 2^32 - 1
  }
  x <- cbind(runif(n), i + 0, j + 0)
  if (sorted) x <- x[order(x[, 2], method = "radix"), ]
  x
}

# `groups` increasing whole numbers from 3 up to 2^32 - 1, the largest
# among them.
spread_numbers <- function(groups) {
  c(sort(sample(2^32 - 5, groups - 1) + 2), 2^32 - 1)
}

# The spread edge list renumbered 3, 4, 5, ... in the order of its labels:
# the same paths, added in the same order. Its largest label, 2^32 - 1,
# which labels no path of the first label column (labels k - 1 and k are
# not examined there), becomes the next number but one, so that it still
# labels none, while every other label stays examined in both columns.
renumbered <- function(x) {
  spread <- sort(unique(c(x[, 2], x[, 3])))
  number <- seq_along(spread) + 2
  number[length(number)] <- length(number) + 3
  cbind(x[, 1], number[match(x[, 2], spread)], number[match(x[, 3], spread)])
}

# The six rows listing all pairs of four items, one feature column.
matrix_m <- function() {
  cbind(c(0, 3, 7, 1, 2, 10), c(1, 1, 1, 2, 2, 3), c(2, 3, 4, 3, 4, 4))
}
