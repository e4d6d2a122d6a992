# Measuring helpers of the benchmark.

clock <- function() as.numeric(Sys.time())

# Median seconds per call of each function in `fs` over `reps` rounds. Each
# round runs every function once, in turn, after a garbage collection each,
# so that drifts in the machine's speed hit all of them alike. Calls under a
# millisecond are repeated within a sample until it lasts 10 ms.
time_side_by_side <- function(fs, reps) {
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

# The process's minor page faults so far (Linux), or NA.
minor_faults <- function() {
  stat <- "/proc/self/stat"
  if (!file.exists(stat)) return(NA_real_)
  fields <- strsplit(sub("^.*\\) ", "", readLines(stat)), " ")[[1]]
  as.numeric(fields[8])
}

# `calls` calls of f one after the other, as a user's loop makes them: the
# seconds of each, and the minor page faults per call.
consecutive_calls <- function(f, calls = 25) {
  before <- minor_faults()
  seconds <- vapply(seq_len(calls), function(i) {
    start <- clock()
    f()
    clock() - start
  }, numeric(1))
  list(seconds = seconds, faults = (minor_faults() - before) / calls)
}

# A script for a fresh Rscript process that loads tessaline (from `lib`)
# and the benchmark's helpers and runs `lines` after set.seed(1); returns
# its path.
child_script <- function(lines, lib, bench_dir = "bench") {
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf("library(tessaline, lib.loc = %s)", deparse(lib)),
               sprintf("source(%s)", deparse(file.path(bench_dir, "workloads.R"))),
               sprintf("source(%s)", deparse(file.path(bench_dir, "measure.R"))),
               "set.seed(1)", lines), script)
  script
}

# Runs `lines` in a fresh process (child_script()), with the environment
# variables `env` ("NAME=value"); returns its output lines.
run_child <- function(lines, lib, env = character()) {
  system2(file.path(R.home("bin"), "Rscript"), child_script(lines, lib), stdout = TRUE, env = env)
}

# The C library's heap may hand a call memory that an earlier allocation
# made resident, which the peak would not show: the memory of a call is
# measured where every block of 128 KiB or more is mapped afresh.
fresh_memory_env <- "MALLOC_MMAP_THRESHOLD_=131072"

# In processes of their own: the peak resident memory that one cmasum()
# call adds, in bytes a row; and, after one call, `calls` consecutive
# calls (seconds each, minor faults per call), with the heap as it is.
own_process_calls <- function(build, lib, calls = 25) {
  last_numbers <- function(out) as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
  build_line <- sprintf("x <- build_workload(%s)", deparse(build))
  memory <- run_child(c(
    build_line,
    "invisible(gc())",
    "hwm <- function() as.numeric(gsub('[^0-9]', '', grep('VmHWM', readLines('/proc/self/status'), value = TRUE)))",
    "cat('5', file = '/proc/self/clear_refs'); before <- hwm()",
    "invisible(cmasum(x))",
    "cat(1024 * (hwm() - before) / nrow(x), '\\n')"), lib, env = fresh_memory_env)
  timing <- last_numbers(run_child(c(
    build_line,
    "invisible(gc())",
    "invisible(cmasum(x))",
    sprintf("calls <- consecutive_calls(function() cmasum(x), %d)", calls),
    "cat(calls$faults, calls$seconds, '\\n')"), lib))
  list(bytes_per_row = last_numbers(memory), faults = timing[1], seconds = timing[-1])
}

spread_of <- function(seconds) max(seconds) / median(seconds)

# What the machine is: processor, cores, cache sizes, memory.
machine_description <- function() {
  cpu <- tryCatch({
    line <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
    sub("^model name\\s*:\\s*", "", line)
  }, error = function(e) "unknown processor", warning = function(w) "unknown processor")
  caches <- tryCatch({
    dirs <- Sys.glob("/sys/devices/system/cpu/cpu0/cache/index*")
    parts <- vapply(dirs, function(d) {
      type <- readLines(file.path(d, "type"))
      level <- readLines(file.path(d, "level"))
      size <- readLines(file.path(d, "size"))
      if (type == "Instruction") "" else sprintf("L%s %s", level, size)
    }, character(1))
    paste(parts[nzchar(parts)], collapse = ", ")
  }, error = function(e) "cache sizes unknown", warning = function(w) "cache sizes unknown")
  memory <- tryCatch({
    kb <- as.numeric(gsub("[^0-9]", "", grep("^MemTotal", readLines("/proc/meminfo"), value = TRUE)))
    sprintf("%.0f GiB", kb / 2^20)
  }, error = function(e) "memory unknown", warning = function(w) "memory unknown")
  sprintf("%s, %d cores; caches: %s (as cpu0 sees them); %s of memory", cpu, parallel::detectCores(),
          caches, memory)
}

# The commit measured, and whether a file other than the benchmark's own
# outputs (bench/README.md, bench/growth.png and the README's speed table)
# differs from it.
benchmark_outputs <- c("bench/README.md", "bench/growth.png", "README.md")
source_provenance <- function() {
  git <- function(args) {
    tryCatch(suppressWarnings(system2("git", args, stdout = TRUE, stderr = FALSE)),
             error = function(e) character())
  }
  commit <- git(c("rev-parse", "--short", "HEAD"))
  changed <- git(c("status", "--porcelain", "--untracked-files=no", "--", ".",
                   shQuote(paste0(":(exclude)", benchmark_outputs))))
  list(commit = if (length(commit) == 1) commit else "unknown", dirty = length(changed) > 0)
}
