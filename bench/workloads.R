# Workloads of the benchmark, sourced by bench/bench.R and by the child
# processes that time calls and measure memory. Every workload is built by
# an R expression after set.seed(1), so that a child process builds the same
# matrix as the parent.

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

# An edge list: n pairs of items numbered 1..groups, behind `features`
# random feature columns.
# "uniform" draws both items uniformly; "heavy" from a heavy-tailed law (a
# few items in very many rows, most in one or two); "zipf" from Zipf's law
# (item g with weight 1 / g); "spread" is the uniform list with its item
# numbers mapped, in order, onto numbers spread up to 2^32 - 1, the largest
# of them in the first row. Rows in random order, or sorted by the first
# label.
edge_list <- function(n, groups, labels = "uniform", sorted = FALSE, features = 1) {
  draw <- function() {
    switch(labels,
      heavy = pmin(groups, ceiling(runif(n)^(-1.2))),
      zipf = sample.int(groups, n, TRUE, prob = 1 / seq_len(groups)),
      sample.int(groups, n, TRUE))
  }
  i <- draw()
  j <- draw()
  if (labels == "spread") {
    spread <- spread_numbers(groups)
    i <- spread[i]
    j <- spread[j]
    j[1] <- 2^32 - 1
  }
  x <- cbind(matrix(runif(n * features), ncol = features), i + 0, j + 0)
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
  p <- ncol(x)
  spread <- sort(unique(c(x[, p - 1], x[, p])))
  number <- seq_along(spread) + 2
  number[length(number)] <- length(number) + 3
  cbind(x[, seq_len(p - 2), drop = FALSE], number[match(x[, p - 1], spread)],
        number[match(x[, p], spread)])
}

# The six rows listing all pairs of four items, one feature column.
matrix_m <- function() {
  cbind(c(0, 3, 7, 1, 2, 10), c(1, 1, 1, 2, 2, 3), c(2, 3, 4, 3, 4, 4))
}

# The benchmark's table of workloads: a name, the expression that builds it,
# the kind of its target against the exact pass, and for the spread list
# the expression of the same list renumbered.
benchmark_workloads <- function(quick = FALSE) {
  k <- if (quick) 1500 else 3000
  k50 <- if (quick) 500 else 1000
  n <- if (quick) 1e6 else 4e6
  pair <- function(features, shuffled, kk = k) {
    list(name = sprintf("pair table, %d feature%s, %s", features, if (features > 1) "s" else "",
                        if (shuffled) "shuffled" else "sorted"),
         build = sprintf("pair_table(%d, %d, %s)", kk, features, shuffled),
         kind = sprintf("pair %d %s", features, if (shuffled) "shuffled" else "sorted"))
  }
  edge <- function(name, groups, labels = "uniform", sorted = FALSE) {
    list(name = sprintf("edge list, %s%s", name, if (sorted) ", sorted by first label" else ""),
         build = sprintf("edge_list(%g, %g, '%s', %s)", n, groups, labels, sorted),
         kind = "edge list")
  }
  spread <- function(sorted) {
    w <- edge("1e6 items spread up to 2^32 - 1", 1e6, "spread", sorted)
    w$renumbered <- sprintf("renumbered(%s)", w$build)
    w
  }
  list(pair(1, FALSE), pair(1, TRUE), pair(10, FALSE), pair(10, TRUE),
       pair(50, FALSE, k50), pair(50, TRUE, k50),
       edge("1e4 items", 1e4), edge("1e5 items", 1e5), edge("1e6 items", 1e6),
       edge("1e6 items", 1e6, sorted = TRUE),
       edge("heavy-tailed over 1e6 items", 1e6, "heavy"),
       edge("Zipf over 3e5 items", 3e5, "zipf"),
       spread(FALSE), spread(TRUE))
}

build_workload <- function(expression) {
  set.seed(1)
  eval(parse(text = expression))
}
