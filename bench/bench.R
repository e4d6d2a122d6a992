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

source(file.path("tools", "install-checkout.R"))
lib <- install_checkout(docs = FALSE)
library(tessaline, lib.loc = lib)
Rcpp::sourceCpp(file.path(bench_dir, "per_label_scan.cpp"))
Rcpp::sourceCpp(file.path(bench_dir, "stream_floor.cpp"))
source(file.path(bench_dir, "workloads.R"))

# ---- references ------------------------------------------------------------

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
base_reps <- if (quick) 1 else 3
ks <- if (quick) c(500, 1500) else c(500, 1500, 3000)
scan_up_to <- 1500
edge_rows <- if (quick) 1e6 else 4e6

# ---- pair tables -----------------------------------------------------------

set.seed(20261221)
pair_workloads <- c(
  lapply(ks, function(k) list(k = k, features = c(1, 10))),
  list(list(k = if (quick) 500 else 1000, features = 50)))
rows <- list()
for (w in pair_workloads) for (features in w$features) for (shuffled in c(FALSE, TRUE)) {
  k <- w$k
  x <- pair_table(k, features, shuffled)
  n <- nrow(x)
  expected <- cmasum(x)
  stopifnot(isTRUE(all.equal(cmasum_base(x), expected, tolerance = 1e-12)))
  stopifnot(identical(variableflip_base(x, 5, 9), variableflip(x, 5, 9)))
  scan <- NA_real_
  if (k <= scan_up_to && features == 1) {
    stopifnot(identical(per_label_scan(x), expected))
    scan <- time_median(function() per_label_scan(x), if (k > 500) base_reps else reps)
  }
  fast <- time_side_by_side(list(
    cmasum = function() cmasum(x), floor = function() stream_floor(x), sum = function() sum(x),
    flip = function() variableflip(x, 5, 9), copy = function() label_copy(x)), reps)
  t_base <- time_median(function() cmasum_base(x), base_reps)
  t_flip_base <- time_median(function() variableflip_base(x, 5, 9), base_reps)
  rows[[length(rows) + 1]] <- data.frame(
    k = k, n = n, features = features, rows = if (shuffled) "shuffled" else "sorted",
    cmasum_ms = 1000 * fast[["cmasum"]], floor_ms = 1000 * fast[["floor"]],
    sum_ms = 1000 * fast[["sum"]], per_floor = fast[["cmasum"]] / fast[["floor"]],
    per_sum = fast[["cmasum"]] / fast[["sum"]], base_per = t_base / fast[["cmasum"]],
    scan_per = scan / fast[["cmasum"]], flip_ms = 1000 * fast[["flip"]],
    copy_ms = 1000 * fast[["copy"]], flip_per_copy = fast[["flip"]] / fast[["copy"]],
    base_flip_ms = 1000 * t_flip_base)
  cat(sprintf("pair table k = %d, %d feature(s), %s: cmasum %.1f ms, %.1f x floor, variableflip %.2f x copy\n",
              k, features, rows[[length(rows)]]$rows, 1000 * fast[["cmasum"]],
              fast[["cmasum"]] / fast[["floor"]], fast[["flip"]] / fast[["copy"]]))
}
pairs <- do.call(rbind, rows)

# ---- edge lists ------------------------------------------------------------

edge_workloads <- list(
  list(name = "uniform, 1e4 groups", groups = 1e4, labels = "uniform"),
  list(name = "uniform, 1e5 groups", groups = 1e5, labels = "uniform"),
  list(name = "uniform, 1e6 groups", groups = 1e6, labels = "uniform"),
  list(name = "heavy-tailed, up to 1e6 groups", groups = 1e6, labels = "heavy"),
  list(name = "1e6 groups spread up to 2^32 - 1", groups = 1e6, labels = "spread"))
