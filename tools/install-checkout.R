# The one way to install this checkout: build its source tarball in a
# temporary folder and install that, so that no object file lands in the
# checkout and none left from an earlier build is linked. A CI run builds
# the tarball once and names it in TESSALINE_TARBALL; every installation of
# that run then uses it.
#
# Sourced by the R scripts run from the top of a checkout (tools/install.R,
# the benchmark, the figure) for checkout_tarball() and install_checkout();
# run by the shell scripts as
#   Rscript tools/install-checkout.R tarball DIR           builds into DIR, prints the path
#   Rscript tools/install-checkout.R install LIB [MAKEVARS]

r_command <- function() file.path(R.home("bin"), "R")

# The tarball named in TESSALINE_TARBALL, or a fresh one built into `dir`.
checkout_tarball <- function(dir = tempfile("tessaline-build-")) {
  given <- Sys.getenv("TESSALINE_TARBALL")
  if (nzchar(given)) {
    if (!file.exists(given)) stop("TESSALINE_TARBALL names no file: ", given)
    return(normalizePath(given))
  }
  if (!file.exists("DESCRIPTION")) stop("run this from the top of the checkout")
  top <- normalizePath(".")
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  log <- file.path(dir, "build.log")
  status <- in_dir(dir, system2(r_command(), c("CMD", "build", "--no-manual", shQuote(top)),
                                stdout = log, stderr = log))
  if (status != 0) {
    writeLines(readLines(log), con = stderr())
    stop("R CMD build of the checkout failed")
  }
  normalizePath(Sys.glob(file.path(dir, "tessaline_*.tar.gz")))
}

in_dir <- function(dir, code) {
  old <- setwd(dir)
  on.exit(setwd(old))
  code
}

# Installs the checkout into `lib` (a new temporary library by default),
# compiled with the make variables of `makevars` if given, and returns the
# library's path. The log goes to `log`, or to the console.
install_checkout <- function(lib = tempfile("tessaline-lib-"), makevars = "", log = "",
                             docs = TRUE) {
  tarball <- checkout_tarball()
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  if (nzchar(makevars)) {
    old <- Sys.getenv("R_MAKEVARS_USER", unset = NA)
    Sys.setenv(R_MAKEVARS_USER = normalizePath(makevars))
    on.exit(if (is.na(old)) Sys.unsetenv("R_MAKEVARS_USER") else Sys.setenv(R_MAKEVARS_USER = old))
  }
  args <- c("CMD", "INSTALL", "--no-test-load", if (!docs) "--no-docs", "-l", shQuote(lib),
            shQuote(tarball))
  status <- system2(r_command(), args, stdout = log, stderr = log)
  if (status != 0) stop("R CMD INSTALL of the checkout failed")
  normalizePath(lib)
}

if (sys.nframe() == 0) {
  args <- commandArgs(trailingOnly = TRUE)
  if (length(args) == 2 && args[1] == "tarball") {
    cat(checkout_tarball(args[2]), "\n", sep = "")
  } else if (length(args) %in% 2:3 && args[1] == "install") {
    install_checkout(args[2], if (length(args) == 3) args[3] else "")
  } else {
    stop("usage: Rscript tools/install-checkout.R tarball DIR | install LIB [MAKEVARS]")
  }
}
