# Calls each routine on good and bad input under gctorture(TRUE), where every
# allocation runs the garbage collector, so that an object left unprotected
# by the native code is collected and the result goes wrong or R crashes.
# Usage (with tessaline installed): Rscript tools/gctorture.R
library(tessaline)

pairs <- cbind(c(0, 3, 7, 1, 2, 10), c(1, 1, 1, 2, 2, 3), c(2, 3, 4, 3, 4, 4))
set.seed(1)
k <- 9
ij <- which(upper.tri(diag(k)), arr.ind = TRUE)
table <- cbind(runif(nrow(ij)), runif(nrow(ij)), ij)[sample(nrow(ij)), ]
integer_pairs <- array(as.integer(pairs), dim(pairs))
# Labels far apart and many groups: the radix-sorted strategy, with one,
# two and three passes.
spread <- cbind(runif(300), sample(c(5, 70000, 2^20, 3e9), 300, TRUE),
                sample(c(7, 70000, 2^31, 2^32 - 1), 300, TRUE))

calls <- list(
  function() cmasum(pairs),
  function() cmasum(integer_pairs),
  function() cmasum(table),
  function() cmasum(letters),
  function() cmasum(matrix(1, 20, 1)),
  function() cmasum(spread),
  function() cmasum(spread[order(spread[, 2]), ]),
  function() .Call("tessaline_cmasum", table, PACKAGE = "tessaline"),
  function() variableflip(table, 1, 3),
  function() variableflip(integer_pairs, 2.9, NA),
  function() variableflip(pairs, "a", 1),
  function() variableflip(pairs, 1, c(1, 2)),
  function() variableflip(c(1, 2), 1, 2)
)
outcome <- function(f) tryCatch(f(), error = conditionMessage)

# Without R's strict write barrier a collected object is only put back on
# the free list; many fresh small vectors afterwards take it from there and
# overwrite it, so a result that was collected while unprotected shows up
# as changed.
tortured <- function(f) {
  gctorture(TRUE)
  value <- outcome(f)
  gctorture(FALSE)
  scribble <- lapply(seq_len(1e5), function(i) i + 0.25)
  rm(scribble)
  value
}

expected <- lapply(calls, outcome)
under_torture <- lapply(calls, tortured)

same <- mapply(identical, expected, under_torture)
if (!all(same)) {
  cat("gctorture: results differ for calls", paste(which(!same), collapse = ", "), "\n")
  quit(status = 1)
}
cat(sprintf("gctorture: passed (%d calls)\n", length(calls)))
