# Sourced by the scripts that run from the top of a checkout (the benchmark,
# the figure): installs the checkout into a temporary library, attaches it
# from there, and leaves that library's path in `lib`.
lib <- tempfile("tessaline-lib-")
dir.create(lib)
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "INSTALL", "--no-docs", "--no-test-load", "-l", shQuote(lib), "."),
                  stdout = FALSE, stderr = FALSE)
if (status != 0) stop("R CMD INSTALL of the checkout failed")
library(tessaline, lib.loc = lib)
