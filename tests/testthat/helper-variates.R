# Exact distribution functions of truncated normal and Student-t variables, for checking draws
# by Kolmogorov-Smirnov tests, and short-hands for the two .Call entries.

# The CDF of a distribution with CDF p(x, lower.tail) restricted to [lower, upper]. Intervals
# above zero are computed from upper tails, so that far tails keep their precision.
truncated_cdf <- function(p, lower, upper) {
  if (lower > 0) {
    a <- p(lower, FALSE)
    b <- p(upper, FALSE)
    function(x) pmin(1, pmax(0, (a - p(x, FALSE)) / (a - b)))
  } else {
    a <- p(lower, TRUE)
    b <- p(upper, TRUE)
    function(x) pmin(1, pmax(0, (p(x, TRUE) - a) / (b - a)))
  }
}
tnorm_cdf <- function(lower, upper)
  truncated_cdf(function(x, tail) pnorm(x, lower.tail = tail), lower, upper)
tt_cdf <- function(df, lower, upper)
  truncated_cdf(function(x, tail) pt(x, df, lower.tail = tail), lower, upper)

# Share of the mass of [lower, upper] below zero under CDF p (lower < 0 < upper).
negative_share <- function(p, lower, upper) (p(0) - p(lower)) / (p(upper) - p(lower))

call_rTNorm <- function(n, mean, sd, lower, upper)
  .Call("rTNorm", numeric(n), mean, sd, lower, upper, PACKAGE = "Corvane")
call_rTT <- function(n, df, mean, var, lower, upper)
  .Call("rTT", numeric(n), df, mean, var, lower, upper, PACKAGE = "Corvane")

# The state of R's generator (creating one if the session has none yet).
rng_state <- function() {
  if (!exists(".Random.seed", envir = globalenv())) runif(1)
  get(".Random.seed", envir = globalenv())
}
