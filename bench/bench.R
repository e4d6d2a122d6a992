# Benchmark of tessaline against references run side by side, in one R
# process, so that the ratios hold even where the machine's speed drifts.
#
# Run from the top of a checkout:  Rscript bench/bench.R [--quick]
# It installs the checkout into a temporary library, checks every reference
# against the package, times them (median of several runs), and writes the
# tables and the growth plot to bench/README.md and bench/growth.png.
# --quick runs fewer repetitions and smaller workloads, for trying it out.

quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
bench_dir <- "bench"
if (!file.exists(file.path(bench_dir, "bench.R"))) stop("run this from the top of the checkout")

lib <- tempfile("tessaline-lib-")
dir.create(lib)
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "INSTALL", "--no-docs", "--no-test-load", "-l", shQuote(lib), "."),
                  stdout = FALSE, stderr = FALSE)
if (status != 0) stop("R CMD INSTALL of the checkout failed")
library(tessaline, lib.loc = lib)
Rcpp::sourceCpp(file.path(bench_dir, "per_label_scan.cpp"))

# ---- workloads and references ----------------------------------------------

# All pairs (i, j), i < j, of k items, behind `features` random feature
# columns; in row order (sorted by i, then j) or shuffled.
pair_table <- function(k, features = 1, shuffled = FALSE) {
  i <- rep.int(seq_len(k - 1), (k - 1):1)
  j <- sequence((k - 1):1, from = 2:k)
  if (shuffled) {
    o <- sample.int(length(i))
    i <- i[o]
    j <- j[o]
  }
  cbind(matrix(runif(length(i) * features), ncol = features), i + 0, j + 0)
}

# What an R user would write: order the eligible rows by label, difference
# neighbouring rows, keep the differences within one label.
cmasum_base <- function(x) {
  p <- ncol(x)
  largest <- max(x[, p])
  k <- if (is.na(largest) || is.infinite(largest) || largest < 1) 0 else trunc(largest)
  if (k < 3 || p == 2) return(0)
  features <- x[, seq_len(p - 2), drop = FALSE]
  column_total <- function(labels, first, last) {
    rows <- which(labels >= first & labels <= last & labels == trunc(labels))
    rows <- rows[order(labels[rows], rows)]
    g <- labels[rows]
    m <- length(rows)
    if (m < 2) return(0)
    d <- sqrt(rowSums((features[rows[-1], , drop = FALSE] - features[rows[-m], , drop = FALSE])^2))
    sum(d[g[-1] == g[-m]])
  }
  column_total(x[, p - 1], 1, k - 2) + column_total(x[, p], 3, k)
}

variableflip_base <- function(x, a, b) {
  p <- ncol(x)
  exchange <- function(v) ifelse(v == b, a, ifelse(v == a, b, v))
  u <- exchange(x[, p - 1])
  t <- exchange(x[, p])
  swap <- !is.na(u > t) & u > t
  truncated <- ifelse(t > -2147483649 & t < 2147483648, trunc(t), -2147483648)
  matrix(c(ifelse(swap, truncated, u), ifelse(swap, u, t)), ncol = 2)
}

label_copy <- function(x) {
  p <- ncol(x)
  x[, (p - 1):p]
}

# Median seconds per call of each function in `fs` over `reps` rounds. Each
# round runs every function once, in turn, after a garbage collection each,
# so that drifts in the machine's speed hit all of them alike. Calls under a
# millisecond are repeated within a sample until it lasts 10 ms.
time_side_by_side <- function(fs, reps) {
  clock <- function() as.numeric(Sys.time())
  inner <- vapply(fs, function(f) {
    start <- clock()
    f()
    once <- clock() - start
    if (once >= 1e-3) 1 else min(1e5, ceiling(0.01 / max(once, 1e-7)))
  }, numeric(1))
  times <- matrix(NA_real_, reps, length(fs), dimnames = list(NULL, names(fs)))
  for (i in seq_len(reps)) {
    for (m in seq_along(fs)) {
      invisible(gc(FALSE))
      start <- clock()
      for (j in seq_len(inner[[m]])) fs[[m]]()
      times[i, m] <- (clock() - start) / inner[[m]]
    }
  }
  apply(times, 2, median)
}
time_median <- function(f, reps) time_side_by_side(list(f), reps)[[1]]

