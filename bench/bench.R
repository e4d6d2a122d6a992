# Benchmark of tessaline against references run side by side, in one R
# process, so that the ratios hold even where the machine's speed drifts.
#
# Run from the top of a checkout:  Rscript bench/bench.R [--quick]
# It installs the checkout into a temporary library, fetches data.table and
# collapse, the peers, on demand into TESSALINE_BENCH_LIB (a temporary
# library if unset; skipped with a note where they cannot be installed),
# checks every reference against the package, times them, and writes the
# results to bench/README.md and bench/growth.png and the speed table of
# the top-level README.md. --quick runs fewer repetitions and smaller
# workloads, for trying it out.

quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
bench_dir <- "bench"
if (!file.exists(file.path(bench_dir, "bench.R"))) stop("run this from the top of the checkout")

source(file.path("tools", "install-checkout.R"))
lib <- install_checkout(docs = FALSE, log = file.path(tempdir(), "install.log"))
library(tessaline, lib.loc = lib)
Rcpp::sourceCpp(file.path(bench_dir, "stream_floor.cpp"))
Rcpp::sourceCpp(file.path(bench_dir, "exact_pass.cpp"))
source(file.path(bench_dir, "workloads.R"))
source(file.path(bench_dir, "measure.R"))
source(file.path(bench_dir, "peers.R"))
# Asked before this run writes any of its outputs.
provenance <- source_provenance()

peer_lib <- Sys.getenv("TESSALINE_BENCH_LIB", file.path(tempdir(), "peers"))
peer_packages <- install_peers(peer_lib)
peers <- peer_configurations(peer_packages)

reps <- if (quick) 3 else 7
# The peers take seconds a call: fewer rounds for them, cmasum() taking its
# turn in each, so that the lead comes from the same rounds.
peer_reps <- 3
calls <- 25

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

# ---- the workload table ------------------------------------------------------

# Every peer is checked against cmasum() first, on the workload itself:
# their additions come in another order, so only to a relative 1e-9.
check_peers <- function(x, expected) {
  for (name in names(peers)) {
    got <- peers[[name]](x)
    if (!isTRUE(abs(got - expected) <= 1e-9 * abs(expected)))
      stop(sprintf("%s gives %.17g where cmasum() gives %.17g", name, got, expected))
  }
}

results <- list()
peer_times <- list()
for (w in benchmark_workloads(quick)) {
  x <- build_workload(w$build)
  expected <- cmasum(x)
  check_peers(x, expected)
  fs <- list(cmasum = function() cmasum(x), exact = function() exact_pass(x),
             floor = function() stream_floor(x))
  if (!is.null(w$renumbered)) {
    y <- build_workload(w$renumbered)
    stopifnot(identical(cmasum(y), expected))
    fs$renumbered <- function() cmasum(y)
  }
  times <- time_side_by_side(fs, reps)
  peer_rounds <- time_side_by_side(c(list(cmasum = fs$cmasum), lapply(peers, function(f) function() f(x))),
                                   peer_reps)
  in_process <- consecutive_calls(function() cmasum(x), calls)
  n <- nrow(x)
  rm(list = intersect(c("x", "y"), ls()))
  own <- own_process_calls(w$build, lib, calls)
  peer_ms <- 1000 * peer_rounds[names(peers)]
  fastest <- names(peers)[which.min(peer_ms)]
  results[[length(results) + 1]] <- data.frame(
    workload = w$name, kind = w$kind, n = n,
    cmasum_ms = 1000 * times[["cmasum"]], exact_ms = 1000 * times[["exact"]],
    floor_ms = 1000 * times[["floor"]],
    per_exact = times[["cmasum"]] / times[["exact"]], per_floor = times[["cmasum"]] / times[["floor"]],
    per_renumbered = if (is.null(fs$renumbered)) NA else times[["cmasum"]] / times[["renumbered"]],
    fastest_peer = fastest, fastest_peer_ms = min(peer_ms),
    lead = min(peer_ms) / (1000 * peer_rounds[["cmasum"]]),
    faults = in_process$faults, bytes_per_row = own$bytes_per_row,
    spread_in_process = spread_of(in_process$seconds), median_in_process_ms = 1000 * median(in_process$seconds),
    spread_own = spread_of(own$seconds), median_own_ms = 1000 * median(own$seconds),
    stringsAsFactors = FALSE)
  peer_times[[w$name]] <- peer_ms
  r <- results[[length(results)]]
  cat(sprintf("%s: cmasum %.1f ms, %.2f x exact pass, lead %.1f over %s; spread %.2f / %.2f\n",
              w$name, r$cmasum_ms, r$per_exact, r$lead, fastest, r$spread_in_process, r$spread_own))
}
workloads <- do.call(rbind, results)
invisible(gc())

