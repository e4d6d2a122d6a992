# Installs the R packages that building and testing tessaline need and that
# this library does not have yet, from the repository R is configured with.
needed <- c("Rcpp", "testthat")
missing <- needed[!vapply(needed, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing) > 0) {
  repos <- getOption("repos")
  if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) {
    stop("no CRAN mirror is configured: set options(repos = ...) first")
  }
  # testthat needs fs, whose sources build against the system's libuv
  # unless told to build the copy they carry: a machine without libuv's
  # headers would otherwise fail here.
  if (!nzchar(Sys.getenv("USE_BUNDLED_LIBUV"))) Sys.setenv(USE_BUNDLED_LIBUV = "1")
  install.packages(missing)
  still <- missing[!vapply(missing, requireNamespace, logical(1), quietly = TRUE)]
  if (length(still) > 0) stop("could not install: ", paste(still, collapse = ", "))
}
