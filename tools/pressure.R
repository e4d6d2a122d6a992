# Calls under pressure, each in a child R process of its own: calls that run
# out of memory under an address-space limit, which must fail with an error
# that says so and leave nothing behind on R's heap, and long calls
# interrupted by a SIGINT, which must stop within a fifth of a second, be
# caught as R's interrupt condition, leave R's heap as it was, and let the
# next call give the same result as before. Prints one line per probe with
# its figures and exits with status 1 if any failed. Usage, from the top of
# the checkout with tessaline installed: Rscript tools/pressure.R
workloads <- normalizePath(file.path("bench", "workloads.R"), mustWork = TRUE)
rscript <- file.path(R.home("bin"), "Rscript")

# The child's side: library(tessaline), the workload generators, and
# figure(name, value), which prints a line the parent reads back.
child_prelude <- sprintf('
library(tessaline)
source(%s)
figure <- function(name, value) cat("figure", name, format(value, digits = 15), "\\n")
heap_mb <- function() gc()[2, 2]
', deparse(workloads))

# Runs `code` in a fresh Rscript, under an address-space limit of
# `limit_kb` if given, and returns the figures it printed (a named
# character vector) with its exit status and its whole output.
run_child <- function(code, limit_kb = NA, timeout = 150) {
  file <- tempfile("pressure-", fileext = ".R")
  on.exit(unlink(file))
  writeLines(c(child_prelude, code), file)
  if (is.na(limit_kb)) {
    command <- rscript
    args <- shQuote(file)
  } else {
    command <- "bash"
    args <- c("-c", shQuote(sprintf("ulimit -v %d; exec %s %s", as.integer(limit_kb),
                                    shQuote(rscript), shQuote(file))))
  }
  output <- suppressWarnings(system2(command, args, stdout = TRUE, stderr = TRUE,
                                     timeout = timeout))
  status <- attr(output, "status")
  if (is.null(status)) status <- 0L
  lines <- grep("^figure ", output, value = TRUE)
  values <- sub("^figure [^ ]+ (.*?) ?$", "\\1", lines)
  names(values) <- sub("^figure ([^ ]+) .*$", "\\1", lines)
  list(figures = values, status = status, output = output)
}

failures <- 0
# One line for the probe; a failed one also names what went wrong and shows
# the end of its child's output, which tells a figure the child never printed
# from one it printed with another value.
report <- function(probe, problems, figures, child = NULL) {
  if (!is.null(child) && child$status != 0) {
    problems <- c(sprintf("the child R process exited with status %d", child$status), problems)
  }
  if (length(problems) == 0) {
    cat(sprintf("pressure: %s: passed (%s)\n", probe, figures))
  } else {
    failures <<- failures + 1
    cat(sprintf("pressure: %s: FAILED (%s; %s)\n", probe, paste(problems, collapse = "; "), figures))
    if (!is.null(child)) {
      cat(paste0("  | ", tail(child$output, 15)), sep = "\n")
    }
  }
}
# A figure the child printed, NA where it printed none.
value <- function(figures, name) {
  if (is.na(figures[name])) NA_character_ else figures[[name]]
}
number <- function(figures, name) as.numeric(value(figures, name))

# R's vector heap may hold this much after the matrix is gone: R's own
# objects take some 5 MB; a result or a copy of the matrix left preserved
# would take hundreds.
heap_allowance_mb <- 50
heap_problem <- function(heap) {
  if (is.na(heap) || heap >= heap_allowance_mb)
    sprintf("%s MB of vector heap in use after rm(x); gc(), allowed below %d MB",
            format(heap), heap_allowance_mb)
}

## The heap after a failed variableflip(). The 800 MB matrix fits within the
## limit, an 800 MB result beside it does not; R's failed allocation is
## unwound through the call, and nothing of it may stay preserved.
child <- run_child(limit_kb = 1500000, code = '
x <- matrix(1, 5e7, 2)
r <- try(variableflip(x, 1, 2), silent = TRUE)
figure("failed", inherits(r, "try-error"))
if (inherits(r, "try-error")) figure("message", conditionMessage(attr(r, "condition")))
rm(x, r)
invisible(gc())
figure("heap_mb", heap_mb())
')
fig <- child$figures
heap <- number(fig, "heap_mb")
problems <- c(
  if (!identical(value(fig, "failed"), "TRUE")) "variableflip() did not fail under the limit",
  heap_problem(heap))
report("heap after a failed variableflip()", problems,
       sprintf("error \"%s\"; %s MB of vector heap in use after rm(x); gc()",
               if (is.na(fig["message"])) "none" else fig[["message"]], format(heap)),
       child)

## Out of memory in cmasum(). The child builds the matrix without a limit,
## then lowers its own address-space limit to what it has mapped plus a
## little room for R, far less than the hundreds of MB of working memory
## cmasum() asks for on 2e7 rows of labels over 1e6 items. A limit set before
## the start would have to leave room for the temporaries of the build, and
## cmasum() would find that room free again.
child <- run_child(code = '
set.seed(1)
x <- edge_list(2e7, 1e6, "uniform", FALSE, 1)
invisible(gc())
status <- readLines("/proc/self/status")
mapped_kb <- as.numeric(gsub("[^0-9]", "", grep("^VmSize", status, value = TRUE)))
limit <- (mapped_kb + 32 * 1024) * 1024
figure("mapped_mb", round(mapped_kb / 1024))
figure("limit_mb", round(limit / 2^20))
system2("prlimit", c(sprintf("--pid=%d", Sys.getpid()), sprintf("--as=%.0f", limit)))
limits <- grep("^Max address space", readLines("/proc/self/limits"), value = TRUE)
figure("limit_set", isTRUE(as.numeric(strsplit(limits, " +")[[1]][4]) == limit))
e <- tryCatch({
  cmasum(x)
  NULL
}, error = function(e) e)
figure("failed", !is.null(e))
if (!is.null(e)) {
  figure("class", paste(class(e), collapse = ","))
  figure("message", conditionMessage(e))
}
figure("rows", nrow(x))
rm(x, e)
invisible(gc())
figure("heap_mb", heap_mb())
')
fig <- child$figures
heap <- number(fig, "heap_mb")
message <- if (is.na(fig["message"])) "none" else fig[["message"]]
pattern <- "^cmasum: cannot allocate [0-9]+ MB of working memory for [0-9]+ rows$"
problems <- c(
  if (!identical(value(fig, "limit_set"), "TRUE")) "the address-space limit could not be set",
  if (!identical(value(fig, "failed"), "TRUE")) "cmasum() did not fail under the limit",
  if (identical(value(fig, "failed"), "TRUE") && !"C++Error" %in% strsplit(value(fig, "class"), ",")[[1]])
    sprintf("the error's class is %s, not C++Error", value(fig, "class")),
  if (identical(value(fig, "failed"), "TRUE") && !grepl(pattern, message))
    "the message does not say how much working memory for how many rows",
  if (grepl(pattern, message) && !is.na(fig["rows"]) &&
      sub(".* for ([0-9]+) rows$", "\\1", message) != value(fig, "rows"))
    sprintf("the message names another count of rows than the matrix's %s", value(fig, "rows")),
  heap_problem(heap))
report("out of memory in cmasum()", problems,
       sprintf("limit %s MB over %s MB mapped; error of class %s: \"%s\"; %s MB of vector heap in use after rm(x); gc()",
               fig["limit_mb"], fig["mapped_mb"], fig["class"], message, format(heap)),
       child)

## Interrupts. Each input is made large enough for a call to take a second or
## more (it doubles while the matrix stays within 1.5 GB); a SIGINT sent into
## a call must be caught by tryCatch() within 0.2 s of being sent, and nothing
## may be left of the call: no interrupt still pending, no heap, no state that
## changes the next result. The signal goes half a measured call in (at most
## half a second), and the calls repeat until it is caught: a call that runs
## faster than it was measured then takes the signal in the call after it,
## rather than returning before the signal and leaving nothing checked. The
## background shell writes the time just before it sends the signal, so that
## a slow start of the shell does not count.
latency_limit_s <- 0.2
heap_growth_limit_mb <- 4
matrix_limit_bytes <- 1.5e9

interrupt_child <- function(build, columns, rows, call) {
  sprintf('
f <- %s
build <- function(n) {
  set.seed(1)
  %s
}
n <- %.0f
repeat {
  x <- build(n)
  started <- Sys.time()
  first <- f(x)
  call_s <- as.numeric(Sys.time()) - as.numeric(started)
  if (call_s >= 1 || 2 * n * %d * 8 > %.0f) break
  rm(x, first)
  invisible(gc())
  n <- 2 * n
}
figure("rows", n)
figure("call_s", call_s)

stamp <- tempfile("sent-")
done <- tempfile("done-")
invisible(gc())
heap_before <- heap_mb()
# system(wait = FALSE) puts only the last command of a list in the
# background, hence the parentheses.
delay_s <- min(0.5, call_s / 2)
system(sprintf("(sleep %%.3f; date +%%%%s.%%%%N > %%s; kill -INT %%d; touch %%s)", delay_s, stamp,
               Sys.getpid(), done), wait = FALSE)
started <- Sys.time()
deadline <- as.numeric(started) + 60
calls_done <- 0
caught <- tryCatch({
  while (as.numeric(Sys.time()) < deadline) {
    f(x)
    calls_done <- calls_done + 1
  }
  FALSE
}, interrupt = function(e) TRUE)
now <- Sys.time()
figure("caught", caught)
figure("calls_done", calls_done)
# An interrupt still pending would fire at the next check, here in
# Sys.sleep(); one that came after the call ended fires here too, and must
# not end this process before it reports.
late <- tryCatch({
  while (!file.exists(done)) Sys.sleep(0.01)
  Sys.sleep(0.2)
  FALSE
}, interrupt = function(e) TRUE)
figure("late", late)
sent <- as.numeric(readLines(stamp))
figure("latency_s", as.numeric(now) - sent)
figure("sent_after_s", sent - as.numeric(started))
invisible(gc())
figure("heap_growth_mb", heap_mb() - heap_before)
figure("identical", identical(f(x), first))
', call, build, rows, columns, matrix_limit_bytes)
}

interrupt_probes <- list(
  list(name = "interrupting cmasum(), edge list, 1 feature, 1e6 items, shuffled",
       build = 'edge_list(n, 1e6, "uniform", FALSE, 1)', columns = 3, rows = 6e7,
       call = "cmasum"),
  list(name = "interrupting cmasum(), edge list, 3 features, 1e6 items, shuffled",
       build = 'edge_list(n, 1e6, "uniform", FALSE, 3)', columns = 5, rows = 2.5e7,
       call = "cmasum"),
  list(name = "interrupting cmasum(), edge list, 1 feature, 1000 items, shuffled",
       build = 'edge_list(n, 1000, "uniform", FALSE, 1)', columns = 3, rows = 6e7,
       call = "cmasum"),
  list(name = "interrupting cmasum(), edge list, 1 feature, 1e6 items, sorted by the first label",
       build = 'edge_list(n, 1e6, "uniform", TRUE, 1)', columns = 3, rows = 6e7,
       call = "cmasum"),
  # Labels over ten items: a fifth of the values are exchanged, and about
  # half the pairs swapped.
  list(name = "interrupting variableflip(x, 1, 2)",
       build = 'cbind(sample.int(10, n, TRUE) + 0, sample.int(10, n, TRUE) + 0)', columns = 2,
       rows = 9e7, call = "function(x) variableflip(x, 1, 2)"))

for (probe in interrupt_probes) {
  code <- interrupt_child(probe$build, probe$columns, probe$rows, probe$call)
  child <- run_child(code)
  fig <- child$figures
  latency <- number(fig, "latency_s")
  # The call and the moment of the signal are the same in every run, so a
  # stretch of the call that never looks for an interrupt is met again; a
  # late catch from a machine that held back the process or the signal
  # once is not. A probe caught late runs once more, and that run counts.
  retried <- ""
  if (identical(value(fig, "caught"), "TRUE") && !is.na(latency) && latency > latency_limit_s) {
    retried <- sprintf(" (a first run caught it %.1f ms after the signal)", 1000 * latency)
    child <- run_child(code)
    fig <- child$figures
    latency <- number(fig, "latency_s")
  }
  growth <- number(fig, "heap_growth_mb")
  problems <- c(
    if (!identical(value(fig, "caught"), "TRUE")) "the interrupt was not caught by tryCatch() during the calls",
    if (identical(value(fig, "caught"), "TRUE") && !identical(value(fig, "late"), "FALSE"))
      "an interrupt fired after tryCatch() had returned",
    if (identical(value(fig, "caught"), "TRUE") && (is.na(latency) || latency > latency_limit_s))
      sprintf("caught %.0f ms after the signal, allowed %.0f ms", 1000 * latency, 1000 * latency_limit_s),
    if (is.na(growth) || growth > heap_growth_limit_mb)
      sprintf("the vector heap grew by %s MB, allowed %d MB", format(growth), heap_growth_limit_mb),
    if (!identical(value(fig, "identical"), "TRUE")) "the next call's result differs from the first")
  outcome <- if (identical(value(fig, "caught"), "TRUE")) "caught %.1f ms after it" else
    "not caught, the calls ended %.1f ms after it"
  report(probe$name, problems,
         sprintf(paste0("%s rows, a call %.2f s; signal sent %.2f s into the calls, after %s ",
                        "whole calls, ", outcome, "; heap %+.1f MB; next result identical: %s%s"),
                 format(number(fig, "rows"), big.mark = ",", scientific = FALSE),
                 number(fig, "call_s"), number(fig, "sent_after_s"), value(fig, "calls_done"),
                 1000 * latency, growth, fig["identical"], retried),
         child)
}

if (failures > 0) {
  cat(sprintf("pressure: FAILED (%d probe%s)\n", failures, if (failures > 1) "s" else ""))
  quit(status = 1)
}
cat("pressure: passed\n")
