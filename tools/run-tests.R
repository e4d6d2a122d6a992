# Runs the test suite against the tessaline found on the library path (for
# builds made by the check scripts) and prints "N passed, N failed".
# Exits with status 1 if any test fails or errors.
library(testthat)
library(tessaline)
results <- as.data.frame(test_dir(file.path("tests", "testthat"), package = "tessaline",
                                  load_package = "installed", reporter = "summary",
                                  stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("%d passed, %d failed\n", sum(results$passed), failed))
if (failed > 0) quit(status = 1)
