# Makes many thousands of good and failing calls and checks that R's heap
# (gc()) and the process's resident size stay flat. One small vector left
# preserved per call would add two cons cells per call to R's heap, far above
# the allowance. Usage, from the top of the checkout with tessaline
# installed: Rscript tools/leaks.R
library(tessaline)

source(file.path("tools", "memory-fixtures.R"))

round_of_calls <- function() {
  for (f in memory_check_calls) outcome(f)
  invisible(NULL)
}
heap_cells <- function() {
  used <- gc()[, 1]
  c(ncells = used[[1]], vcells = used[[2]])
}
resident_kb <- function() {
  status <- "/proc/self/status"
  if (!file.exists(status)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS", readLines(status), value = TRUE)))
}

# R's heap and the C library's arenas grow during the first tens of
# thousands of calls before they settle; measure only after that.
settled <- FALSE
for (batch in 1:20) {
  before <- resident_kb()
  for (i in 1:1000) round_of_calls()
  invisible(gc())
  if (is.na(before) || resident_kb() - before < 512) {
    settled <- TRUE
    break
  }
}
rounds <- 4000
heap_before <- heap_cells()
rss_before <- resident_kb()
for (i in seq_len(rounds)) round_of_calls()
heap_after <- heap_cells()
rss_after <- resident_kb()

calls <- length(memory_check_calls) * rounds
growth <- heap_after - heap_before
rss_growth <- rss_after - rss_before
cat(sprintf("leaks: %d calls; heap grew by %d cons cells and %d vector cells; resident size by %s kB\n",
            calls, as.integer(growth[["ncells"]]), as.integer(growth[["vcells"]]),
            format(rss_growth)))
# Allowances well below one object per call. Resident memory that never
# settles is a leak too, one of native memory that R's heap does not see.
if (!settled) cat("leaks: the resident size did not settle within 20000 rounds\n")
if (is.na(rss_growth)) cat("leaks: no resident size to compare (/proc/self/status is missing)\n")
ok <- settled && growth[["ncells"]] < calls / 4 && growth[["vcells"]] < calls / 4 &&
  !is.na(rss_growth) && rss_growth < 8 * 1024
if (!ok) {
  cat("leaks: FAILED\n")
  quit(status = 1)
}
cat("leaks: passed\n")
