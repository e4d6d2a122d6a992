# The report of bench/bench.R, sourced at its end: bench/README.md, and the
# speed table of the top-level README.md between its two markers.

fmt <- function(v, digits = 2) ifelse(is.na(v), "–", formatC(v, format = "f", digits = digits))
md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
met <- function(ok) ifelse(is.na(ok), "–", ifelse(ok, "yes", "**no**"))

# The targets' limits, each written once: against the exact pass by kind of
# workload, and the others.
exact_limits <- c(`edge list` = 6, `pair 1 sorted` = 3, `pair 2 sorted` = 3, `pair 10 sorted` = 3,
                  `pair 1 shuffled` = 5, `pair 10 shuffled` = 6,
                  `pair 50 sorted` = 1.3, `pair 50 shuffled` = 2)
exact_kinds <- c(`edge list` = "edge lists", `pair 1 sorted` = "pair table, 1 feature, sorted",
                 `pair 2 sorted` = "pair table, 2 features, sorted",
                 `pair 10 sorted` = "pair table, 10 features, sorted",
                 `pair 1 shuffled` = "pair table, 1 feature, shuffled",
                 `pair 10 shuffled` = "pair table, 10 features, shuffled",
                 `pair 50 sorted` = "pair table, 50 features, sorted",
                 `pair 50 shuffled` = "pair table, 50 features, shuffled")
# The grid's limits against the exact pass, by shape, and for a shuffled
# pair table with one feature column.
grid_limits <- c(`pair sorted` = 3, `pair shuffled` = 6, other = 6)
most_shuffled_one_feature <- 5
most_per_folded <- 2
free_working_bytes <- 2^20
least_lead <- 8
most_per_renumbered <- 1.25
most_spread <- 1.5
most_slope_off <- 0.15
most_bytes_per_row <- 24
most_tiny_per_flip <- 1.2
most_flip_per_copy <- 1.25

workloads$exact_limit <- unname(exact_limits[workloads$kind])
large <- workloads$n >= 1e6
spread_rows <- !is.na(workloads$per_renumbered)
worst <- function(v, rows = TRUE) if (any(rows)) max(v[rows]) else NA
least <- function(v, rows = TRUE) if (any(rows)) min(v[rows]) else NA
# A kind of workload without a limit is a fault of the benchmark, not a pass.
exact_ok <- !is.na(workloads$exact_limit) & workloads$per_exact <= workloads$exact_limit
# The lead is over every peer, so it is not measured where one is missing.
missing_peers <- setdiff(c("data.table", "collapse"), peer_packages)
peers_measured <- length(missing_peers) == 0
lead_ok <- if (peers_measured) workloads$lead >= least_lead else NA