# ---- the grid: every shape by every count of feature columns -----------------

grid <- do.call(rbind, lapply(grid_shapes(quick), function(shape) {
  do.call(rbind, lapply(grid_features, function(f) {
    x <- build_workload(shape$build(f))
    t <- time_side_by_side(list(cmasum = function() cmasum(x), exact = function() exact_pass(x)), reps)
    rm(x)
    invisible(gc())
    cat(sprintf("grid: %s, %d features: %.2f x exact pass\n", shape$shape, f, t[["cmasum"]] / t[["exact"]]))
    data.frame(shape = shape$shape, kind = shape$kind, features = f, cmasum_ms = 1000 * t[["cmasum"]],
               exact_ms = 1000 * t[["exact"]], per_exact = t[["cmasum"]] / t[["exact"]],
               stringsAsFactors = FALSE)
  }))
}))

# ---- no cliffs: large label values against the same rows over 64 labels -------

cliff_rows <- if (quick) c(100, 1e4, 1e5) else c(100, 1e4, 1e6)
cliff_largest <- c(1e3, 32770, 1e6, 2^32 - 1)
cliffs <- do.call(rbind, lapply(cliff_rows, function(n) {
  do.call(rbind, lapply(cliff_largest, function(largest) {
    x <- build_workload(sprintf("cliff_list(%g, %.0f)", n, largest))
    y <- build_workload(sprintf("cliff_list(%g, %.0f, 64)", n, largest))
    t <- time_side_by_side(list(large = function() cmasum(x), folded = function() cmasum(y)), reps)
    data.frame(n = n, largest = largest, large_ms = 1000 * t[["large"]], folded_ms = 1000 * t[["folded"]],
               per_folded = t[["large"]] / t[["folded"]])
  }))
}))

# ---- the most working memory a row: adversarial inputs ------------------------

memory <- do.call(rbind, lapply(memory_workloads(quick), function(w) {
  own <- own_process_calls(w$build, lib, 3)
  n <- nrow(build_workload(w$build))
  data.frame(input = w$name, n = n, bytes_per_row = own$bytes_per_row,
             median_ms = 1000 * median(own$seconds), stringsAsFactors = FALSE)
}))

# ---- variableflip against a copy of its two columns ---------------------------

flips <- do.call(rbind, lapply(benchmark_workloads(quick)[1:2], function(w) {
  x <- build_workload(w$build)
  stopifnot(identical(variableflip_base(x, 5, 9), variableflip(x, 5, 9)))
  t <- time_side_by_side(list(flip = function() variableflip(x, 5, 9),
                              copy = function() label_copy(x)), reps)
  data.frame(workload = w$name, flip_ms = 1000 * t[["flip"]], copy_ms = 1000 * t[["copy"]],
             per_copy = t[["flip"]] / t[["copy"]])
}))

# ---- growth with n -----------------------------------------------------------

growth_series <- list(
  `pair table, sorted` = function(n) pair_table(round((1 + sqrt(1 + 8 * n)) / 2), 1, FALSE),
  `pair table, shuffled` = function(n) pair_table(round((1 + sqrt(1 + 8 * n)) / 2), 1, TRUE),
  `edge list, n / 4 items` = function(n) edge_list(n, n / 4))
