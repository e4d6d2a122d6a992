# Runs the R code blocks of README.md, in order and in one session, and
# checks that what they print is what the README shows after "#>". Run from
# the top of the checkout with tessaline installed: Rscript tools/readme-examples.R
lines <- readLines("README.md")
starts <- grep("^```r$", lines)
ends <- grep("^```$", lines)
ends <- vapply(starts, function(s) min(ends[ends > s]), numeric(1))
env <- new.env()
trimmed <- function(x) sub("[[:space:]]+$", "", x)
failed <- 0
for (b in seq_along(starts)) {
  block <- lines[seq(starts[b] + 1, ends[b] - 1)]
  shown <- grepl("^#>", block)
  expected <- trimmed(sub("^#> ?", "", block[shown]))
  # Every visible value printed, as at R's prompt.
  printed <- trimmed(capture.output(
    for (e in parse(text = block[!shown])) {
      value <- withVisible(eval(e, env))
      if (value$visible) print(value$value)
    }))
  if (!identical(printed, expected)) {
    failed <- failed + 1
    cat(sprintf("README block %d (line %d) printed:\n", b, starts[b]))
    writeLines(printed)
    cat("where the README shows:\n")
    writeLines(expected)
  }
}
if (failed > 0) {
  cat(sprintf("README examples: %d of %d blocks FAILED\n", failed, length(starts)))
  quit(status = 1)
}
cat(sprintf("README examples: passed (%d blocks)\n", length(starts)))