rows <- list()
for (w in edge_workloads) for (sorted in c(FALSE, TRUE)) {
  x <- edge_list(edge_rows, w$groups, w$labels, sorted)
  expected <- cmasum(x)
  stopifnot(isTRUE(all.equal(cmasum_base(x), expected, tolerance = 1e-12)))
  fs <- list(cmasum = function() cmasum(x), floor = function() stream_floor(x),
             sum = function() sum(x))
  if (w$labels == "spread") {
    y <- renumbered(x)
    stopifnot(identical(cmasum(y), expected))
    fs$renumbered <- function() cmasum(y)
  }
  fast <- time_side_by_side(fs, reps)
  t_base <- time_median(function() cmasum_base(x), base_reps)
  rows[[length(rows) + 1]] <- data.frame(
    workload = w$name, order = if (sorted) "sorted by first label" else "random",
    n = nrow(x), groups = w$groups, labels = w$labels,
    cmasum_ms = 1000 * fast[["cmasum"]], floor_ms = 1000 * fast[["floor"]],
    sum_ms = 1000 * fast[["sum"]], per_floor = fast[["cmasum"]] / fast[["floor"]],
    base_ms = 1000 * t_base, base_per = t_base / fast[["cmasum"]],
    per_renumbered = if (is.null(fs$renumbered)) NA else fast[["cmasum"]] / fast[["renumbered"]])
  cat(sprintf("edge list, %s, %s: cmasum %.1f ms, %.1f x floor, base R %.0f x slower\n",
              w$name, rows[[length(rows)]]$order, 1000 * fast[["cmasum"]],
              fast[["cmasum"]] / fast[["floor"]], t_base / fast[["cmasum"]]))
}
edges <- do.call(rbind, rows)
rm(list = intersect(c("x", "y"), ls()))
invisible(gc())

# ---- growth with n ---------------------------------------------------------

growth_ks <- if (quick) c(250, 500, 1000, 2000) else c(250, 500, 1000, 2000, 3200)
growth <- do.call(rbind, lapply(growth_ks, function(k) {
  x <- pair_table(k, 1, FALSE)
  fast <- time_side_by_side(list(
    cmasum = function() cmasum(x), floor = function() stream_floor(x), sum = function() sum(x),
    variableflip = function() variableflip(x, 5, 9), copy = function() label_copy(x)), reps)
  data.frame(
    n = nrow(x), cmasum = fast[["cmasum"]], stream_floor = fast[["floor"]], sum = fast[["sum"]],
    base_R = time_median(function() cmasum_base(x), base_reps),
    per_label_scan = if (k <= 1000) time_median(function() per_label_scan(x), base_reps) else NA,
    variableflip = fast[["variableflip"]], copy = fast[["copy"]])
}))
methods <- setdiff(names(growth), "n")
slopes <- vapply(methods, function(m) {
  ok <- is.finite(growth[[m]]) & growth[[m]] > 0
  unname(coef(lm(log(growth[[m]][ok]) ~ log(growth$n[ok])))[2])
}, numeric(1))

png(file.path(bench_dir, "growth.png"), width = 800, height = 560)
colours <- c("black", "grey30", "grey60", "darkorange", "firebrick", "steelblue", "seagreen")
matplot(growth$n, as.matrix(growth[methods]), log = "xy", type = "b", pch = 19, lty = 1,
        col = colours, xlab = "rows n (k = 250 ... 3200 items, 1 feature column, sorted)",
        ylab = "median seconds", main = "Time against n")
legend("topleft", sprintf("%s (slope %.2f)", methods, slopes), col = colours, lty = 1, pch = 19)
invisible(dev.off())

# ---- child processes: per-call times, system calls, memory -----------------

run_child <- function(lines) {
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf("library(tessaline, lib.loc = %s)", deparse(lib)),
               sprintf("source(%s)", deparse(file.path(bench_dir, "workloads.R"))),
               "set.seed(1)", lines), script)
  system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
}

# Tiny matrices, each timed in a fresh R process, cmasum and variableflip
# taking turns.
tiny <- list(M = "x <- matrix_m()",
             `edge list, 100 rows` = "x <- edge_list(100, 20)")
calls <- if (quick) 2e4 else 2e5
per_call <- do.call(rbind, lapply(names(tiny), function(name) {
  out <- run_child(c(tiny[[name]], sprintf(c(
    "per_call <- function(f) { t <- Sys.time(); for (i in seq_len(%d)) f(); as.numeric(Sys.time() - t, units = 'secs') / %d }",
    "t <- replicate(5, c(per_call(function() cmasum(x)), per_call(function() variableflip(x, 1, 2)), per_call(function() sum(x))))",
    "cat(apply(t, 1, median), '\\n')"), calls, calls)))
  v <- as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
  data.frame(matrix = name, cmasum_us = 1e6 * v[1], variableflip_us = 1e6 * v[2],
             sum_us = 1e6 * v[3], cmasum_per_flip = v[1] / v[2])
}))