reps <- if (quick) 3 else 9
ks <- if (quick) c(500, 1500) else c(500, 1500, 3000)
scan_up_to <- 1500

# ---- side-by-side table ----------------------------------------------------

set.seed(20261221)
rows <- list()
for (k in ks) for (features in c(1, 10)) for (shuffled in c(FALSE, TRUE)) {
  x <- pair_table(k, features, shuffled)
  n <- nrow(x)
  expected <- cmasum(x)
  stopifnot(isTRUE(all.equal(cmasum_base(x), expected, tolerance = 1e-12)))
  stopifnot(identical(variableflip_base(x, 5, 9), variableflip(x, 5, 9)))
  stopifnot(identical(label_copy(x), unname(x[, (ncol(x) - 1):ncol(x)])))
  scan <- NA_real_
  if (k <= scan_up_to && features == 1) {
    stopifnot(identical(per_label_scan(x), expected))
    scan <- time_median(function() per_label_scan(x), if (k > 500) 3 else reps)
  }
  fast <- time_side_by_side(list(
    cmasum = function() cmasum(x), sum = function() sum(x),
    flip = function() variableflip(x, 5, 9), copy = function() label_copy(x),
    fresh = function() matrix(0, n, 2)), reps)
  t_cmasum <- fast[["cmasum"]]
  t_sum <- fast[["sum"]]
  t_flip <- fast[["flip"]]
  t_copy <- fast[["copy"]]
  t_fresh <- fast[["fresh"]]
  t_base <- time_median(function() cmasum_base(x), 3)
  t_flip_base <- time_median(function() variableflip_base(x, 5, 9), 3)
  rows[[length(rows) + 1]] <- data.frame(
    k = k, n = n, features = features, rows = if (shuffled) "shuffled" else "sorted",
    cmasum_ms = 1000 * t_cmasum, sum_ms = 1000 * t_sum, cmasum_per_sum = t_cmasum / t_sum,
    base_per_cmasum = t_base / t_cmasum, scan_per_cmasum = scan / t_cmasum,
    flip_ms = 1000 * t_flip, copy_ms = 1000 * t_copy, flip_per_copy = t_flip / t_copy,
    fresh_ms = 1000 * t_fresh,
    base_flip_ms = 1000 * t_flip_base)
  cat(sprintf("k = %d, %d feature(s), %s rows: cmasum %.1f ms (%.2f x sum), variableflip %.2f x copy\n",
              k, features, rows[[length(rows)]]$rows, 1000 * t_cmasum, t_cmasum / t_sum,
              t_flip / t_copy))
}
table <- do.call(rbind, rows)

# ---- growth with n ---------------------------------------------------------

growth_ks <- if (quick) c(250, 500, 1000, 2000) else c(250, 500, 1000, 2000, 3200)
growth <- do.call(rbind, lapply(growth_ks, function(k) {
  x <- pair_table(k, 1, FALSE)
  fast <- time_side_by_side(list(
    cmasum = function() cmasum(x), sum = function() sum(x),
    variableflip = function() variableflip(x, 5, 9), copy = function() label_copy(x)), reps)
  data.frame(
    n = nrow(x), cmasum = fast[["cmasum"]], sum = fast[["sum"]],
    base_R = time_median(function() cmasum_base(x), 3),
    per_label_scan = if (k <= 1000) time_median(function() per_label_scan(x), 3) else NA,
    variableflip = fast[["variableflip"]], copy = fast[["copy"]])
}))
methods <- setdiff(names(growth), "n")
slopes <- vapply(methods, function(m) {
  ok <- is.finite(growth[[m]]) & growth[[m]] > 0
  unname(coef(lm(log(growth[[m]][ok]) ~ log(growth$n[ok])))[2])
}, numeric(1))

png(file.path(bench_dir, "growth.png"), width = 800, height = 560)
colours <- c("black", "grey50", "darkorange", "firebrick", "steelblue", "seagreen")
matplot(growth$n, as.matrix(growth[methods]), log = "xy", type = "b", pch = 19, lty = 1,
        col = colours, xlab = "rows n (k = 250 ... 3200 items, 1 feature column, sorted)",
        ylab = "median seconds", main = "Time against n")
