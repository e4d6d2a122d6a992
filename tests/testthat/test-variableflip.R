flip_call <- function(x, a, b) .Call("tessaline_variableflip", x, a, b, PACKAGE = "tessaline")

labels <- function(...) rbind(...)

test_that("variableflip exchanges and orders every listed label table", {
  cases <- list(
    list(labels(c(1, 2), c(1, 3), c(2, 3)), 1, 3, labels(c(2, 3), c(1, 3), c(1, 2))),
    list(labels(c(3, 1), c(1, 2), c(2, 2)), 2, 2, labels(c(1, 3), c(1, 2), c(2, 2))),
    list(labels(c(1, 2), c(2, 1)), 1, 2, labels(c(1, 2), c(1, 2))),
    list(labels(c(1, 1), c(4, 4)), 1, 2, labels(c(2, 2), c(4, 4))),
    list(labels(c(3, 1.5)), 7, 8, labels(c(1, 3))),
    list(labels(c(2.5, 1)), 7, 8, labels(c(1, 2.5))),
    list(labels(c(5, -2.7)), 7, 8, labels(c(-2, 5))),
    list(labels(c(-0.5, -0.7)), 7, 8, labels(c(0, -0.5))),
    list(labels(c(1, 0.5)), 1, 2, labels(c(0, 2))),
    list(labels(c(5, -3e9), c(5, -Inf), c(4e9, 1)), 7, 8,
         labels(c(-2147483648, 5), c(-2147483648, 5), c(1, 4e9))),
    list(labels(c(NaN, 1), c(3, NaN), c(2, 1)), 1, 2, labels(c(NaN, 2), c(3, NaN), c(1, 2))),
    list(labels(c(2.0000001, 5)), 2, 9, labels(c(2.0000001, 5))),
    list(labels(c(-2147483648, 5), c(1, 2)), NA, 1, labels(c(1, 5), c(-2147483648, 2))),
    list(labels(c(-0, 3)), 0, 3, labels(c(0, 3)))
  )
  for (case in cases) {
    got <- variableflip(case[[1]], case[[2]], case[[3]])
    expect_identical(got, case[[4]], info = deparse(case[[1]]))
    expect_identical(flip_call(case[[1]], case[[2]], case[[3]]), got)
  }
})

# A direct reading of variableflip(x, a, b) for whole-number a and b.
variableflip_reference <- function(x, a, b) {
  exchange <- function(v) {
    u <- v
    u[!is.na(v) & v == a] <- b
    u[!is.na(v) & v == b] <- a
    u
  }
  p <- ncol(x)
  u <- exchange(x[, p - 1])
  t <- exchange(x[, p])
  swap <- !is.na(u > t) & u > t
  # The truncation of -0.7 is +0, as an integer has no -0.
  truncated <- ifelse(t > -2147483649 & t < 2147483648, trunc(t) + 0, -2147483648)
  matrix(c(ifelse(swap, truncated, u), ifelse(swap, u, t)), ncol = 2)
}

test_that("variableflip gives the reference result on tables of many stretches of rows", {
  set.seed(31)
  n <- 3 * 2^16 + 7
  pool <- c(1:40, 2.5, -0.7, -0, -3e9, 4e9, Inf, -Inf, NA, NaN)
  for (i in seq_len(repetitions(10))) {
    draw <- function() sample(pool, n, TRUE, prob = c(rep(10, 40), rep(1, 9)))
    x <- cbind(runif(n), draw(), draw())
    ab <- sample(c(1:40, 99), 2, TRUE)
    # Bit for bit: -0 is not 0, nor NA NaN.
    expect_true(identical(variableflip(x, ab[1], ab[2]), variableflip_reference(x, ab[1], ab[2]),
                          num.eq = FALSE),
                info = sprintf("a = %d, b = %d", ab[1], ab[2]))
  }
})

test_that("NA and NaN labels come out as they went in", {
  x <- cbind(c(NA, 1, NaN), c(2, NA, 1))
  got <- variableflip(x, 1, 2)
  expect_true(is.na(got[1, 1]) && !is.nan(got[1, 1]))
  expect_true(is.na(got[2, 2]) && !is.nan(got[2, 2]))
  expect_true(is.nan(got[3, 1]))
  expect_identical(got[, 2][-2], c(1, 2))
})

