# Draws man/figures/cmasum-paths.png, the picture of what cmasum() measures:
# the rows of a small labelled pair matrix as points in the plane of its two
# feature columns, and every examined label's path through its rows in row
# order, with its length. The lengths are computed here, directly; the
# script stops unless, added in the order cmasum() adds them, they give
# exactly what cmasum() returns.
# Run from the top of the checkout: Rscript tools/figure.R
if (!file.exists(file.path("tools", "figure.R"))) stop("run this from the top of the checkout")
source(file.path("tools", "install-checkout.R"))
lib <- install_checkout(docs = FALSE)
library(tessaline, lib.loc = lib)

# All pairs (i, j) of five items, with two features that place them in the
# plane.
ij <- which(upper.tri(diag(5)), arr.ind = TRUE)
ij <- ij[order(ij[, 1], ij[, 2]), ]
x <- cbind(u = c(1.0, 2.2, 3.1, 4.4, 1.6, 2.9, 4.0, 2.0, 3.6, 2.8),
           v = c(1.2, 2.6, 1.4, 2.5, 3.6, 3.1, 3.9, 0.6, 0.9, 4.6),
           i = ij[, 1], j = ij[, 2])
k <- max(x[, "j"])

# The path of one label of one label column: its rows in row order.
path <- function(column, label) which(x[, column] == label)
path_length <- function(rows) {
  total <- 0
  for (s in seq_along(rows)[-1]) {
    d <- x[rows[s], c("u", "v")] - x[rows[s - 1], c("u", "v")]
    total <- total + sqrt(d[[1]] * d[[1]] + d[[2]] * d[[2]])
  }
  total
}
columns <- list(list(name = "i", title = "first label column", labels = 1:(k - 2)),
                list(name = "j", title = "second label column", labels = 3:k))
totals <- numeric(2)
for (c in seq_along(columns)) {
  lengths <- vapply(columns[[c]]$labels, function(L) path_length(path(columns[[c]]$name, L)),
                    numeric(1))
  columns[[c]]$lengths <- lengths
  for (len in lengths) totals[c] <- totals[c] + len
}
total <- totals[1] + totals[2]
if (!identical(total, cmasum(x))) {
  stop(sprintf("the drawn paths add up to %.17g, but cmasum() returns %.17g", total, cmasum(x)))
}

dir.create(file.path("man", "figures"), showWarnings = FALSE)
png(file.path("man", "figures", "cmasum-paths.png"), width = 960, height = 500, res = 110)
par(mfrow = c(1, 2), mar = c(4, 4, 3.4, 1), oma = c(0, 0, 2.4, 0))
colours <- c("#1b9e77", "#d95f02", "#7570b3")
for (c in seq_along(columns)) {
  column <- columns[[c]]
  plot(x[, "u"], x[, "v"], type = "n", asp = 1, xlim = c(0.6, 4.8), ylim = c(0.3, 6.3),
       xlab = "feature 1", ylab = "feature 2", cex.main = 1,
       main = sprintf("%s: labels %d to %d\ntotal %.3f", column$title,
                      min(column$labels), max(column$labels), totals[c]))
  for (l in seq_along(column$labels)) {
    rows <- path(column$name, column$labels[l])
    from <- x[rows[-length(rows)], c("u", "v"), drop = FALSE]
    to <- x[rows[-1], c("u", "v"), drop = FALSE]
    # Arrows end at the rim of the circles, so that their heads show.
    step <- (to - from) / sqrt(rowSums((to - from)^2))
    from <- from + 0.16 * step
    to <- to - 0.16 * step
    arrows(from[, 1], from[, 2], to[, 1], to[, 2], col = colours[l], lwd = 2.5, length = 0.08)
  }
  points(x[, "u"], x[, "v"], pch = 21, bg = "white", cex = 2.6)
  text(x[, "u"], x[, "v"], sprintf("%d%d", x[, "i"], x[, "j"]), cex = 0.7)
  legend("topleft", bty = "n", lwd = 2.5, col = colours,
         legend = sprintf("label %d: rows %s, length %.3f", column$labels,
                          vapply(column$labels, function(L) paste(path(column$name, L), collapse = "-"),
                                 character(1)),
                          column$lengths), cex = 0.75)
}
mtext(sprintf("cmasum(x) = %.3f + %.3f = %.3f", totals[1], totals[2], total),
      outer = TRUE, cex = 1.1, font = 2, line = 0.8)
mtext("points: the rows of x, marked with their pair i j; arrows: each label's rows in row order",
      outer = TRUE, cex = 0.75, line = -0.3)
invisible(dev.off())
cat(sprintf("man/figures/cmasum-paths.png: cmasum(x) = %.17g\n", total))
