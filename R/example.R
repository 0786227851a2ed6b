#' Run Corvane's built-in example
#'
#' Draws truncated normal and Student-t variates and prints a summary.
#' @export
corvane_example <- function() {
  set.seed(1)
  x <- rtnorm(10000, mean = 0, sd = 1, lower = 1, upper = 3)
  y <- rtt(10000, df = 4, lower = -1, upper = 2)
  cat("Truncated normal on [1, 3]: mean", format(mean(x), digits = 4), "\n")
  cat("Truncated t(4) on [-1, 2]:  mean", format(mean(y), digits = 4), "\n")
  invisible(list(normal = x, t = y))
}