growth_n <- if (quick) c(2.5e5, 5e5, 1e6) else c(2.5e5, 5e5, 1e6, 2e6, 4e6)
growth <- do.call(rbind, lapply(names(growth_series), function(s) {
  do.call(rbind, lapply(growth_n, function(n) {
    set.seed(1)
    x <- growth_series[[s]](n)
    t <- time_side_by_side(list(cmasum = function() cmasum(x), exact = function() exact_pass(x)), reps)
    data.frame(series = s, n = nrow(x), cmasum = t[["cmasum"]], exact = t[["exact"]])
  }))
}))
slope <- function(d, column) unname(coef(lm(log(d[[column]]) ~ log(d$n)))[2])
slopes <- do.call(rbind, lapply(split(growth, growth$series), function(d) {
  data.frame(series = d$series[1], cmasum = slope(d, "cmasum"), exact = slope(d, "exact"))
}))

png(file.path(bench_dir, "growth.png"), width = 800, height = 560)
colours <- c("black", "darkorange", "steelblue")
plot(NA, xlim = range(growth$n), ylim = range(growth[c("cmasum", "exact")]), log = "xy",
     xlab = "rows n", ylab = "median seconds per call", main = "cmasum() time against n")
for (s in seq_along(growth_series)) {
  d <- growth[growth$series == names(growth_series)[s], ]
  lines(d$n, d$cmasum, type = "b", pch = 19, col = colours[s])
  lines(d$n, d$exact, type = "b", pch = 1, lty = 2, col = colours[s])
}
legend("topleft", c(sprintf("%s (slope %.2f)", slopes$series, slopes$cmasum), "dashed: the exact pass"),
       col = c(colours[match(slopes$series, names(growth_series))], "grey40"),
       lty = c(1, 1, 1, 2), pch = c(19, 19, 19, 1))
invisible(dev.off())

# ---- tiny matrices: per-call times and memory system calls --------------------

tiny <- list(M = "x <- matrix_m()", `edge list, 100 rows` = "x <- edge_list(100, 20)")
tiny_calls <- if (quick) 2e4 else 2e5
per_call <- do.call(rbind, lapply(names(tiny), function(name) {
  out <- run_child(c(tiny[[name]], sprintf(c(
    "per_call <- function(f) { t <- Sys.time(); for (i in seq_len(%d)) f(); as.numeric(Sys.time() - t, units = 'secs') / %d }",
    "t <- replicate(5, c(per_call(function() cmasum(x)), per_call(function() variableflip(x, 1, 2)), per_call(function() sum(x))))",
    "cat(apply(t, 1, median), '\\n')"), tiny_calls, tiny_calls)), lib)
  v <- as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
  data.frame(matrix = name, cmasum_us = 1e6 * v[1], variableflip_us = 1e6 * v[2],
             sum_us = 1e6 * v[3], cmasum_per_flip = v[1] / v[2])
}))

# Memory system calls (mmap, munmap, madvise, brk, mremap) made during 2000
# calls, counted by strace between two markers, for cmasum and, as the
# reference, variableflip. The C library's heap, shared with R's own
# allocations, keeps growing for the first tens of thousands of calls (by
# about 18 MB in all): R collects the garbage of a call, such as the copy
# of .Random.seed each call leaves, only now and then, and raises its own
# limits as it goes. So each routine first runs `syscall_warm_calls`
# calls, on every input: after 10000, even a matrix of 100 rows saw about
# 40 in 2000 calls, and the edge list of 1e5 rows none after 30000.
syscall_warm_calls <- 60000
syscall_inputs <- list(
  list(name = "M", build = "x <- matrix_m()"),
  list(name = "edge list, 100 rows", build = "x <- edge_list(100, 20)"),
  list(name = "pair table, 1e5 rows, shuffled", build = "x <- pair_table(448, 1, TRUE)"),
  list(name = "edge list, 1e5 rows, 5e4 items", build = "x <- edge_list(1e5, 5e4)"),
  list(name = "edge list, 1e5 rows, spread labels", build = "x <- edge_list(1e5, 5e4, 'spread')"))
count_memory_syscalls <- function(input, call) {
  script <- child_script(c(input$build,
                           sprintf("for (i in seq_len(%d)) %s", syscall_warm_calls, call),
                           "cat('MARK-START\\n', file = stderr())",
                           sprintf("for (i in 1:2000) %s", call),
                           "cat('MARK-END\\n', file = stderr())"), lib)
  trace <- tempfile()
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

source(file.path(bench_dir, "report.R"))
