# Truncated normal and truncated Student-t variates for users, built on the .Call entries
# rTNorm and rTT. The entries keep the last element of a short parameter vector for all later
# draws; here every parameter is recycled to length n first, as rnorm() does. A parameter of
# length one is handed over as it is: for it, keeping the last element is the same recycling,
# and it saves a copy of n values.

# The number of draws, read as rnorm() reads it: a vector of length above one stands for its
# length, a single number is truncated toward zero.
variates_count <- function(n) {
  if (length(n) > 1L) return(length(n))
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || !is.finite(n) || n < 0)
    stop("n must be a single non-negative number (or a vector whose length is the number of ",
         "draws)", call. = FALSE)
  if (n >= 2^31) stop("n must be less than 2^31", call. = FALSE)
  as.integer(trunc(n))
}

# A numeric parameter without NA, as a double vector of length 1 or n.
variates_param <- function(x, name, n) {
  if ((is.numeric(x) || is.logical(x)) && anyNA(x))  # a bare NA is logical
    stop(sprintf("%s must not contain NA or NaN", name), call. = FALSE)
  if (!is.numeric(x))
    stop(sprintf("%s must be numeric, not %s", name, class(x)[1L]), call. = FALSE)
  if (n > 0L && length(x) == 0L)
    stop(sprintf("%s must have at least one element", name), call. = FALSE)
  x <- as.double(x)
  if (length(x) == 1L) x else rep_len(x, n)
}

# Checks shared by rtnorm() and rtt() on the parameters.
variates_check <- function(mean, sd, lower, upper) {
  if (!all(is.finite(mean))) stop("mean must be finite", call. = FALSE)
  if (!all(is.finite(sd) & sd >= 0)) stop("sd must be finite and non-negative", call. = FALSE)
  if (any(lower > upper)) stop("lower must not be greater than upper", call. = FALSE)
  if (any(lower == upper & is.infinite(lower)))
    stop("lower and upper must not be the same infinite bound", call. = FALSE)
}

# n draws from the entry, given its parameters after the output vector (each of length 1 or n).
# Where the scale is 0 (`point`) the value is the limit as the scale shrinks, the mean moved
# into [lower, upper], and nothing is drawn for it.
variates_draw <- function(entry, n, params, point, mean, lower, upper) {
  if (!any(point)) return(do.call(.Call, c(list(entry, numeric(n)), params)))
  out <- rep_len(pmin(pmax(mean, lower), upper), n)
  keep <- rep_len(!point, n)
  if (any(keep)) {
    params <- lapply(params, function(x) if (length(x) == 1L) x else x[keep])
    out[keep] <- do.call(.Call, c(list(entry, numeric(sum(keep))), params))
  }
  out
}

rtnorm <- function(n, mean = 0, sd = 1, lower = -Inf, upper = Inf) {
  n <- variates_count(n)
  mean <- variates_param(mean, "mean", n)
  sd <- variates_param(sd, "sd", n)
  lower <- variates_param(lower, "lower", n)
  upper <- variates_param(upper, "upper", n)
  variates_check(mean, sd, lower, upper)
  if (n == 0L) return(numeric(0))
  variates_draw(C_rTNorm, n, list(mean, sd, lower, upper), sd == 0, mean, lower, upper)
}

rtt <- function(n, df, mean = 0, sd = 1, lower = -Inf, upper = Inf) {
  n <- variates_count(n)
  df <- variates_param(df, "df", n)
  mean <- variates_param(mean, "mean", n)
  sd <- variates_param(sd, "sd", n)
  lower <- variates_param(lower, "lower", n)
  upper <- variates_param(upper, "upper", n)
  if (!all(is.finite(df) & df > 0)) stop("df must be positive and finite", call. = FALSE)
  variates_check(mean, sd, lower, upper)
  # The entry takes the squared scale.
  var <- sd * sd
  if (!all(is.finite(var))) stop("sd is too large: its square is not finite", call. = FALSE)
  if (any(var == 0 & sd > 0)) stop("sd is too small: its square is 0", call. = FALSE)
  if (n == 0L) return(numeric(0))
  variates_draw(C_rTT, n, list(df, mean, var, lower, upper), var == 0, mean, lower, upper)
}