# One row of the targets' table: what is measured, as shown, and whether it
# is met.
target <- function(text, ok, shown) {
  data.frame(target = text, measured = shown, met = met(ok), stringsAsFactors = FALSE)
}
limit_target <- function(text, value, limit, at_most = TRUE, digits = 2) {
  target(text, if (at_most) value <= limit else value >= limit, fmt(value, digits))
}
exact_target <- function(kind) {
  limit_target(sprintf("%s: cmasum <= %g x the exact pass (worst)", exact_kinds[[kind]],
                       exact_limits[[kind]]),
               worst(workloads$per_exact, workloads$kind == kind), exact_limits[[kind]])
}
tiny_per_flip <- per_call$cmasum_per_flip[per_call$matrix == "M"]
grid$limit <- unname(grid_limits[grid$kind])
shuffled_one <- grid$kind == "pair shuffled" & grid$features == 1
grid$limit[shuffled_one] <- most_shuffled_one_feature
grid_target <- function(text, rows, limit) {
  limit_target(sprintf("grid, %s: cmasum <= %g x the exact pass (worst cell)", text, limit),
               worst(grid$per_exact, rows), limit)
}
memory$allowed <- most_bytes_per_row + free_working_bytes / memory$n
targets <- rbind(
  limit_target(sprintf(paste("cmasum, one thread, >= %g x faster than the fastest peer configuration,",
                             "every workload of 1e6 rows or more (least lead)%s"), least_lead,
                       if (!peers_measured) paste0(": not measured without ",
                                                         paste(missing_peers, collapse = " and "))
                       else ""),
               if (peers_measured) least(workloads$lead, large) else NA, least_lead,
               at_most = FALSE, digits = 1),
  do.call(rbind, lapply(names(exact_limits), exact_target)),
  grid_target("pair tables in row order, every feature count", grid$kind == "pair sorted",
              grid_limits[["pair sorted"]]),
  grid_target("pair tables shuffled, one feature column", shuffled_one, most_shuffled_one_feature),
  grid_target("every other cell", grid$kind != "pair sorted" & !shuffled_one, grid_limits[["other"]]),
  limit_target(sprintf(paste("no cliffs: labels up to 1e3 .. 2^32 - 1 on 100 .. %s rows, cmasum <= %g x the",
                             "same rows over 64 labels (worst)"), format(max(cliffs$n), big.mark = ","),
                       most_per_folded), worst(cliffs$per_folded), most_per_folded),
  target(sprintf("adversarial inputs: extra memory <= %g bytes a row + 1 MiB (worst, bytes a row)",
                 most_bytes_per_row),
         all(memory$bytes_per_row <= memory$allowed), fmt(worst(memory$bytes_per_row), 1)),
  limit_target(sprintf("labels spread up to 2^32 - 1: cmasum <= %g x the same list renumbered (worst order)",
                       most_per_renumbered),
               worst(workloads$per_renumbered, spread_rows), most_per_renumbered),
  limit_target(sprintf("%d consecutive calls in the benchmark's process: slowest <= %g x the median (worst workload)",
                       calls, most_spread), worst(workloads$spread_in_process), most_spread),
  limit_target(sprintf("%d consecutive calls in a process of their own: slowest <= %g x the median (worst workload)",
                       calls, most_spread), worst(workloads$spread_own), most_spread),
  target(sprintf("time grows in proportion to n: slope of log time on log n within %g .. %g (every series)",
                 1 - most_slope_off, 1 + most_slope_off),
         all(abs(slopes$cmasum - 1) <= most_slope_off), paste(fmt(slopes$cmasum), collapse = ", ")),
  limit_target(sprintf("extra memory <= %g bytes a row (worst workload)", most_bytes_per_row),
               worst(workloads$bytes_per_row), most_bytes_per_row, digits = 1),
  limit_target(sprintf("tiny matrices: cmasum(M) <= %g x variableflip(M) per call, fresh process",
                       most_tiny_per_flip), tiny_per_flip, most_tiny_per_flip),
  if (is.null(syscalls)) {
    target("no memory system call per call, inputs up to 1e5 rows (most in 2000 calls)", NA,
           "not measured (no strace)")
  } else {
    target("no memory system call per call, inputs up to 1e5 rows (most in 2000 calls)",
           max(syscalls$cmasum) == 0, as.character(max(syscalls$cmasum)))
  },
  limit_target(sprintf("variableflip <= %g x a copy of its two columns (worst)", most_flip_per_copy),
               max(flips$per_copy), most_flip_per_copy))

workload_met <- met((!large | lead_ok) & exact_ok &
                      (!spread_rows | workloads$per_renumbered <= most_per_renumbered) &
                      workloads$spread_in_process <= most_spread & workloads$spread_own <= most_spread &
                      workloads$bytes_per_row <= most_bytes_per_row)

reference <- workloads[1, ]
grid_cell <- function(v, limit) ifelse(v > limit, sprintf("**%s**", fmt(v)), fmt(v))
grid_wide <- do.call(rbind, lapply(unique(grid$shape), function(shape) {
  rows <- grid[grid$shape == shape, ]
  cells <- setNames(as.list(grid_cell(rows$per_exact, rows$limit)), sprintf("%d features", rows$features))
  as.data.frame(c(list(shape = shape), cells), check.names = FALSE)
}))
peer_table <- do.call(rbind, lapply(names(peer_times), function(w) {
  as.data.frame(c(list(workload = w), as.list(fmt(peer_times[[w]], 0))), check.names = FALSE)
}))

