#' @keywords internal
"_PACKAGE"

## usethis namespace: start
#' @useDynLib tessaline, .registration = TRUE
#' @importFrom Rcpp evalCpp
## usethis namespace: end
NULL
