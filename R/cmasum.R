#' Label-group path length of a labelled pair matrix
#'
#' A *labelled pair matrix* is a numeric matrix of `n` rows and `p >= 2`
#' columns whose last two columns label every row with a pair of items
#' `(i, j)`, stored as whole numbers: column `p - 1` is the first label
#' column and column `p` the second. The columns in front of them,
#' `1, ..., p - 2`, are numeric features of the row. The rows of a pair table
#' of `k` items list the pairs `1 <= i < j <= k`.
#'
#' For a label `L` of one label column, the rows carrying `L` in that column
#' are visited in row order (not in order of their feature values) and form a
#' path through the space of the feature columns. `cmasum()` returns the total
#' Euclidean length of these paths:
#'
#' * `k`, the label count, is the whole part of the largest value of the
#'   second label column;
#' * the first label column is examined for the labels `1, ..., k - 2` and
#'   the second for the labels `3, ..., k`: in a pair table of `k` items
#'   these are exactly the labels that occur in at least two rows of their
#'   column. Other labels are ignored, whatever rows carry them;
#' * a label takes part only where the label column holds exactly that whole
#'   number: fractional values, zero, negative values, infinities, `NA` and
#'   `NaN` never match a label;
#' * the distances are added label by label in ascending order and, within a
#'   label, in row order; the totals of the two label columns are added
#'   last. The result equals plain double arithmetic in that order.
#'
#' The figure shows it for the ten pairs of five items, with two feature
#' columns: each arrow joins two rows of one label, in row order.
#'
#' \if{html}{\figure{cmasum-paths.png}{options: width="100\%" alt="The rows of a pair table as points in the plane, each examined label's rows joined in row order, with the lengths that cmasum() adds up"}}
#' \if{latex}{\figure{cmasum-paths.png}{options: width=5.5in}}
#'
#' The routine takes time linear in `n` whatever the labels are, and reads
#' the matrix in place.
#'
#' @section Details of the label count:
#' * An `NA` or `NaN` anywhere in the second label column makes the label
#'   count 0; so does a largest value that is infinite or lies below 1
#'   (`-1` or less included). The result is then 0.
#' * A largest value from 1 up to 3 (exclusive) gives a label count of 1 or
#'   2, whose ranges are empty (for 1, the range `1, ..., k - 2` is taken
#'   as empty, not as reaching round to `2^32 - 1`), so the result is 0.
#' * A finite largest second label of `2^32` or more is refused with an
#'   error: labels must lie below 4294967296.
#'
#' @section Distances:
#' A distance whose sum of squares overflows or underflows in double
#' arithmetic is computed without that overflow or underflow, so rows
#' `1e200` and `-1e200` are `2e200` apart. A distance that is not a number
#' (from an `NA` or `NaN` feature, or the same infinity in both rows of a
#' column) makes the result `NaN`, never `NA`. A matrix without feature
#' columns (`p = 2`) gives 0, once its labels are accepted: a largest second
#' label of `2^32` or more is refused there too.
#'
#' @section Exactness:
#' The result has the same bits on every platform and with every compiler
#' and optimisation the package is built with: the kernel keeps the compiler
#' from fusing a multiplication and an addition into one instruction
#' (a fused multiply-add rounds once where plain arithmetic rounds twice),
#' also under `-march=native`. One flag overrides that: clang's
#' `-ffp-contract=fast` (clang's own default is safe) ignores the request,
#' and a package built with it may differ from plain arithmetic in the last
#' bits of the result. A build with `-ffast-math` (or `-Ofast`, which
#' implies it) is refused when the package is compiled: that flag lets the
#' compiler assume that no value is `NaN` and reorder additions, which would
#' break far more than the last bits.
#'
#' @param x A labelled pair matrix: a numeric matrix with at least two
#'   columns. Integer, logical, complex and raw matrices are converted to
#'   double first, as [as.double()] converts them (a complex matrix loses its
#'   imaginary parts, with R's warning); other types, and objects without
#'   matrix dimensions, are refused with an error.
#' @return A single number: the label-group path length of `x`.
#' @seealso [variableflip()] to exchange two labels.
#' @examples
#' # All pairs of four items, one feature column.
#' m <- cbind(feature = c(0, 3, 7, 1, 2, 10),
#'            i = c(1, 1, 1, 2, 2, 3),
#'            j = c(2, 3, 4, 3, 4, 4))
#' m
#' # First label column: label 1 gives |3 - 0| + |7 - 3|, label 2 gives
#' # |2 - 1|; second label column: label 3 gives |1 - 3|, label 4 gives
#' # |2 - 7| + |10 - 2|.
#' cmasum(m)
#' @export
cmasum <- function(x) {
  .Call(tessaline_cmasum, x)
}
