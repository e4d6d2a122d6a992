# Calls each routine on good and bad input under gctorture(TRUE), where every
# allocation runs the garbage collector, so that an object left unprotected
# by the native code is collected and the result goes wrong or R crashes.
# Usage, from the top of the checkout with tessaline installed:
#   Rscript tools/gctorture.R
library(tessaline)

source(file.path("tools", "memory-fixtures.R"))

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

expected <- lapply(memory_check_calls, outcome)
under_torture <- lapply(memory_check_calls, tortured)

same <- mapply(identical, expected, under_torture)
if (!all(same)) {
  cat("gctorture: results differ for calls", paste(which(!same), collapse = ", "), "\n")
  quit(status = 1)
}
cat(sprintf("gctorture: passed (%d calls)\n", length(memory_check_calls)))
