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
  if (sorted) x <- x[order(x[, features + 1], method = "radix"), ]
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
  edge <- function(name, groups, labels = "uniform", sorted = FALSE, features = 1) {
    list(name = sprintf("edge list, %s%s%s", name, if (features > 1) sprintf(", %d features", features) else "",
                        if (sorted) ", sorted by first label" else ""),
         build = sprintf("edge_list(%g, %g, '%s', %s, %d)", n, groups, labels, sorted, features),
         kind = "edge list")
  }
  spread <- function(sorted) {
    w <- edge("1e6 items spread up to 2^32 - 1", 1e6, "spread", sorted)
    w$renumbered <- sprintf("renumbered(%s)", w$build)
    w
  }
  list(pair(1, FALSE), pair(1, TRUE), pair(2, FALSE), pair(10, FALSE), pair(10, TRUE),
       pair(50, FALSE, k50), pair(50, TRUE, k50),
       edge("1e4 items", 1e4), edge("1e5 items", 1e5), edge("1e6 items", 1e6),
       edge("1e6 items", 1e6, features = 2),
       edge("1e6 items", 1e6, sorted = TRUE),
       edge("heavy-tailed over 1e6 items", 1e6, "heavy"),
       edge("heavy-tailed over 3e5 items", 3e5, "heavy", features = 2),
       edge("Zipf over 3e5 items", 3e5, "zipf"),
       edge("Zipf over 3e5 items", 3e5, "zipf", features = 2),
       spread(FALSE), spread(TRUE))
}

# The grid: every shape of input by every count of feature columns, about
# 4e6 rows each. `kind` names the shape's target against the exact pass.
grid_features <- c(1, 2, 3, 5, 10, 50)
grid_shapes <- function(quick = FALSE) {
  k <- if (quick) 1500 else 3000
  n <- if (quick) 1e6 else 4e6
  edge <- function(shape, groups, labels) {
    list(shape = shape, kind = "other",
         build = function(f) sprintf("edge_list(%g, %g, '%s', FALSE, %d)", n, groups, labels, f))
  }
  list(
    list(shape = "pair table, sorted", kind = "pair sorted",
         build = function(f) sprintf("pair_table(%d, %d, FALSE)", k, f)),
    list(shape = "pair table, shuffled", kind = "pair shuffled",
         build = function(f) sprintf("pair_table(%d, %d, TRUE)", k, f)),
    edge("edge list, 1e6 uniform items", 1e6, "uniform"),
    # About one row a label, as in a sparse graph: most of its buckets hold
    # fewer rows than labels.
    edge("edge list, as many uniform items as rows", n, "uniform"),
    edge("edge list, heavy-tailed over 1e6 items", 1e6, "heavy"),
    edge("edge list, Zipf over 3e5 items", 3e5, "zipf"),
    edge("edge list, 1e6 items spread up to 2^32 - 1", 1e6, "spread"))
}

# The cliff series: n rows, one feature column, both labels uniform over
# 1 .. largest, the largest in the first row; with `over`, the same rows
# with their labels folded onto 1 .. over.
cliff_list <- function(n, largest, over = NA) {
  draw <- function() floor(runif(n) * largest) + 1
  i <- draw()
  j <- draw()
  if (!is.na(over)) {
    i <- (i - 1) %% over + 1
    j <- (j - 1) %% over + 1
    largest <- over
  }
  j[1] <- largest
  cbind(runif(n), i, j)
}

# Inputs that ask the most working memory of a row. A pair table in row
# order with `rows` more rows whose second label is 2^32 - 1, so that it is
# partitioned.
with_stray_labels <- function(x, rows) {
  p <- ncol(x)
  extra <- cbind(matrix(runif(rows * (p - 2)), rows), seq_len(rows) + 0, 2^32 - 1)
  rbind(x, extra)
}
# Labels mostly in [3, 2^22), a tenth of them up to 2^32 - 1.
skewed_wide_labels <- function(n) {
  draw <- function() {
    v <- floor(runif(n) * (2^22 - 3)) + 3
    wide <- runif(n) < 0.1
    v[wide] <- floor(runif(sum(wide)) * (2^32 - 4)) + 3
    v
  }
  j <- draw()
  j[1] <- 2^32 - 1
  cbind(runif(n), draw(), j)
}
# Labels spread up to 2^32 - 1, one of them on 80 % of the rows.
one_label_mostly <- function(n) {
  x <- edge_list(n, 1e6, "spread")
  most <- runif(n) < 0.8
  x[most, 2] <- x[2, 2]
  x[most & seq_len(n) > 1, 3] <- x[2, 2]
  x
}
memory_workloads <- function(quick = FALSE) {
  n <- if (quick) 1e6 else 4e6
  list(
    list(name = "pair table in row order, k = 2800, with 3 rows more whose second label is 2^32 - 1",
         build = "with_stray_labels(pair_table(2800, 1, FALSE), 3)"),
    list(name = sprintf("%g rows, 90 %% of the labels in [3, 2^22), the rest up to 2^32 - 1", n),
         build = sprintf("skewed_wide_labels(%g)", n)),
    list(name = sprintf("%g rows, labels spread up to 2^32 - 1, one of them on 80 %% of the rows", n),
         build = sprintf("one_label_mostly(%g)", n)))
}

build_workload <- function(expression) {
  set.seed(1)
  eval(parse(text = expression))
}
