# The six rows listing all pairs of four items, one feature column.
pairs_m <- function() {
  cbind(c(0, 3, 7, 1, 2, 10), c(1, 1, 1, 2, 2, 3), c(2, 3, 4, 3, 4, 4))
}

rows <- function(...) rbind(...)

# A slow, direct reading of the label-group path length: every examined
# label scans its column, and the arithmetic is plain double in the order
# the package promises.
cmasum_reference <- function(x) {
  x <- x + 0
  p <- ncol(x)
  if (nrow(x) == 0 || p == 2) return(0)
  largest <- max(x[, p])
  k <- if (is.na(largest) || is.infinite(largest) || largest < 1) 0 else trunc(largest)
  if (k < 3) return(0)
  features <- x[, seq_len(p - 2), drop = FALSE]
  least <- .Machine$double.xmin
  most <- .Machine$double.xmax
  path <- function(total, column, label) {
    members <- which(x[, column] == label)
    for (j in seq_along(members)[-1]) {
      d <- features[members[j], ] - features[members[j - 1], ]
      squares <- 0
      for (v in d) squares <- squares + v * v
      # In the normal range the root of the squares is the length, with one
      # column too.
      total <- total + if (!is.na(squares) && squares >= least && squares <= most) sqrt(squares)
                       else out_of_range_distance(d, squares)
    }
    total
  }
  # Labels that occur nowhere add nothing, so only those present are visited,
  # in ascending order.
  present <- function(column, lowest, highest) {
    v <- x[, column]
    sort(unique(v[!is.na(v) & v >= lowest & v <= highest & v == trunc(v)]))
  }
  first <- 0
  for (label in present(p - 1, 1, k - 2)) first <- path(first, p - 1, label)
  second <- 0
  for (label in present(p, 3, k)) second <- path(second, p, label)
  # A distance that is not a number counts as the plain NaN, never as NA.
  total <- first + second
  if (is.na(total)) NaN else total
}

# The length of the difference d of two rows whose sum of squares, added
# in column order, lies outside the normal range: |d| for one column; a
# sum that is not a number stays so; otherwise the true length, from the
# squares of d scaled by its largest absolute value, added in column order
# again.
out_of_range_distance <- function(d, squares) {
  d <- as.vector(d)
  if (length(d) == 1) return(abs(d))
  if (is.na(squares)) return(squares)
  scale <- max(abs(d))
  if (scale == 0 || is.infinite(scale)) return(scale)
  scaled <- 0
  for (v in d / scale) scaled <- scaled + v * v
  scale * sqrt(scaled)
}

# Both ways into the routine must agree, on values and on errors.
via_call <- function(x) .Call("tessaline_cmasum", x, PACKAGE = "tessaline")

# Feature values with all 53 bits of the mantissa random: runif() draws
# 32, and sums of differences of such values can come out exact in any
# order, which would hide additions made in a wrong order.
full_mantissas <- function(n) runif(n) + runif(n) * 2^-32
