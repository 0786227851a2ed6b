# Model comparison: leave-one-out cross-validation and WAIC from the pointwise observed-data
# log-likelihood (loo package), and a table of DIC and LOO for several fits of the same data.

# The pointwise log-likelihood as loo wants it with chains: iterations x chains x responses.
loglik_array <- function(x) {
  needs_draws(x, "loo")
  lls <- lapply(x$draws, function(M) t(pointwise_loglik(x, M)))
  S <- nrow(lls[[1]]); n <- ncol(lls[[1]])
  arr <- array(NA_real_, c(S, length(lls), n))
  for (ch in seq_along(lls)) arr[, ch, ] <- lls[[ch]]
  dimnames(arr) <- list(NULL, NULL, colnames(lls[[1]]))
  arr
}

need_loo <- function() {
  if (!requireNamespace("loo", quietly = TRUE))
    stop("this needs the loo package", call. = FALSE)
}

# PSIS-LOO with the relative efficiency of each response's likelihood from the chains; the
# arguments in `...` (cores, save_psis, ...) go to loo::loo().
loo.diallel_fit <- function(x, ..., r_eff = NULL) {
  need_loo()
  arr <- loglik_array(x)
  if (is.null(r_eff)) r_eff <- loo::relative_eff(exp(arr))
  loo::loo(arr, r_eff = r_eff, ...)
}

waic.diallel_fit <- function(x, ...) {
  need_loo()
  check_dots("waic", ...)
  arr <- loglik_array(x)
  loo::waic(matrix(arr, prod(dim(arr)[1:2]), dim(arr)[3]))
}

# What makes two fits fits of the same data: the responses, the crosses, the sexes and the
# censoring.
data_signature <- function(fit) {
  list(y = fit$y, mother = fit$strains[fit$j], father = fit$strains[fit$k], z = fit$z,
       censored = fit$censored, lower = fit$censor_lower, upper = fit$censor_upper,
       env = if (is.null(fit$layout$env)) NULL else fit$layout$env$levels)
}

compare_models <- function(..., loo = requireNamespace("loo", quietly = TRUE)) {
  fits <- list(...)
  if (!length(fits)) stop("compare_models() needs at least one fit", call. = FALSE)
  check_flag(loo, "loo")
  if (loo) need_loo()
  labels <- names(fits)
  exprs <- vapply(as.list(substitute(list(...)))[-1], function(e)
    paste(deparse(e, width.cutoff = 500L), collapse = " "), "")
  if (is.null(labels)) labels <- exprs
  labels[!nzchar(labels)] <- exprs[!nzchar(labels)]
  if (anyDuplicated(labels)) labels <- make.unique(labels)
  for (i in seq_along(fits)) {
    if (!inherits(fits[[i]], "diallel_fit"))
      stop(sprintf("`%s` is not a diallel fit (made by diallel())", labels[i]), call. = FALSE)
    needs_draws(fits[[i]], "compare_models()")
  }
  ref <- data_signature(fits[[1]])
  for (i in seq_along(fits)[-1]) {
    if (!identical(data_signature(fits[[i]]), ref))
      stop(sprintf(paste0("`%s` and `%s` are fits of different data (responses, crosses, sexes ",
                          "or censoring differ): models are compared on the same data only"),
                   labels[1], labels[i]), call. = FALSE)
  }
  ics <- t(vapply(fits, dic, numeric(4)))
  tab <- data.frame(model = labels, DIC = ics[, "DIC"], pD = ics[, "pD"],
                    row.names = NULL, stringsAsFactors = FALSE)
  if (loo) {
    bad_limit <- 0.7
    loos <- lapply(fits, function(f) withCallingHandlers(
      loo.diallel_fit(f),
      warning = function(w) if (grepl("Pareto k", conditionMessage(w)))
        invokeRestart("muffleWarning")))
    est <- t(vapply(loos, function(l) l$estimates[c("elpd_loo", "p_loo", "looic"), ],
                    numeric(6)))
    tab$elpd_loo <- est[, 1]
    tab$se_elpd_loo <- est[, 4]
    tab$p_loo <- est[, 2]
    tab$looic <- est[, 3]
    tab$k_high <- vapply(loos, function(l) sum(loo::pareto_k_values(l) > bad_limit), 0)
    best <- which.max(tab$elpd_loo)
    # The difference to the best model and its standard error from the pointwise differences.
    pw <- lapply(loos, function(l) l$pointwise[, "elpd_loo"])
    tab$elpd_diff <- vapply(pw, function(v) sum(v - pw[[best]]), 0)
    tab$se_diff <- vapply(pw, function(v) sqrt(length(v)) * stats::sd(v - pw[[best]]), 0)
    high <- tab$k_high > 0
    if (any(high))
      warning(sprintf(paste0("Pareto k above %g for %s: their LOO estimates are unreliable ",
                             "there (see loo::pareto_k_table())"), bad_limit,
                      paste(sprintf("%d response%s of `%s`", tab$k_high[high],
                                    ifelse(tab$k_high[high] > 1, "s", ""), tab$model[high]),
                            collapse = ", ")), call. = FALSE)
    tab <- tab[order(-tab$elpd_loo), , drop = FALSE]
  } else {
    tab <- tab[order(tab$DIC), , drop = FALSE]
  }
  rownames(tab) <- NULL
  class(tab) <- c("diallel_comparison", "data.frame")
  tab
}

print.diallel_comparison <- function(x, digits = 1, ...) {
  check_dots("print", ...)
  cat(if ("elpd_loo" %in% names(x)) "Models ordered by LOO expected log predictive density (best first)\n"
      else "Models ordered by DIC (best first)\n")
  shown <- as.data.frame(x)
  num <- vapply(shown, is.numeric, logical(1)) & names(shown) != "k_high"
  shown[num] <- lapply(shown[num], function(v) format(round(v, digits), nsmall = digits))
  print(shown, row.names = FALSE, quote = FALSE)
  invisible(x)
}
