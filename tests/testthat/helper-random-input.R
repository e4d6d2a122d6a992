# Repetitions of the randomised tests. Runs under valgrind set
# TESSALINE_LIGHT_TESTS to take a tenth of them, and smaller tables, which
# still reach every kind of input and every code path.
light_tests <- function() nzchar(Sys.getenv("TESSALINE_LIGHT_TESTS"))
repetitions <- function(n) if (light_tests()) max(1L, n %/% 10L) else n

# Random R objects of every kind a caller might pass by mistake or on
# purpose, for checking that the routines either answer in the documented
# form or raise a classed error, and never change their input.
random_labels <- function(n) {
  pool <- c(0:6, -1, 2.5, 1 + 2^-52, NA, NaN, Inf, -Inf, -0, 2^31, -2^31, 4e9, 2^32, 5e9)
  sample(pool, n, replace = TRUE, prob = c(rep(4, 7), rep(1, 13)))
}

random_matrix <- function() {
  n <- sample(c(0:5, 17:40), 1)
  p <- sample(0:5, 1)
  x <- matrix(rnorm(n * p), n, p)
  if (p >= 2) {
    x[, p - 1] <- random_labels(n)
    x[, p] <- random_labels(n)
  }
  if (p >= 3 && n > 0 && runif(1) < 0.3) {
    x[sample(n, 1), sample(p - 2, 1)] <- sample(c(NA, NaN, Inf, -Inf, 1e200, 1e-200), 1)
  }
  switch(sample(6, 1),
    x,
    suppressWarnings({ storage.mode(x) <- "integer"; x }),
    { storage.mode(x) <- "logical"; x },
    x + 0i,
    { dimnames(x) <- list(NULL, if (p) paste0("c", seq_len(p))); x },
    { storage.mode(x) <- "character"; x })
}

random_object <- function() {
  switch(sample(14, 1),
    NULL,
    list(1, 2, 3),
    data.frame(a = 1:3, b = c(1, 2, 3), c = 3:1),
    matrix(letters[1:6], 2),
    matrix(as.raw(1:12), 4),
    factor(c("a", "b", "a")),
    rnorm(sample(0:20, 1)),
    array(as.numeric(1:24), c(2, 3, 4)),
    new.env(),
    function(x) x,
    "3",
    quote(x + y),
    random_matrix(),
    random_matrix())
}

random_scalar <- function() {
  switch(sample(10, 1),
    sample(-3:8, 1),
    runif(1, -10, 10),
    NA,
    NA_integer_,
    TRUE,
    c(1, 2),
    integer(0),
    NULL,
    "2",
    2^40)
}

# A copy to compare with afterwards; environments and closures are compared
# as themselves, since copying them makes new environments.
snapshot <- function(x) {
  if (is.environment(x) || is.function(x)) x else unserialize(serialize(x, NULL))
}

# What an error from a routine must look like: a classed C++ condition.
expect_cpp_error <- function(condition) {
  expect_s3_class(condition, c("C++Error", "error", "condition"))
  expect_type(conditionMessage(condition), "character")
}
