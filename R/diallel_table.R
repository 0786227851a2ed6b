# The J x J table of a fit's expected cross means, and the grid of crosses it and the variance
# shares are computed on.

# Every ordered cross of the fit's strains (mother j, father k; selfs j = k included), for each
# sex when sex is modelled, with the covariates at their means (the offset is added by the
# caller). Returns the strain numbers, the
# sex codes and labels, the cross type and the design rows on the original scale, from the
# fit's layout, so that every effect class of the layout is covered. The model's factors:
# `terms = "average"` averages over the environments and leaves the random terms out (their
# population mean); `"one"` puts every cross in the first environment and level of each random
# term (the same for any other), as the variance of one observation needs.
cross_grid <- function(fit, terms = c("average", "one")) {
  terms <- match.arg(terms)
  J <- length(fit$strains)
  cells <- expand.grid(k = seq_len(J), j = seq_len(J))
  lay <- fit$layout
  sexes <- if (isTRUE(lay$has_sex)) c(-0.5, 0.5) else 0
  n_cells <- nrow(cells)
  j <- rep(cells$j, length(sexes))
  k <- rep(cells$k, length(sexes))
  z <- rep(sexes, each = n_cells)
  cov <- NULL
  if (length(lay$cov_names)) {
    means <- colMeans(fit$cov[, lay$cov_names, drop = FALSE])
    cov <- matrix(means, length(j), length(means), byrow = TRUE,
                  dimnames = list(NULL, lay$cov_names))
  }
  vars <- list()
  one <- if (terms == "one") rep(1L, length(j)) else rep(NA_integer_, length(j))
  if (!is.null(lay$env))
    vars[[factor_key(lay$env$name)]] <- factor_weights(one, length(lay$env$levels),
                                                       average = is.na(one))
  for (label in names(lay$random))
    vars[[factor_key(label)]] <- factor_weights(one, length(lay$random[[label]]$levels))
  list(j = j, k = k, z = z,
       sex = if (isTRUE(lay$has_sex)) fit$sex_levels[(z > 0) + 1L] else NULL,
       type = ifelse(j == k, "self", "cross"),
       X = design_sparse(lay, j, k, z, cov, vars))
}

check_level <- function(level, arg = "level") {
  if (!is.numeric(level) || length(level) != 1 || !is.finite(level) || level <= 0 ||
      level >= 1)
    stop(sprintf("`%s` must be one number between 0 and 1", arg), call. = FALSE)
}

check_fit <- function(fit, arg = "fit") {
  if (!inherits(fit, "diallel_fit"))
    stop(sprintf("`%s` must be a fit made by diallel()", arg), call. = FALSE)
}

# Posterior mean, median and central interval of each row of a matrix of draws (columns).
row_summaries <- function(E, level) {
  q <- apply(E, 1, stats::quantile, probs = c(0.5, (1 - level) / 2, (1 + level) / 2),
             names = FALSE)
  q <- matrix(q, nrow = 3)
  data.frame(mean = rowMeans(E), median = q[1, ], lower = q[2, ], upper = q[3, ])
}

diallel_table <- function(fit, level = 0.95) {
  check_fit(fit)
  check_level(level)
  grid <- cross_grid(fit)
  B <- coef_draws(fit)
  # The offset, as the covariates, at its mean over the data.
  E <- as.matrix(grid$X %*% t(B)) + mean(fit_offset(fit))
  strains <- fit$strains
  out <- data.frame(mother = factor(strains[grid$j], levels = strains),
                    father = factor(strains[grid$k], levels = strains))
  has_sex <- !is.null(grid$sex)
  if (has_sex) out$sex <- factor(grid$sex, levels = fit$sex_levels)
  out$type <- grid$type
  out <- cbind(out, row_summaries(E, level))
  if (fit$method != "mcmc") out$median <- out$lower <- out$upper <- NA_real_

  # Observed means of the responses seen (missing and censored ones left out; offspring of
  # unknown sex left out of the per-sex means).
  seen <- setdiff(seq_along(fit$y), c(fit$missing, fit$censored))
  if (has_sex) seen <- seen[!is.na(fit$z[seen])]
  key <- function(j, k, s) paste(j, k, s)
  obs_sex <- if (has_sex) fit$sex_levels[(fit$z[seen] > 0) + 1L] else ""
  obs_key <- key(fit$j[seen], fit$k[seen], obs_sex)
  sums <- tapply(fit$y[seen], obs_key, sum)
  counts <- tapply(fit$y[seen], obs_key, length)
  cell_key <- key(grid$j, grid$k, if (has_sex) grid$sex else "")
  out$n <- as.integer(ifelse(is.na(counts[cell_key]), 0L, counts[cell_key]))
  out$observed <- unname(ifelse(out$n > 0, sums[cell_key] / counts[cell_key], NA_real_))
  rownames(out) <- NULL

  J <- length(strains)
  as_square <- function(v) matrix(v, J, J, byrow = TRUE, dimnames = list(mother = strains,
                                                                          father = strains))
  means <- if (has_sex) {
    stats::setNames(lapply(fit$sex_levels, function(s) as_square(out$mean[out$sex == s])),
                    fit$sex_levels)
  } else as_square(out$mean)
  structure(list(table = out, means = means, level = level, sex_levels = fit$sex_levels,
                 strains = strains, method = fit$method,
                 covariates = fit$layout$cov_names),
            class = "diallel_table")
}

as.data.frame.diallel_table <- function(x, row.names = NULL, optional = FALSE, ...) {
  check_dots("as.data.frame", ...)
  out <- x$table
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

as.matrix.diallel_table <- function(x, what = c("mean", "median", "lower", "upper", "observed",
                                                "n"), sex = NULL, ...) {
  check_dots("as.matrix", ...)
  what <- match.arg(what)
  tab <- x$table
  if (!is.null(x$sex_levels)) {
    if (!is.character(sex) || length(sex) != 1 || !sex %in% x$sex_levels)
      stop(sprintf("`sex` must be one of %s: the table holds one matrix per sex",
                   paste0('"', x$sex_levels, '"', collapse = ", ")), call. = FALSE)
    tab <- tab[tab$sex == sex, ]
  } else if (!is.null(sex)) {
    stop("`sex` is used only when the fit models sex", call. = FALSE)
  }
  J <- length(x$strains)
  matrix(tab[[what]], J, J, byrow = TRUE, dimnames = list(mother = x$strains,
                                                          father = x$strains))
}

print.diallel_table <- function(x, digits = 3, ...) {
  check_dots("print", ...)
  cat("Expected cross means (rows: mother, columns: father; selfs on the diagonal)",
      if (length(x$covariates)) ", covariates at their means", "\n", sep = "")
  show <- function(m) print(round_for_display(m, digits))
  if (is.list(x$means)) {
    for (s in names(x$means)) {
      cat("\nSex ", s, ":\n", sep = "")
      show(x$means[[s]])
    }
  } else show(x$means)
  if (x$method == "mcmc")
    cat(sprintf("\n%g%% intervals and observed means: as.data.frame() of this table\n",
                100 * x$level))
  invisible(x)
}