test_that("the result is a bare n x 2 double matrix, fresh and independent of x", {
  x <- cbind(f = c(9, 8, 7), i = c(1, 1, 2), j = c(2, 3, 3))
  rownames(x) <- c("r1", "r2", "r3")
  copy <- x + 0
  got <- variableflip(x, 1, 3)
  expect_identical(attributes(got), list(dim = c(3L, 2L)))
  expect_identical(typeof(got), "double")
  expect_identical(x, copy)
  expect_identical(variableflip(x[, 2:3], 1, 3), got)
  x[, 1] <- c(-1, NaN, Inf)
  expect_identical(variableflip(x, 1, 3), got)
  expect_identical(variableflip(matrix(numeric(0), 0, 5), 1, 2), matrix(numeric(0), 0, 2))
  expect_identical(variableflip(matrix(numeric(0), 0, 1), 1, 2), matrix(numeric(0), 0, 2))
})

test_that("labels are converted as integers: truncated, with NA as the minimum", {
  x <- cbind(c(1, 2, 2.9), c(3, 3, 4))
  expect_identical(variableflip(x, 2.9, 4), variableflip(x, 2L, 4L))
  expect_identical(variableflip(x, TRUE, 3), variableflip(x, 1L, 3L))
  expect_identical(variableflip(x, NA, 3), variableflip(x, NA_integer_, 3L))
  expect_identical(variableflip(x, 3, 3), x)
  expect_warning(flipped <- variableflip(x + 2i, 2, 4), "imaginary parts discarded")
  expect_identical(flipped, variableflip(x, 2, 4))
  storage.mode(x) <- "integer"
  expect_identical(variableflip(x, 1, 3), variableflip(x + 0, 1, 3))
})

test_that("arguments are checked b first, then a, then x", {
  extent <- function(n) sprintf("Expecting a single value: [extent=%i].", n)
  type <- function(t, target) {
    sprintf("Not compatible with requested type: [type=%s; target=%s].", t, target)
  }
  m <- cbind(1, 2)
  cases <- list(
    list(letters, "a", c(1, 2), extent(2)),
    list(letters, "a", 1, type("character", "integer")),
    list(letters, 1, 1, type("character", "double")),
    list(m, 1, NULL, extent(0)),
    list(m, integer(0), 1, extent(0)),
    list(m, 1, c("x", "y"), extent(2)),
    list(m, "3", 1, type("character", "integer")),
    list(m, list(1), 1, type("list", "integer")),
    list(NULL, 1, 2, type("NULL", "double")),
    list(c(1, 2), 1, 2, "Not a matrix.")
  )
  for (case in cases) {
    condition <- tryCatch(variableflip(case[[1]], case[[2]], case[[3]]), error = identity)
    expect_identical(conditionMessage(condition), case[[4]])
    expect_s3_class(condition, "C++Error")
    via <- tryCatch(flip_call(case[[1]], case[[2]], case[[3]]), error = identity)
    expect_identical(conditionMessage(via), case[[4]])
  }
})

test_that("a matrix with rows but fewer than two columns is refused", {
  expect_error(variableflip(matrix(1:3, 3, 1), 1, 2), "at least 2 columns",
               class = "std::invalid_argument")
  expect_error(flip_call(matrix(numeric(0), 2, 0), 1, 2), "at least 2 columns")
})

test_that("R refuses a wrong argument count, and the random-number stream is kept", {
  expect_error(.Call("tessaline_variableflip", cbind(1, 2), 1, PACKAGE = "tessaline"),
               "Incorrect number of arguments (2), expecting 3", fixed = TRUE)
  set.seed(5)
  expected <- runif(2)
  set.seed(5)
  variableflip(cbind(1, 2), 1, 2)
  try(variableflip(cbind(1, 2), "a", 2), silent = TRUE)
  expect_identical(runif(2), expected)
})

test_that("random arguments get an n x 2 matrix or a classed error, and stay unchanged", {
  set.seed(2028)
  for (i in seq_len(repetitions(1500))) {
    x <- random_object()
    a <- random_scalar()
    b <- random_scalar()
    copy <- snapshot(x)
    for (call in list(variableflip, flip_call)) {
      result <- tryCatch(suppressWarnings(call(x, a, b)), error = identity)
      if (inherits(result, "error")) {
        expect_cpp_error(result)
      } else {
        expect_type(result, "double")
        expect_identical(attributes(result), list(dim = c(nrow(x), 2L)))
      }
      expect_identical(x, copy)
    }
  }
})
