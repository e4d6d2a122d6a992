# The calls that the memory checks make (tools/gctorture.R, tools/leaks.R):
# both routines on good input of every strategy and on bad input of every
# kind of failure. Sourced with tessaline attached.
set.seed(1)
pairs <- cbind(c(0, 3, 7, 1, 2, 10), c(1, 1, 1, 2, 2, 3), c(2, 3, 4, 3, 4, 4))
integer_pairs <- array(as.integer(pairs), dim(pairs))
k <- 200
ij <- which(upper.tri(diag(k)), arr.ind = TRUE)
# A shuffled pair table (counted), the same sorted (streamed and counted),
# and with one feature column in row order (the pair-table strategy).
table <- cbind(runif(nrow(ij)), runif(nrow(ij)), ij)[sample(nrow(ij)), ]
sorted_table <- table[order(table[, 3], table[, 4]), ]
one_feature_table <- sorted_table[, -1]
# Labels far apart and many groups: partitioned with one feature column,
# gathered with two.
spread <- cbind(runif(500), sample(c(5, 70000, 2^20, 3e9), 500, TRUE),
                sample(c(7, 70000, 2^31, 2^32 - 1), 500, TRUE))
spread_two_features <- cbind(-spread[, 1], spread)
rm(k, ij)

memory_check_calls <- list(
  function() cmasum(pairs),
  function() cmasum(integer_pairs),
  function() cmasum(table),
  function() cmasum(sorted_table),
  function() cmasum(one_feature_table),
  function() cmasum(spread),
  function() cmasum(spread_two_features),
  function() cmasum(spread[order(spread[, 2]), ]),
  function() .Call("tessaline_cmasum", table, PACKAGE = "tessaline"),
  function() cmasum(letters),
  function() cmasum(matrix(1, 20, 1)),
  function() variableflip(table, 1, 3),
  function() variableflip(integer_pairs, 2.9, NA),
  function() variableflip(pairs, "a", 1),
  function() variableflip(pairs, 1, c(1, 2)),
  function() variableflip(c(1, 2), 1, 2),
  function() variableflip(letters, 1, 2)
)

# A call's value, or the message of its error.
outcome <- function(f) tryCatch(f(), error = conditionMessage)