report <- c(
  "# Benchmark results",
  "",
  "Written by `Rscript bench/bench.R` (do not edit by hand).",
  "",
  sprintf("- Measured %s at commit %s%s%s.", format(Sys.time(), "%Y-%m-%d"), provenance$commit,
          if (provenance$dirty) " (with uncommitted changes)" else "", if (quick) ", quick run" else ""),
  sprintf("- Machine: %s.", machine_description()),
  sprintf("- %s; tessaline %s; peers: %s.", R.version.string,
          as.character(packageVersion("tessaline", lib.loc = lib)),
          paste(c(vapply(intersect(c("data.table", "collapse"), loadedNamespaces()), function(p)
            paste(p, as.character(packageVersion(p))), character(1))), collapse = ", ")),
  sprintf("- The floors on the first workload (%s, %s rows): the exact pass %.1f ms, the stream floor %.1f ms.",
          reference$workload, format(reference$n, big.mark = ","), reference$exact_ms, reference$floor_ms),
  "",
  sprintf("Every time is the median of %d rounds (%d for the peers, with `cmasum()`", reps, peer_reps),
  "timed again in each of theirs for the lead), all routines taking turns within",
  "each round in one R process, so that the ratios hold where the absolute times",
  "drift on a shared machine.",
  "",
  "- **Exact pass** (`bench/exact_pass.cpp`): what any exact `cmasum()` must at",
  "  least do, on rows already in label order: every double read once, in row",
  "  order, each row's distance to the row before it formed and added, in row",
  "  order, into one total per label column.",
  "- **Stream floor** (`bench/stream_floor.cpp`): every double read once into",
  "  eight independent sums, the time of one pass over the data. It depends on",
  "  the machine's memory far more than the exact pass does.",
  "- **Peers** (`bench/peers.R`): what an R user would write instead, each checked",
  "  against `cmasum()` to a relative 1e-9 first: base R (`grouping()` and the",
  "  differences of the feature columns), data.table (`setorderv()`, `shift()`)",
  "  at one thread, its default and all cores, collapse (`radixorder()`,",
  "  `fdiff()`, `setop()`, `fsum()`) at one thread and all cores. `cmasum()`",
  "  runs on one thread.",
  sprintf("- **Spread**: the slowest of %d consecutive calls over their median, in this", calls),
  "  process (after the peers ran in it) and in a fresh process of their own;",
  "  **faults**: minor page faults per call over those calls in this process;",
  "  **bytes a row**: the peak resident memory one call adds, in a fresh process",
  sprintf("  run with %s, so that the heap maps every block of 128 KiB or more afresh.", fresh_memory_env),
  "",
  "## Targets",
  "",
  md_table(targets),
  "",
  "## Workloads",
  "",
  md_table(data.frame(
    workload = workloads$workload, n = format(workloads$n, big.mark = ","),
    `cmasum ms` = fmt(workloads$cmasum_ms, 1), `exact pass ms` = fmt(workloads$exact_ms, 1),
    `floor ms` = fmt(workloads$floor_ms, 1), `/ exact` = fmt(workloads$per_exact),
    `/ floor` = fmt(workloads$per_floor, 1), `/ renumbered` = fmt(workloads$per_renumbered),
    `fastest peer` = workloads$fastest_peer, `peer ms` = fmt(workloads$fastest_peer_ms, 0),
    lead = fmt(workloads$lead, 1), faults = fmt(workloads$faults, 0),
    `bytes a row` = fmt(workloads$bytes_per_row, 1),
    `spread here` = fmt(workloads$spread_in_process), `spread own` = fmt(workloads$spread_own),
    `own process ms` = fmt(workloads$median_own_ms, 1), met = workload_met, check.names = FALSE)),
  "",
  "## The grid",
  "",
  "`cmasum()` over the exact pass, every shape of input by every count of",
  sprintf("feature columns (%s rows; pair tables of %s items):",
          format(if (quick) 1e6 else 4e6, big.mark = ","), if (quick) "1,500" else "3,000"),
  "",
  md_table(grid_wide),
  "",
  sprintf("Limits: pair tables in row order %g x, a shuffled pair table with one feature", grid_limits[["pair sorted"]]),
  sprintf("column %g x, every other cell %g x; cells beyond their limit in bold.", most_shuffled_one_feature,
          grid_limits[["other"]]),
  "",
  "## No cliffs",
  "",
  "Edge lists with one feature column, both labels uniform over 1 .. the largest;",
  "against the same rows with their labels folded onto 1 .. 64:",
  "",
  md_table(data.frame(n = format(cliffs$n, big.mark = ","), `largest label` = format(cliffs$largest, big.mark = ",",
                                                                                       scientific = FALSE),
                      `cmasum ms` = fmt(cliffs$large_ms, 3), `over 64 labels ms` = fmt(cliffs$folded_ms, 3),
                      ratio = fmt(cliffs$per_folded), check.names = FALSE)),
  "",
  "## Working memory on adversarial inputs",
  "",
  sprintf("The peak resident memory one call adds, in a fresh process (%s), in bytes a row,",
          fresh_memory_env),
  "against the bound of 24 bytes a row and 1 MiB:",
  "",
  md_table(data.frame(input = memory$input, n = format(memory$n, big.mark = ","),
                      `bytes a row` = fmt(memory$bytes_per_row, 1), bound = fmt(memory$allowed, 1),
                      `cmasum ms` = fmt(memory$median_ms, 1), met = met(memory$bytes_per_row <= memory$allowed),
                      check.names = FALSE)),
  "",
  "## Peers, ms",
  "",
  md_table(peer_table),
  "",
  "## variableflip",
  "",
  "Against `x[, (p - 1):p]`, a copy of its two label columns:",
  "",
  md_table(data.frame(workload = flips$workload, `variableflip ms` = fmt(flips$flip_ms, 1),
                      `copy ms` = fmt(flips$copy_ms, 1), `/ copy` = fmt(flips$per_copy),
                      check.names = FALSE)),
  "",
  "## Growth",
  "",
  "Slopes of log(time) against log(n), with the exact pass beside each:",
  "",
  md_table(data.frame(series = slopes$series, cmasum = fmt(slopes$cmasum), `exact pass` = fmt(slopes$exact),
                      check.names = FALSE)),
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
    sprintf("counted by strace once the heap has settled (%d calls to warm up for every", syscall_warm_calls),
    "input), with `variableflip(x, 1, 2)` as the reference:", "",
    md_table(syscalls), "")
}
writeLines(report, file.path(bench_dir, "README.md"))
cat(report, sep = "\n")