# Memory system calls (mmap, munmap, madvise, brk, mremap) made during 2000
# calls, counted by strace between two markers, for cmasum and, as the
# reference, variableflip. The C library's heap, shared with R's own
# allocations, keeps growing for the first tens of thousands of calls (by
# about 18 MB in all), so each routine first runs `warm` calls.
syscall_inputs <- list(
  list(name = "M", build = "x <- matrix_m()", warm = 60000),
  list(name = "edge list, 100 rows", build = "x <- edge_list(100, 20)", warm = 60000),
  list(name = "pair table, 1e5 rows, shuffled", build = "x <- pair_table(448, 1, TRUE)", warm = 10000),
  list(name = "edge list, 1e5 rows, 5e4 groups", build = "x <- edge_list(1e5, 5e4)", warm = 10000),
  list(name = "edge list, 1e5 rows, spread labels", build = "x <- edge_list(1e5, 5e4, 'spread')",
       warm = 10000))
count_memory_syscalls <- function(input, call) {
  script <- tempfile(fileext = ".R")
  trace <- tempfile()
  writeLines(c(sprintf("library(tessaline, lib.loc = %s)", deparse(lib)),
               sprintf("source(%s)", deparse(file.path(bench_dir, "workloads.R"))),
               "set.seed(1)", input$build,
               sprintf("for (i in seq_len(%d)) %s", input$warm, call),
               "cat('MARK-START\\n', file = stderr())",
               sprintf("for (i in 1:2000) %s", call),
               "cat('MARK-END\\n', file = stderr())"), script)
  system2("strace", c("-f", "-e", "trace=mmap,munmap,madvise,brk,mremap,write", "-o", trace,
                      file.path(R.home("bin"), "Rscript"), script), stdout = FALSE, stderr = FALSE)
  lines <- readLines(trace)
  from <- grep("MARK-START", lines)[1]
  to <- grep("MARK-END", lines)[1]
  sum(grepl("(mmap|munmap|madvise|brk|mremap)\\(", lines[seq_len(to - from - 1) + from]))
}
syscalls <- NULL
if (nzchar(Sys.which("strace"))) {
  syscalls <- do.call(rbind, lapply(syscall_inputs, function(input) {
    data.frame(input = input$name, calls = 2000,
               cmasum = count_memory_syscalls(input, "cmasum(x)"),
               variableflip = count_memory_syscalls(input, "variableflip(x, 1, 2)"))
  }))
}

# Peak resident size added by one call, in a fresh R process that builds the
# workload, resets its high-water mark and calls the routine.
peak_extra_kb <- function(build, call) {
  out <- run_child(c(
    build, "invisible(gc())",
    "hwm <- function() as.numeric(gsub('[^0-9]', '', grep('VmHWM', readLines('/proc/self/status'), value = TRUE)))",
    "cat('5', file = '/proc/self/clear_refs'); before <- hwm()",
    sprintf("invisible(%s)", call),
    "cat(hwm() - before, nrow(x), '\\n')"))
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}
memory_inputs <- list(
  `pair table, sorted` = sprintf("x <- pair_table(%d, 1, FALSE)", max(ks)),
  `pair table, shuffled` = sprintf("x <- pair_table(%d, 1, TRUE)", max(ks)),
  `edge list, 1e4 groups, random` = sprintf("x <- edge_list(%g, 1e4)", edge_rows),
  `edge list, 1e6 groups, random` = sprintf("x <- edge_list(%g, 1e6)", edge_rows),
  `edge list, 1e6 groups, sorted` = sprintf("x <- edge_list(%g, 1e6, sorted = TRUE)", edge_rows),
  `edge list, heavy-tailed, random` = sprintf("x <- edge_list(%g, 1e6, 'heavy')", edge_rows),
  `edge list, spread, random` = sprintf("x <- edge_list(%g, 1e6, 'spread')", edge_rows))