legend("topleft", sprintf("%s (slope %.2f)", methods, slopes), col = colours, lty = 1, pch = 19)
invisible(dev.off())

# ---- per-call overhead and memory ------------------------------------------

m <- cbind(c(0, 3, 7, 1, 2, 10), c(1, 1, 1, 2, 2, 3), c(2, 3, 4, 3, 4, 4))
calls <- if (quick) 2e4 else 2e5
per_call <- function(f) time_median(function() for (i in seq_len(calls)) f(), 5) / calls
overhead <- c(
  `cmasum(M)` = per_call(function() cmasum(m)),
  `.Call("tessaline_cmasum", M)` = per_call(function() .Call("tessaline_cmasum", m, PACKAGE = "tessaline")),
  `variableflip(M, 1, 2)` = per_call(function() variableflip(m, 1, 2)),
  `sum(M)` = per_call(function() sum(m)))

# Peak resident size added by one call, in a fresh R process that builds the
# matrix, resets its high-water mark and calls the routine.
peak_extra_kb <- function(call, k, shuffled) {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf("library(tessaline, lib.loc = %s)", deparse(lib)),
    "pair_table <-", deparse(pair_table),
    sprintf("set.seed(1); x <- pair_table(%d, 1, %s); invisible(gc())", k, shuffled),
    "hwm <- function() as.numeric(gsub('[^0-9]', '', grep('VmHWM', readLines('/proc/self/status'), value = TRUE)))",
    "cat('5', file = '/proc/self/clear_refs'); before <- hwm()",
    sprintf("invisible(%s)", call),
    "cat(hwm() - before, nrow(x), '\\n')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}
memory <- NULL
if (file.exists("/proc/self/clear_refs")) {
  memory <- do.call(rbind, lapply(c(FALSE, TRUE), function(shuffled) {
    k <- max(ks)
    routine <- peak_extra_kb("cmasum(x)", k, shuffled)
    floor <- peak_extra_kb("sum(x)", k, shuffled)
    data.frame(rows = if (shuffled) "shuffled" else "sorted", k = k, n = routine[2],
               cmasum_kb = routine[1], sum_kb = floor[1],
               bytes_per_row = 1024 * (routine[1] - floor[1]) / routine[2])
  }))
}

# ---- report ----------------------------------------------------------------

fmt <- function(v, digits = 2) ifelse(is.na(v), "–", formatC(v, format = "f", digits = digits))
md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
shown <- data.frame(
  k = table$k, n = table$n, features = table$features, rows = table$rows,
  `cmasum ms` = fmt(table$cmasum_ms, 1), `sum(x) ms` = fmt(table$sum_ms, 1),
  `cmasum / sum(x)` = fmt(table$cmasum_per_sum), `base R / cmasum` = fmt(table$base_per_cmasum, 0),
  `per-label scan / cmasum` = fmt(table$scan_per_cmasum, 0),
  `variableflip ms` = fmt(table$flip_ms, 1), `copy ms` = fmt(table$copy_ms, 1),
  `variableflip / copy` = fmt(table$flip_per_copy), `matrix(0, n, 2) ms` = fmt(table$fresh_ms, 1),
  `base R flip ms` = fmt(table$base_flip_ms, 0),
  check.names = FALSE)

pick <- function(k, features, rows, column) {
  v <- table[table$k == k & table$features == features & table$rows == rows, column]
  if (length(v)) v else NA
}
kmax <- max(ks)
flip_worst <- max(table$flip_per_copy[table$k == kmax])
targets <- data.frame(
  target = c(sprintf("cmasum <= 3 x sum(x), k = %d sorted, 1 feature", kmax),
             sprintf("cmasum <= 4 x sum(x), k = %d shuffled, 1 feature", kmax),
             sprintf("cmasum <= 2 x sum(x), k = %d sorted, 10 features", kmax),
             "cmasum >= 100 x faster than the per-label scan, k = 1500",
             "cmasum time grows in proportion to n (slope)",
             "cmasum extra memory <= 24 bytes per row (worst of sorted, shuffled)",
             sprintf("variableflip <= 1.25 x the copy, k = %d (worst of its four workloads)", kmax)),
  measured = c(fmt(pick(kmax, 1, "sorted", "cmasum_per_sum")),
               fmt(pick(kmax, 1, "shuffled", "cmasum_per_sum")),
               fmt(pick(kmax, 10, "sorted", "cmasum_per_sum")),
               fmt(min(pick(1500, 1, "sorted", "scan_per_cmasum"), pick(1500, 1, "shuffled", "scan_per_cmasum")), 0),
               fmt(slopes[["cmasum"]]),
               if (is.null(memory)) "not measured" else fmt(max(memory$bytes_per_row), 1),
               fmt(flip_worst)))
targets$met <- c(
  pick(kmax, 1, "sorted", "cmasum_per_sum") <= 3,
  pick(kmax, 1, "shuffled", "cmasum_per_sum") <= 4,
  pick(kmax, 10, "sorted", "cmasum_per_sum") <= 2,
  min(pick(1500, 1, "sorted", "scan_per_cmasum"), pick(1500, 1, "shuffled", "scan_per_cmasum")) >= 100,
  abs(slopes[["cmasum"]] - 1) <= 0.15,
  if (is.null(memory)) NA else max(memory$bytes_per_row) <= 24,
  flip_worst <= 1.25)
targets$met <- ifelse(is.na(targets$met), "–", ifelse(targets$met, "yes", "**no**"))

cpu <- tryCatch({
  line <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
  sub("^model name\\s*:\\s*", "", line)
}, error = function(e) "unknown", warning = function(w) "unknown")
report <- c(
  "# Benchmark results",
  "",
  "Written by `Rscript bench/bench.R` (do not edit by hand). Every figure is the",
  sprintf("median of %d runs (3 for the base-R versions and the per-label scan at k = 1500),", reps),
  "measured side by side in one R process, the fast routines taking turns within",
  "each round, so the ratios hold where the absolute times drift on a shared machine.",
  "",
  sprintf("Measured %s on %s, %d cores; %s; tessaline %s%s.",
          format(Sys.time(), "%Y-%m-%d"), cpu, parallel::detectCores(), R.version.string,
          as.character(packageVersion("tessaline", lib.loc = lib)), if (quick) " (quick run)" else ""),
  "",
  "## Targets",
  "",
  md_table(targets),
  "",
  "## Side by side",
  "",
  "`sum(x)` is R's sum over the whole matrix, the floor of one pass over the data;",
  "`base R` is a vectorised version with `order()` and `rowSums()`; the per-label",
  "scan is the straightforward C++ that scans the label column once per label",
  "(`bench/per_label_scan.cpp`, run for k <= 1500 with one feature column);",
  "`copy` is `x[, (p - 1):p]`, and `matrix(0, n, 2)` the bare allocation of a",
  "fresh result of the same size.",
  "",
  md_table(shown),
  "",
  "## Growth",
  "",
  "Pair tables of k = 250 to 3200 items, sorted, one feature column. Slopes of",
  "log(time) against log(n):",
  "",
  md_table(data.frame(method = methods, slope = fmt(slopes))),
  "",
  "![time against n](growth.png)",
  "",
  "## Per-call overhead",
  "",
  "On the six-row matrix M (all pairs of four items):",
  "",
  md_table(data.frame(call = names(overhead), `microseconds per call` = fmt(1e6 * overhead),
                      check.names = FALSE)),
  "",
  "## Peak extra memory of cmasum",
  "",
  "VmHWM of a fresh R process after building the matrix, resetting the mark and",
  "calling `cmasum(x)`, against the same for `sum(x)`:",
  "")
if (is.null(memory)) {
  report <- c(report, "Not measured: /proc/self/clear_refs is not available here.")
} else {
  report <- c(report, md_table(data.frame(
    rows = memory$rows, k = memory$k, n = memory$n, `cmasum kB` = memory$cmasum_kb,
    `sum(x) kB` = memory$sum_kb, `bytes per row` = fmt(memory$bytes_per_row, 1),
    check.names = FALSE)))
}
writeLines(report, file.path(bench_dir, "README.md"))
cat(report, sep = "\n")