# The speed table of the top-level README, from this run.
pick <- function(name) workloads[workloads$workload == name, ]
speed_rows <- c("pair table, 1 feature, sorted", "pair table, 1 feature, shuffled",
                "pair table, 10 features, shuffled", "edge list, 1e6 items",
                "edge list, Zipf over 3e5 items", "edge list, 1e6 items spread up to 2^32 - 1")
speed_rows <- speed_rows[speed_rows %in% workloads$workload]
speed <- do.call(rbind, lapply(speed_rows, pick))
speed_table <- c(
  "<!-- speed table: written by bench/bench.R -->",
  md_table(data.frame(
    input = sprintf("%s (%s rows)", speed$workload, format(speed$n, big.mark = ",")),
    `cmasum()` = sprintf("%s ms", fmt(speed$cmasum_ms, 0)),
    `against the exact pass` = sprintf("%s x", fmt(speed$per_exact, 1)),
    `fastest peer` = if (peers_measured) sprintf("%s: %s ms", speed$fastest_peer, fmt(speed$fastest_peer_ms, 0))
                     else "not measured",
    `cmasum()'s lead` = if (peers_measured) sprintf("%s x", fmt(speed$lead, 1)) else "–",
    check.names = FALSE)),
  "",
  "Off that table: each shape of the benchmark's grid at its fastest and slowest",
  "count of feature columns, against the exact pass:",
  "",
  md_table(do.call(rbind, lapply(unique(grid$shape), function(shape) {
    rows <- grid[grid$shape == shape, ]
    best <- rows[which.min(rows$per_exact), ]
    worst_cell <- rows[which.max(rows$per_exact), ]
    cell <- function(r) sprintf("%d feature%s: %s x (%s ms)", r$features, if (r$features > 1) "s" else "",
                                fmt(r$per_exact, 1), fmt(r$cmasum_ms, 0))
    data.frame(input = shape, best = cell(best), worst = cell(worst_cell), check.names = FALSE)
  }))),
  "<!-- end of speed table -->")
readme <- readLines("README.md")
from <- grep("^<!-- speed table", readme)
to <- grep("^<!-- end of speed table", readme)
if (length(from) == 1 && length(to) == 1 && !quick) {
  writeLines(c(readme[seq_len(from - 1)], speed_table, readme[-seq_len(to)]), "README.md")
}
