# What an R user would write instead of cmasum(), for the benchmark: base
# R, data.table and collapse, each the fastest formulation we found. The
# two packages are no dependencies of tessaline: install_peers() fetches
# them on demand into a library of the benchmark's own.

# The label count and the examined ranges, as cmasum() takes them.
examined_labels <- function(x) {
  p <- ncol(x)
  largest <- max(x[, p])
  k <- if (is.na(largest) || is.infinite(largest) || largest < 1) 0 else trunc(largest)
  if (k < 3 || p == 2) return(NULL)
  list(first = c(1, k - 2), second = c(3, k))
}

# The rows of one label column whose label lies in `range`, a whole number.
rows_in_range <- function(labels, range) {
  which(labels >= range[1] & labels <= range[2] & labels == trunc(labels))
}

peer_total <- function(x, column_total) {
  ranges <- examined_labels(x)
  if (is.null(ranges)) return(0)
  p <- ncol(x)
  column_total(x, x[, p - 1], ranges$first) + column_total(x, x[, p], ranges$second)
}

# base R: grouping() of the labels in range, then the differences of each
# feature column between consecutive rows, kept within a group.
cmasum_base <- function(x) {
  peer_total(x, function(x, labels, range) {
    rows <- rows_in_range(labels, range)
    m <- length(rows)
    if (m < 2) return(0)
    g <- grouping(labels[rows])
    ordered <- rows[g]
    same <- rep.int(TRUE, m - 1)
    ends <- attr(g, "ends")
    same[ends[-length(ends)]] <- FALSE
    squares <- 0
    for (c in seq_len(ncol(x) - 2)) {
      v <- x[ordered, c]
      d <- v[-1] - v[-m]
      squares <- squares + d * d
    }
    sum(sqrt(squares[same]))
  })
}

# data.table: the rows in range, setorderv() on the label, shift()
# differences.
cmasum_data_table <- function(x) {
  peer_total(x, function(x, labels, range) {
    rows <- rows_in_range(labels, range)
    if (length(rows) < 2) return(0)
    features <- seq_len(ncol(x) - 2)
    dt <- data.table::setDT(c(list(g = labels[rows]),
                              lapply(features, function(c) x[rows, c])))
    data.table::setorderv(dt, "g")
    squares <- 0
    for (c in features + 1) {
      v <- dt[[c]]
      d <- v - data.table::shift(v)
      squares <- squares + d * d
    }
    g <- dt[[1]]
    same <- g == data.table::shift(g)
    sum(sqrt(squares[same]), na.rm = TRUE)
  })
}

# collapse: radixorder() with the starts of the groups, fdiff(), squares
# added in place with setop(), fsum().
cmasum_collapse <- function(x) {
  peer_total(x, function(x, labels, range) {
    rows <- rows_in_range(labels, range)
    if (length(rows) < 2) return(0)
    o <- collapse::radixorder(labels[rows], starts = TRUE)
    starts <- attr(o, "starts")
    ordered <- rows[o]
    squares <- NULL
    for (c in seq_len(ncol(x) - 2)) {
      d <- collapse::fdiff(x[ordered, c])
      collapse::setop(d, "*", d)
      if (is.null(squares)) squares <- d else collapse::setop(squares, "+", d)
    }
    squares[starts] <- NA
    collapse::fsum(sqrt(squares), na.rm = TRUE)
  })
}

# Makes data.table and collapse loadable, from `lib` or the library paths,
# installing what is missing into `lib`; returns the names of those that
# load, with a note for each that cannot.
install_peers <- function(lib) {
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  .libPaths(c(lib, .libPaths()))
  available <- character()
  for (pkg in c("data.table", "collapse")) {
    if (!requireNamespace(pkg, quietly = TRUE)) {
      try(utils::install.packages(pkg, lib = lib, quiet = TRUE), silent = TRUE)
    }
    if (requireNamespace(pkg, quietly = TRUE)) {
      available <- c(available, pkg)
    } else {
      message("note: ", pkg, " could not be installed into ", lib, "; its timings are skipped")
    }
  }
  available
}

# The peer configurations to time, by name: each a function of x that runs
# its formulation at its thread count.
peer_configurations <- function(available, cores = parallel::detectCores()) {
  with_threads <- function(set, threads, f) {
    force(threads)
    function(x) {
      old <- set(threads)
      on.exit(set(old))
      f(x)
    }
  }
  dt_threads <- function(n) {
    old <- data.table::getDTthreads()
    if (is.na(n)) data.table::setDTthreads(percent = 50) else data.table::setDTthreads(n)
    old
  }
  co_threads <- function(n) {
    old <- collapse::get_collapse("nthreads")
    collapse::set_collapse(nthreads = n)
    old
  }
  configs <- list(`base R` = cmasum_base)
  if ("data.table" %in% available) {
    half <- max(1L, cores %/% 2L)
    configs[["data.table, 1 thread"]] <- with_threads(dt_threads, 1L, cmasum_data_table)
    configs[[sprintf("data.table, %d threads (default)", half)]] <-
      with_threads(dt_threads, NA, cmasum_data_table)
    configs[[sprintf("data.table, %d threads", cores)]] <- with_threads(dt_threads, cores, cmasum_data_table)
  }
  if ("collapse" %in% available) {
    configs[["collapse, 1 thread"]] <- with_threads(co_threads, 1L, cmasum_collapse)
    configs[[sprintf("collapse, %d threads", cores)]] <- with_threads(co_threads, cores, cmasum_collapse)
  }
  configs
}
