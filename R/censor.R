# Censored responses: which responses are censored and the interval each lies in.
#
# `censor` marks them in one of two ways. A logical vector (or the name of a logical column)
# marks responses that all lie in the one interval `censor_limits`; their recorded values are
# not read. Limits per response come as a two-column matrix cbind(lower, upper) (or the names
# of two columns), or as a survival::Surv object (right, left or interval censoring): a row with
# both limits NA is not censored, -Inf or Inf opens a side, and a censored response must be
# recorded within its own limits (the limit itself for a right- or left-censored one). Missing
# responses (NA) take no limits: they are redrawn without bounds.

censor_intervals <- function(censor, censor_limits, data, y) {
  n <- length(y)
  none <- list(censored = logical(n), lower = rep(NA_real_, n), upper = rep(NA_real_, n),
               limits = NULL, logical = TRUE)
  if (is.null(censor)) {
    if (!is.null(censor_limits))
      stop("`censor_limits` needs `censor` to mark at least one response", call. = FALSE)
    return(none)
  }
  if (is.character(censor) && length(censor) == 2 && !anyNA(censor))
    censor <- cbind(data_column(data, censor[1], "censor"), data_column(data, censor[2], "censor"))
  else if (is.character(censor) && length(censor) == 1)
    censor <- data_column(data, censor, "censor")
  if (inherits(censor, "Surv") || (is.matrix(censor) && is.numeric(censor))) {
    if (!is.null(censor_limits))
      stop(paste0("`censor_limits` is for a logical `censor`: limits per response come with ",
                  "`censor` itself"), call. = FALSE)
    lim <- if (inherits(censor, "Surv")) surv_limits(censor) else censor
    return(check_limits(lim, y))
  }
  if (!is.logical(censor) || length(censor) != n || anyNA(censor))
    stop("`censor` must be a column name or a logical vector with one TRUE/FALSE per row",
         call. = FALSE)
  if (!any(censor)) {
    if (!is.null(censor_limits))
      stop("`censor_limits` needs `censor` to mark at least one response", call. = FALSE)
    return(none)
  }
  if (!is.numeric(censor_limits) || length(censor_limits) != 2 || anyNA(censor_limits) ||
      censor_limits[1] >= censor_limits[2] || all(is.infinite(censor_limits)))
    stop(paste0("`censor_limits` must be c(lower, upper) with lower < upper and at least ",
                "one finite limit"), call. = FALSE)
  list(censored = censor, lower = ifelse(censor, censor_limits[1], NA_real_),
       upper = ifelse(censor, censor_limits[2], NA_real_), limits = censor_limits,
       logical = TRUE)
}

# The limits of a Surv object as a two-column matrix (NA, NA for an exact time).
surv_limits <- function(s) {
  type <- attr(s, "type")
  m <- unclass(s)
  if (identical(type, "right") || identical(type, "left")) {
    time <- m[, 1]; status <- m[, 2]
    cen <- !is.na(status) & status == 0
    lo <- ifelse(cen, if (type == "right") time else -Inf, NA_real_)
    hi <- ifelse(cen, if (type == "right") Inf else time, NA_real_)
  } else if (identical(type, "interval")) {
    t1 <- m[, 1]; t2 <- m[, 2]; status <- m[, 3]
    lo <- ifelse(status == 0 | status == 3, t1, ifelse(status == 2, -Inf, NA_real_))
    hi <- ifelse(status == 0, Inf, ifelse(status == 2, t1, ifelse(status == 3, t2, NA_real_)))
  } else {
    stop(sprintf(paste0("`censor` must be a Surv object of right, left or interval censoring, ",
                        "not of type \"%s\""), type), call. = FALSE)
  }
  cbind(lo, hi)
}

check_limits <- function(lim, y) {
  n <- length(y)
  if (!is.numeric(lim) || !is.matrix(lim) || ncol(lim) != 2 || nrow(lim) != n)
    stop(sprintf(paste0("`censor` limits must be a two-column matrix cbind(lower, upper) with ",
                        "one row per row of `data` (%d)"), n), call. = FALSE)
  lo <- as.numeric(lim[, 1]); hi <- as.numeric(lim[, 2])
  first <- function(bad) which(bad)[1]
  i <- first(xor(is.na(lo), is.na(hi)))
  if (!is.na(i))
    stop(sprintf(paste0("`censor` row %d has one limit missing: give -Inf or Inf for an open ",
                        "side, or NA for both when the response is not censored"), i),
         call. = FALSE)
  censored <- !is.na(lo)
  i <- first(censored & lo >= hi)
  if (!is.na(i))
    stop(sprintf("`censor` limits must have lower < upper, but row %d has %s and %s", i,
                 format(lo[i]), format(hi[i])), call. = FALSE)
  i <- first(censored & is.infinite(lo) & is.infinite(hi))
  if (!is.na(i))
    stop(sprintf("`censor` row %d has no finite limit: leave a response without one missing", i),
         call. = FALSE)
  i <- first(censored & is.na(y))
  if (!is.na(i))
    stop(sprintf(paste0("`censor` gives limits for row %d, whose response is missing: a ",
                        "missing response takes none (NA for both)"), i), call. = FALSE)
  i <- first(censored & (y < lo | y > hi))
  if (!is.na(i))
    stop(sprintf("`censor`: the response of row %d (%s) lies outside its limits [%s, %s]", i,
                 format(y[i]), format(lo[i]), format(hi[i])), call. = FALSE)
  list(censored = censored, lower = ifelse(censored, lo, NA_real_),
       upper = ifelse(censored, hi, NA_real_), limits = NULL, logical = FALSE)
}
