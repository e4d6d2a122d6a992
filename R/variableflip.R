#' Exchange two labels of a labelled pair matrix
#'
#' Takes the two label columns of a labelled pair matrix (its last two
#' columns; see [cmasum()]), replaces every label equal to `a` by `b` and
#' every label equal to `b` by `a`, and puts each row's pair back into
#' ascending order. Read as pairs of numbered variables, each row of the
#' result is the same pair after variables `a` and `b` have traded their
#' numbers, the smaller number first. The feature columns are never read.
#'
#' @section The exchange:
#' Labels are compared with `a` and `b` by exact numeric equality: `NA` and
#' `NaN` equal nothing and come out unchanged (an `NA` stays `NA`, a `NaN`
#' stays `NaN`), `-0` equals 0, and a label with a fractional part never
#' equals `a` or `b`. When `a` equals `b`, nothing changes but the order.
#'
#' @section The ordering:
#' A row whose first label is greater than its second is swapped. The value
#' that moves into the first column is truncated toward zero to a 32-bit
#' integer, while the value that moves into the second column is copied
#' unchanged: `(-0.5, -0.7)` becomes `(0, -0.5)`, so a swapped row need not
#' end in ascending order. A value moved into the first column that is
#' `-Inf` or truncates outside the 32-bit range becomes -2147483648:
#' `(5, -3e9)` becomes `(-2147483648, 5)`. Rows with an `NA` or `NaN` label,
#' and ties, are never swapped.
#'
#' @param x A labelled pair matrix: a numeric matrix whose last two columns
#'   hold the labels. Integer, logical, complex and raw matrices are converted
#'   to double first, as [as.double()] converts them (a complex matrix loses
#'   its imaginary parts, with R's warning); a matrix with rows but fewer than
#'   two columns is refused.
#' @param a,b The two labels to exchange, each a single number converted to a
#'   32-bit integer as `as.integer()` does: a fraction is dropped toward zero
#'   (2.9 acts as 2), and `NA` arrives as -2147483648, which matches a label of
#'   exactly -2147483648. `b` is converted before `a`, and both before `x`, so
#'   a fault in `b` is the one reported when several arguments are wrong.
#' @return A new numeric matrix of `nrow(x)` rows and 2 columns, with no
#'   dimnames: row `r` holds the exchanged, ordered label pair of row `r` of
#'   `x`.
#' @seealso [cmasum()]
#' @examples
#' pairs <- cbind(feature = c(0.5, 1.5, 2.5),
#'                i = c(1, 1, 2), j = c(2, 3, 3))
#' # Items 1 and 3 trade their numbers: (1, 2) becomes (3, 2), put in
#' # order as (2, 3); (1, 3) becomes (3, 1), ordered back to (1, 3); (2, 3)
#' # becomes (2, 1), ordered to (1, 2).
#' variableflip(pairs, 1, 3)
#'
#' # What the two routines are for: putting variables in an order in which
#' # neighbours relate alike. All pairs of the variables of mtcars, in row
#' # order, with two correlations of each pair as its features:
#' v <- ncol(mtcars)
#' ij <- which(upper.tri(diag(v)), arr.ind = TRUE)
#' ij <- ij[order(ij[, 1], ij[, 2]), ]
#' x <- cbind(pearson = cor(mtcars)[ij],
#'            spearman = cor(mtcars, method = "spearman")[ij],
#'            i = ij[, 1], j = ij[, 2])
#' cmasum(x)
#' # Exchange the numbers of two variables at random, put the rows back in
#' # order, and keep the exchange where it shortens the paths.
#' names_by_number <- colnames(mtcars)
#' set.seed(1)
#' for (step in 1:1000) {
#'   ab <- sample(v, 2)
#'   y <- x
#'   y[, c("i", "j")] <- variableflip(x, ab[1], ab[2])
#'   y <- y[order(y[, "i"], y[, "j"]), ]
#'   if (cmasum(y) < cmasum(x)) {
#'     x <- y
#'     names_by_number[ab] <- names_by_number[rev(ab)]
#'   }
#' }
#' cmasum(x)
#' names_by_number
#' @export
variableflip <- function(x, a, b) {
  .Call(tessaline_variableflip, x, a, b)
}