memory <- NULL
if (file.exists("/proc/self/clear_refs")) {
  memory <- do.call(rbind, lapply(names(memory_inputs), function(name) {
    routine <- peak_extra_kb(memory_inputs[[name]], "cmasum(x)")
    floor <- peak_extra_kb(memory_inputs[[name]], "sum(x)")
    data.frame(input = name, n = routine[2], cmasum_kb = routine[1], sum_kb = floor[1],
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
met <- function(ok) ifelse(is.na(ok), "–", ifelse(ok, "yes", "**no**"))

pick_pair <- function(k, features, rows, column) {
  v <- pairs[pairs$k == k & pairs$features == features & pairs$rows == rows, column]
  if (length(v)) v else NA
}
kmax <- max(ks)
k50 <- pair_workloads[[length(pair_workloads)]]$k
many <- edges[edges$labels == "uniform" & edges$groups >= 1e5 & edges$order == "random", ]
spread <- edges[edges$labels == "spread", ]
targets <- data.frame(
  target = c(
    "edge lists, 1e5 and 1e6 groups, random order: cmasum <= 30 x the stream floor (worst)",
    "edge lists, 1e5 and 1e6 groups, random order: base R >= 10 x slower than cmasum (worst)",
    "labels spread up to 2^32 - 1: cmasum <= 1.5 x the same list renumbered (worst order)",
    "labels spread up to 2^32 - 1: base R >= 10 x slower than cmasum (worst order)",
    "tiny matrices: cmasum(M) <= 1.2 x variableflip(M) per call, fresh process",
    "tiny matrices: no memory system call per call, inputs up to 1e5 rows (most in 2000 calls)",
    sprintf("pair table k = %d, sorted, 1 feature: cmasum <= 11 x the stream floor", kmax),
    sprintf("pair table k = %d, shuffled, 1 feature: cmasum <= 21 x the stream floor", kmax),
    sprintf("pair table k = %d, sorted, 50 features: cmasum <= 5 x the stream floor", k50),
    "cmasum time grows in proportion to n (slope)",
    "cmasum extra memory <= 24 bytes per row (worst workload)",
    sprintf("variableflip <= 1.25 x the copy, k = %d (worst of its four workloads)", kmax)),
  measured = c(
    fmt(max(many$per_floor), 1), fmt(min(many$base_per), 0),
    fmt(max(spread$per_renumbered)), fmt(min(spread$base_per), 0),
    fmt(per_call$cmasum_per_flip[per_call$matrix == "M"]),
    if (is.null(syscalls)) "not measured (no strace)" else as.character(max(syscalls$cmasum)),
    fmt(pick_pair(kmax, 1, "sorted", "per_floor"), 1),
    fmt(pick_pair(kmax, 1, "shuffled", "per_floor"), 1),
    fmt(pick_pair(k50, 50, "sorted", "per_floor"), 1),
    fmt(slopes[["cmasum"]]),
    if (is.null(memory)) "not measured" else fmt(max(memory$bytes_per_row), 1),
    fmt(max(pairs$flip_per_copy[pairs$k == kmax]))),
  met = met(c(
    max(many$per_floor) <= 30, min(many$base_per) >= 10,
    max(spread$per_renumbered) <= 1.5, min(spread$base_per) >= 10,
    per_call$cmasum_per_flip[per_call$matrix == "M"] <= 1.2,
    if (is.null(syscalls)) NA else max(syscalls$cmasum) == 0,
    pick_pair(kmax, 1, "sorted", "per_floor") <= 11,
    pick_pair(kmax, 1, "shuffled", "per_floor") <= 21,
    pick_pair(k50, 50, "sorted", "per_floor") <= 5,
    abs(slopes[["cmasum"]] - 1) <= 0.15,
    if (is.null(memory)) NA else max(memory$bytes_per_row) <= 24,
    max(pairs$flip_per_copy[pairs$k == kmax]) <= 1.25)))

edge_met <- ifelse(edges$labels == "uniform" & edges$groups >= 1e5 & edges$order == "random",
                   met(edges$per_floor <= 30 & edges$base_per >= 10),
                   ifelse(edges$labels == "spread",
                          met(edges$per_renumbered <= 1.5 & edges$base_per >= 10), "(no target)"))
pair_met <- ifelse(pairs$k == kmax & pairs$features == 1,
                   met(pairs$per_floor <= ifelse(pairs$rows == "sorted", 11, 21)),
                   ifelse(pairs$features == 50 & pairs$rows == "sorted",
                          met(pairs$per_floor <= 5), "(no target)"))

cpu <- tryCatch({
  line <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
  sub("^model name\\s*:\\s*", "", line)
}, error = function(e) "unknown", warning = function(w) "unknown")
report <- c(
  "# Benchmark results",
  "",
  "Written by `Rscript bench/bench.R` (do not edit by hand). Every figure is the",
  sprintf("median of %d runs (%d for the base-R versions and the per-label scan at k = 1500),",
          reps, base_reps),
  "measured side by side in one R process, the fast routines taking turns within",
  "each round, so the ratios hold where the absolute times drift on a shared machine.",
  "",
  sprintf("Measured %s on %s, %d cores; %s; tessaline %s%s.",
          format(Sys.time(), "%Y-%m-%d"), cpu, parallel::detectCores(), R.version.string,
          as.character(packageVersion("tessaline", lib.loc = lib)), if (quick) " (quick run)" else ""),
  "",
  "The stream floor (`bench/stream_floor.cpp`) reads every double of `x` once, in",
  "storage order, into eight independent sums: the time of one pass over the",
  "data. R's `sum(x)` is shown beside it; its long-double additions make it",
  "slower than the floor. `base R` is a vectorised version with `order()` and",
  "`rowSums()`; the per-label scan is the straightforward C++ that scans the",
  "label column once per label (`bench/per_label_scan.cpp`).",
  "",
  "## Targets",
  "",
  md_table(targets),
  "",
  "## Edge lists",
  "",
  sprintf("%s rows, one feature column; the items of each pair drawn uniformly over", format(edge_rows, big.mark = ",", scientific = FALSE)),
  "1e4 to 1e6 items, from a heavy-tailed law (a few items in very many rows, most",
  "in one or two), or uniformly over 1e6 items numbered up to 2^32 - 1 (`spread`,",
  "timed beside the same list renumbered 1, 2, 3, ... in the same order).",
  "",
  md_table(data.frame(
    workload = edges$workload, order = edges$order, n = edges$n,
    `cmasum ms` = fmt(edges$cmasum_ms, 1), `floor ms` = fmt(edges$floor_ms, 1),
    `sum(x) ms` = fmt(edges$sum_ms, 1), `cmasum / floor` = fmt(edges$per_floor, 1),
    `base R ms` = fmt(edges$base_ms, 0), `base R / cmasum` = fmt(edges$base_per, 0),
    `cmasum / renumbered` = fmt(edges$per_renumbered), met = edge_met, check.names = FALSE)),
  "",
  "## Pair tables",
  "",
  "All pairs of k items; `copy` is `x[, (p - 1):p]`, the reference for `variableflip`.",
  "",
  md_table(data.frame(
    k = pairs$k, n = pairs$n, features = pairs$features, rows = pairs$rows,
    `cmasum ms` = fmt(pairs$cmasum_ms, 1), `floor ms` = fmt(pairs$floor_ms, 1),
    `sum(x) ms` = fmt(pairs$sum_ms, 1), `cmasum / floor` = fmt(pairs$per_floor, 1),
    `cmasum / sum(x)` = fmt(pairs$per_sum), `base R / cmasum` = fmt(pairs$base_per, 0),
    `per-label scan / cmasum` = fmt(pairs$scan_per, 0), met = pair_met,
    `variableflip ms` = fmt(pairs$flip_ms, 1), `copy ms` = fmt(pairs$copy_ms, 1),
    `variableflip / copy` = fmt(pairs$flip_per_copy), `base R flip ms` = fmt(pairs$base_flip_ms, 0),
    check.names = FALSE)),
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
  "## Tiny matrices",
  "",
  "Microseconds per call, each matrix in a fresh R process; M is the six rows",
  "listing all pairs of four items (second label column not sorted).",
  "",
  md_table(data.frame(
    matrix = per_call$matrix, `cmasum(x)` = fmt(per_call$cmasum_us),
    `variableflip(x, 1, 2)` = fmt(per_call$variableflip_us), `sum(x)` = fmt(per_call$sum_us),
    `cmasum / variableflip` = fmt(per_call$cmasum_per_flip), check.names = FALSE)),
  "")
if (is.null(syscalls)) {
  report <- c(report, "Memory system calls per call: not measured (strace is not installed).", "")
} else {
  report <- c(report,
    "Memory system calls (mmap, munmap, madvise, brk, mremap) during 2000 calls,",
    "counted by strace once the heap has settled (60000 calls to warm up for the",
    "tiny matrices, 10000 for the others), with `variableflip(x, 1, 2)` as the reference:", "",
    md_table(syscalls), "")
}
report <- c(report,
  "## Peak extra memory of cmasum",
  "",
  "VmHWM of a fresh R process after building the workload, resetting the mark and",
  "calling `cmasum(x)`, against the same for `sum(x)` (which allocates nothing):",
  "")
if (is.null(memory)) {
  report <- c(report, "Not measured: /proc/self/clear_refs is not available here.")
} else {
  report <- c(report, md_table(data.frame(
    input = memory$input, n = memory$n, `cmasum kB` = memory$cmasum_kb,
    `sum(x) kB` = memory$sum_kb, `bytes per row` = fmt(memory$bytes_per_row, 1),
    check.names = FALSE)))
}
writeLines(report, file.path(bench_dir, "README.md"))
cat(report, sep = "\n")
