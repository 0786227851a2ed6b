# The fitted diallel: assembly from the chains and the methods that read it.

# Linear map from the sampler's standardised scale to the response's original scale: every
# coefficient scales by the response sd, the intercept also takes back the centre and the
# centring of the covariates, variances scale by the squared sd.
to_original_scale <- function(M, setup) {
  p <- setup$p
  s <- setup$scale
  # One copy of the draws (scaled whole, then the intercept and variances set): no temporaries
  # of the coefficients' size.
  out <- M * s
  cov_cols <- match(setup$layout$cov_names, setup$layout$coef_names)
  shift <- if (length(cov_cols)) drop(M[, cov_cols, drop = FALSE] %*% setup$cov_means) else 0
  out[, 1] <- setup$centre + s * (M[, 1] - shift)
  var_cols <- p + seq_len(setup$ntau + 1)
  out[, var_cols] <- M[, var_cols, drop = FALSE] * s^2
  out
}

# Under Student-t noise the sampled noise parameter is the squared scale of the t noise, not its
# variance.
parameter_names <- function(layout, noise = "gaussian") {
  c(layout$coef_names, sprintf("var(%s)", layout$groups),
    if (noise == "student") "scale2(residual)" else "var(residual)")
}

assemble_fit <- function(cl, setup, runs, method, iter, warmup, thin, seed) {
  pn <- parameter_names(setup$layout, setup$noise)
  draws <- lapply(runs, function(r) {
    M <- to_original_scale(r$draws, setup)
    colnames(M) <- pn
    M
  })
  nfit <- length(setup$keep_rows)
  loglik <- lapply(runs, function(r) r$loglik - nfit * log(setup$scale))
  imputed <- NULL
  redraw <- sort(c(setup$missing, setup$censored))
  if (!is.null(runs[[1]]$ymiss)) {
    imputed <- lapply(runs, function(r) {
      M <- setup$centre + setup$scale * r$ymiss
      if (!is.null(setup$offset)) M <- sweep(M, 2, setup$offset[redraw], "+")
      colnames(M) <- as.character(redraw)
      M
    })
  }
  sex_prob <- NULL
  if (!is.null(runs[[1]]$sex_prob)) {
    sex_prob <- Reduce(`+`, lapply(runs, `[[`, "sex_prob")) / length(runs)
    names(sex_prob) <- as.character(setup$unknown)
  }
  weights <- NULL
  if (!is.null(runs[[1]]$weights)) {
    weights <- rep(NA_real_, setup$n)
    weights[setup$keep_rows] <- Reduce(`+`, lapply(runs, `[[`, "weights")) / length(runs)
  }
  z <- setup$z
  if (length(setup$unknown)) z[setup$unknown] <- NA
  fit <- list(
    call = cl, method = method, layout = setup$layout, strains = setup$layout$strains,
    draws = draws, loglik = loglik, imputed = imputed, sex_prob = sex_prob, weights = weights,
    y = setup$y, offset = setup$offset, j = setup$j, k = setup$k, z = z, cov = setup$cov,
    term_weights = setup$term_weights, terms = setup$terms, confounded = setup$confounded,
    xlevels = setup$xlevels, contrasts = setup$contrasts,
    mother = setup$mother, father = setup$father, sex = setup$sex,
    sex_levels = setup$sex_levels, missing = setup$missing, censored = setup$censored,
    censor_limits = setup$censor_limits, censor_lower = setup$censor_lower,
    censor_upper = setup$censor_upper, draw = if (isTRUE(setup$sparse)) "sparse" else "dense",
    unknown = setup$unknown,
    sex_prior = setup$sex_prob, noise = setup$noise, df = setup$df, priors = setup$priors,
    dropped = setup$dropped, centre = setup$centre, scale = setup$scale,
    chains = length(runs), iter = iter, warmup = warmup, thin = thin, seed = seed,
    converged = runs[[1]]$converged, change = runs[[1]]$change)
  class(fit) <- "diallel_fit"
  fit
}

nobs.diallel_fit <- function(object, use.fallback = FALSE, ...) {
  check_dots("nobs", ...)
  length(object$y)
}

# Posterior draws of the coefficients, all chains stacked.
coef_draws <- function(object) {
  p <- length(object$layout$coef_names)
  do.call(rbind, lapply(object$draws, function(M) M[, seq_len(p), drop = FALSE]))
}

# Design rows on the original scale (raw covariates). Unknown sex sits at its posterior mean.
# `build`: design_rows() (dense) or design_sparse() (column-compressed, same values), which the
# products with the draws read.
original_design <- function(object, build = design_rows) {
  z <- object$z
  if (length(object$unknown)) {
    z[object$unknown] <- if (!is.null(object$sex_prob)) object$sex_prob - 0.5 else 0
  }
  build(object$layout, object$j, object$k, z, object$cov, object$term_weights)
}

coef.diallel_fit <- function(object, class = NULL, ...) {
  check_dots("coef", ...)
  est <- colMeans(coef_draws(object))
  if (is.null(class)) return(est)
  lay <- object$layout
  ok <- c("fixed", lay$groups)
  if (!is.character(class) || !all(class %in% ok))
    stop(sprintf("`class` must be among %s", paste0('"', ok, '"', collapse = ", ")),
         call. = FALSE)
  keep <- (is.na(lay$group_of) & "fixed" %in% class) | lay$group_of %in% class
  est[keep]
}

# The offset of the formula's offset() terms for each observation (0 without any).
fit_offset <- function(object) if (is.null(object$offset)) 0 else object$offset

fitted.diallel_fit <- function(object, ...) {
  check_dots("fitted", ...)
  as.vector(original_design(object, design_sparse) %*% coef(object)) + fit_offset(object)
}

residuals.diallel_fit <- function(object, ...) {
  check_dots("residuals", ...)
  r <- object$y - fitted(object)
  r[c(object$missing, object$censored)] <- NA
  r
}

# The weights of the model's factors for the rows of `newdata`. The environment: its level, or
# the average over the fit's environments where its column is absent or NA. A random term: its
# level's effect, or none (the term's population mean) where its columns are absent or NA.
newdata_weights <- function(layout, newdata) {
  vars <- list()
  env <- layout$env
  env_code <- NULL
  if (!is.null(env)) {
    env_code <- newdata_factor(env, newdata, sprintf("the environment \"%s\"", env$name))
    vars[[factor_key(env$name)]] <- factor_weights(env_code, length(env$levels),
                                                   average = is.na(env_code))
  }
  for (label in names(layout$random)) {
    fac <- layout$random[[label]]
    code <- newdata_factor(fac, newdata, sprintf("the random term `(1 | %s)`", label))
    vars[[factor_key(label)]] <- factor_weights(code, length(fac$levels))
  }
  attr(vars, "env_code") <- env_code
  vars
}

# Expected response of any cross mother x father (and sex) with credible intervals of the
# expected response ("confidence") or of a new response ("prediction").
predict.diallel_fit <- function(object, newdata, level = 0.95,
                                interval = c("confidence", "prediction"), ...) {
  check_dots("predict", ...)
  asked <- !missing(interval)
  interval <- match.arg(interval)
  design <- prediction_design(object, if (missing(newdata)) NULL else check_newdata_arg(newdata))
  out <- design$out
  B <- coef_draws(object)
  # A row with a missing covariate or offset has no prediction: NA in each column.
  E <- as.matrix(design$X %*% t(B)) + design$off
  out$fit <- rowMeans(E)
  if (object$method == "mcmc") {
    check_level(level)
    if (interval == "prediction") E <- t(predictive_draws(object, design, as.matrix(object)))
    q <- vapply(seq_len(nrow(E)), function(i) if (anyNA(E[i, ])) c(NA_real_, NA_real_) else
      stats::quantile(E[i, ], c((1 - level) / 2, (1 + level) / 2), names = FALSE), numeric(2))
    out$lwr <- q[1, ]
    out$upr <- q[2, ]
  } else if (asked) {
    stop("intervals need posterior draws (method = \"mcmc\")", call. = FALSE)
  }
  out
}

# The draws of every chain, with the noise variance added under Student-t noise (where the last
# column is the squared scale): scale^2 * df / (df - 2), which is finite only for df > 2.
draws_with_noise_variance <- function(object) {
  if (object$noise != "student") return(object$draws)
  lapply(object$draws, function(M) cbind(M, `var(residual)` = noise_variance_draws(object, M)))
}

summary_classes <- function(object, class) {
  ok <- c("fixed", object$layout$groups, "variance")
  if (is.null(class)) return(ok)
  if (!is.character(class) || !length(class) || anyNA(class) || !all(class %in% ok))
    stop(sprintf("`class` must be among %s", paste0('"', ok, '"', collapse = ", ")),
         call. = FALSE)
  class
}

summary.diallel_fit <- function(object, probs = c(0.025, 0.5, 0.975), class = NULL, ...) {
  check_dots("summary", ...)
  if (!is.numeric(probs) || !length(probs) || anyNA(probs) || any(probs < 0 | probs > 1))
    stop("`probs` must hold probabilities", call. = FALSE)
  shown <- summary_classes(object, class)
  # the sums of variances the data estimate, when they cannot tell the parts apart, are
  # summarised as parameters of their own after the others
  sums <- identified_sums(object)
  draws <- draws_with_noise_variance(object)
  chains <- if (is.null(sums)) draws else Map(cbind, draws, sums)
  all_draws <- do.call(rbind, chains)
  lay <- object$layout
  report <- NULL
  if (object$method == "mcmc") {
    qs <- t(apply(all_draws, 2, stats::quantile, probs = probs, names = FALSE))
    if (length(probs) == 1) qs <- t(qs)
    colnames(qs) <- paste0(vapply(100 * probs, format, ""), "%")
    finite <- apply(is.finite(all_draws), 2, all)
    conv <- matrix(NA_real_, ncol(all_draws), 3,
                   dimnames = list(NULL, c("rhat", "ess_bulk", "ess_tail")))
    conv[finite, ] <- convergence_stats(lapply(chains, function(M) M[, finite, drop = FALSE]))
    tab <- cbind(mean = colMeans(all_draws), sd = apply(all_draws, 2, stats::sd), qs, conv)
    own <- conv[seq_len(ncol(object$draws[[1]])), , drop = FALSE]
    rownames(own) <- colnames(object$draws[[1]])
    report <- convergence_report(own)
    warn_convergence(report)
  } else {
    tab <- cbind(estimate = all_draws[1, ])
  }
  rownames(tab) <- colnames(all_draws)
  p <- length(lay$coef_names)
  sections <- list()
  if ("fixed" %in% shown)
    sections[["Fixed effects"]] <- tab[which(is.na(lay$group_of)), , drop = FALSE]
  for (g in intersect(lay$groups, shown)) {
    t_g <- tab[which(lay$group_of == g), , drop = FALSE]
    rownames(t_g) <- effect_label(rownames(t_g))
    sections[[class_title(g, lay)]] <- t_g
  }
  # the variance components: the classes', the noise's and, under Student-t noise, the
  # noise variance beside the squared scale
  nvar <- length(lay$groups) + 1 + (object$noise == "student")
  if ("variance" %in% shown) {
    sections[["Variance components"]] <- tab[p + seq_len(nvar), , drop = FALSE]
    if (!is.null(sums))
      sections[["Sums of variances the data estimate"]] <- tab[-seq_len(p + nvar), , drop = FALSE]
  }
  structure(c(list(sections = sections, convergence = report), fit_facts(object)),
            class = "summary.diallel_fit")
}

# Draws of the sums of variances that the data estimate where they cannot tell the parts apart
# (w var(class) + var(residual) in a fit without replication), one matrix per chain, or NULL.
identified_sums <- function(object) {
  sums <- object$confounded$sums
  if (!length(sums)) return(NULL)
  lapply(object$draws, function(M) {
    S <- sweep(M[, sprintf("var(%s)", sums), drop = FALSE], 2, object$confounded$weights, "*") +
      noise_variance_draws(object, M)
    colnames(S) <- object$confounded$labels
    S
  })
}

# What the header of a printed fit or summary reports.
fit_facts <- function(x) {
  list(call = x$call, method = x$method, n = length(x$y), strains = x$strains,
       chains = x$chains, iter = x$iter, warmup = x$warmup, thin = x$thin, noise = x$noise,
       df = x$df, missing = length(x$missing), censored = length(x$censored),
       unknown = length(x$unknown), converged = x$converged, confounded = x$confounded)
}

fit_header <- function(x) {
  cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("Observations: %d; strains: %d (%s)\n", x$n, length(x$strains),
              paste(x$strains, collapse = ", ")))
  extra <- c(if (x$missing) sprintf("%d missing", x$missing),
             if (x$censored) sprintf("%d censored", x$censored),
             if (x$unknown) sprintf("%d of unknown sex", x$unknown))
  # The point estimates leave missing responses out (they take neither censored responses nor
  # unknown sex); the sampler imputes them.
  if (length(extra))
    cat(if (x$method != "mcmc") "Left out: " else "Imputed responses/sex: ",
        paste(extra, collapse = ", "), "\n", sep = "")
  cat("Noise: ", if (x$noise == "student")
      sprintf(paste0("Student-t, %g df (\"scale2(residual)\" is its squared scale, ",
                     "\"var(residual)\" its variance%s)"), x$df,
              if (x$df > 2) sprintf(", scale^2 * %g", x$df / (x$df - 2)) else
                ", infinite for df <= 2") else "Gaussian",
      "\n", sep = "")
  if (!is.null(x$confounded))
    cat("Not told apart by the data (split by the priors): ",
        paste(c(paste0("var(", x$confounded$classes, ")"),
                if (x$confounded$noise) "var(residual)"), collapse = ", "),
        if (length(x$confounded$sums))
          paste0("; estimated: ", paste(x$confounded$labels, collapse = ", ")), "\n",
        sep = "")
  if (x$method == "mcmc") {
    cat(sprintf("Draws: %d chain%s x %d kept (iter %d, warmup %d, thin %d)\n", x$chains,
                if (x$chains > 1) "s" else "", (x$iter - x$warmup) %/% x$thin, x$iter,
                x$warmup, x$thin))
  } else if (x$method == "joint") {
    cat(sprintf("Posterior mode by fixed-point iteration: %s after %d iterations\n",
                if (isTRUE(x$converged)) "settled" else "not settled", x$iter))
    cat("(the joint mode of coefficients and variances: small variances may sit at zero)\n")
  } else {
    cat(sprintf(paste0("Approximate posterior means by mean-field variational Bayes: %s ",
                       "after %d iterations\n"),
                if (isTRUE(x$converged)) "settled" else "not settled", x$iter))
  }
}

# Estimates rounded to `digits` decimals, or to more where their largest value is below 0.1,
# so that `digits` significant digits of that value show: a response on a small scale does not
# print as zeros.
round_for_display <- function(x, digits) {
  big <- max(abs(x[is.finite(x)]), 0)
  decimals <- if (big > 0) max(digits, digits - 1 - floor(log10(big))) else digits
  round(x, decimals)
}

format_column <- function(x, digits) format(round_for_display(x, digits), digits = digits)

print.summary.diallel_fit <- function(x, digits = 3, ...) {
  check_dots("print", ...)
  fit_header(x)
  if (!is.null(x$convergence)) cat(convergence_line(x$convergence))
  for (nm in names(x$sections)) {
    tab <- x$sections[[nm]]
    if (!nrow(tab)) next
    cat("\n", nm, ":\n", sep = "")
    shown <- as.data.frame(lapply(as.data.frame(tab), format_column, digits = digits),
                           row.names = rownames(tab), optional = TRUE)
    for (ess in intersect(c("ess_bulk", "ess_tail"), colnames(tab)))
      shown[[ess]] <- format(round(tab[, ess]))
    if ("rhat" %in% colnames(tab)) shown$rhat <- format(round(tab[, "rhat"], 3), nsmall = 3)
    print(shown, quote = FALSE)
  }
  invisible(x)
}

print.diallel_fit <- function(x, digits = 3, ...) {
  check_dots("print", ...)
  fit_header(fit_facts(x))
  if (x$method == "mcmc") {
    report <- convergence_report(convergence_stats(x$draws))
    cat(convergence_line(report))
    warn_convergence(report)
  }
  lay <- x$layout
  cat("Effect classes: ", if (length(lay$groups)) paste(lay$groups, collapse = ", ") else
      "none", "\n", sep = "")
  if (length(x$dropped))
    cat("Dropped (not informed by the crosses present): ", paste(x$dropped, collapse = ", "),
        "\n", sep = "")
  est <- colMeans(do.call(rbind, draws_with_noise_variance(x)))
  fixed <- est[which(is.na(lay$group_of))]
  vars <- est[-seq_along(lay$coef_names)]
  cat("\nFixed effects (", switch(x$method, mcmc = "posterior means", joint = "posterior mode",
                                  mode = "approximate posterior means"), "):\n",
      sep = "")
  print(round_for_display(fixed, digits))
  cat("\nVariance components:\n")
  print(round_for_display(vars, digits))
  invisible(x)
}

as.mcmc.list.diallel_fit <- function(x, ...) {
  check_dots("as.mcmc.list", ...)
  if (x$method != "mcmc") stop("a fit by method = \"mode\" has no chains", call. = FALSE)
  coda::mcmc.list(lapply(x$draws, coda::mcmc, start = x$warmup + x$thin, thin = x$thin))
}

as.matrix.diallel_fit <- function(x, ...) {
  check_dots("as.matrix", ...)
  do.call(rbind, x$draws)
}

draws_array <- function(x) {
  if (x$method != "mcmc") stop("a fit by method = \"mode\" has no chains", call. = FALSE)
  d <- x$draws
  arr <- array(unlist(d), dim = c(nrow(d[[1]]), ncol(d[[1]]), length(d)))
  arr <- aperm(arr, c(1, 3, 2))
  dimnames(arr) <- list(NULL, NULL, colnames(d[[1]]))
  posterior::as_draws_array(arr)
}

as_draws.diallel_fit <- function(x, ...) {
  check_dots("as_draws", ...)
  draws_array(x)
}
as_draws_array.diallel_fit <- function(x, ...) {
  check_dots("as_draws_array", ...)
  draws_array(x)
}
as_draws_df.diallel_fit <- function(x, ...) {
  check_dots("as_draws_df", ...)
  posterior::as_draws_df(draws_array(x))
}

# Deviance information criterion from the observed responses.
dic <- function(object, ...) UseMethod("dic")

# Observed-data log-likelihood of each response (rows) under each row of a coefficient/variance
# draw matrix (columns; original scale): missing responses do not enter (their rows are left
# out), censored ones by the probability of their interval, unknown sex by the mixture over the
# two sexes with the prior probability. Rows are named by the response's row in the data.
pointwise_loglik <- function(object, M) {
  p <- length(object$layout$coef_names)
  B <- M[, seq_len(p), drop = FALSE]
  sigma <- sqrt(M[, ncol(M)])
  n <- length(object$y)
  known <- setdiff(seq_len(n), c(object$missing, object$censored))
  z <- object$z
  z[object$unknown] <- 0
  X <- design_sparse(object$layout, object$j, object$k, z, object$cov, object$term_weights)
  dens <- function(r, sig, log = TRUE) {
    if (object$noise == "student") stats::dt(r / sig, object$df, log = TRUE) - log(sig)
    else stats::dnorm(r, 0, sig, log = TRUE)
  }
  cdf <- function(q) if (object$noise == "student") stats::pt(q, object$df) else stats::pnorm(q)
  mu <- as.matrix(X %*% t(B)) + fit_offset(object)
  sig_mat <- matrix(sigma, n, length(sigma), byrow = TRUE)
  ll <- matrix(0, n, nrow(M))
  obs_known <- setdiff(known, object$unknown)
  ll[obs_known, ] <- dens(object$y[obs_known] - mu[obs_known, , drop = FALSE],
                          sig_mat[obs_known, , drop = FALSE])
  u <- intersect(object$unknown, known)
  if (length(u)) {
    D <- sex_half_difference(object$layout, object$j[u], object$k[u],
                             object$cov[u, , drop = FALSE],
                             weight_rows(object$term_weights, u))
    d <- D %*% t(B)
    q <- object$sex_prior
    l1 <- dens(object$y[u] - (mu[u, , drop = FALSE] + d), sig_mat[u, , drop = FALSE])
    l0 <- dens(object$y[u] - (mu[u, , drop = FALSE] - d), sig_mat[u, , drop = FALSE])
    top <- pmax(l1, l0)
    ll[u, ] <- top + log(q * exp(l1 - top) + (1 - q) * exp(l0 - top))
  }
  cz <- object$censored
  if (length(cz)) {
    # each censored response by its own interval (vectors down the rows of the matrices)
    lo <- object$censor_lower
    hi <- object$censor_upper
    m <- mu[cz, , drop = FALSE]
    s <- sig_mat[cz, , drop = FALSE]
    inside <- function(m) cdf((hi - m) / s) - cdf((lo - m) / s)
    pr <- inside(m)
    # A censored response of unknown sex: its interval's probability mixed over the two sexes.
    cu <- which(cz %in% object$unknown)
    if (length(cu)) {
      rows <- cz[cu]
      D <- sex_half_difference(object$layout, object$j[rows], object$k[rows],
                               object$cov[rows, , drop = FALSE],
                               weight_rows(object$term_weights, rows))
      d <- matrix(0, length(cz), nrow(M))
      d[cu, ] <- D %*% t(B)
      q <- object$sex_prior
      pr[cu, ] <- (q * inside(m + d) + (1 - q) * inside(m - d))[cu, , drop = FALSE]
    }
    ll[cz, ] <- log(pmax(pr, .Machine$double.xmin))
  }
  rows <- setdiff(seq_len(n), object$missing)
  ll <- ll[rows, , drop = FALSE]
  rownames(ll) <- as.character(rows)
  ll
}

# The observed-data log-likelihood of each draw: the sum over the responses.
observed_loglik <- function(object, M) colSums(pointwise_loglik(object, M))

dic.diallel_fit <- function(object, ...) {
  check_dots("dic", ...)
  if (object$method != "mcmc") stop("DIC needs posterior draws (method = \"mcmc\")",
                                    call. = FALSE)
  chains <- object$draws  # read only: CCalculateDIC fills only the three means
  lls <- lapply(object$draws, function(M) observed_loglik(object, M))
  p <- length(object$layout$coef_names)
  N <- nrow(chains[[1]])
  mean_beta <- numeric(p)
  mean_sigma <- numeric(1)
  mean_ll <- numeric(1)
  .Call(C_CCalculateDIC, chains, mean_beta, mean_sigma, 1L, as.integer(N), lls, mean_ll, 0L)
  at_mean <- matrix(c(mean_beta, rep(0, ncol(chains[[1]]) - p - 1), mean_sigma), 1)
  d_hat <- -2 * observed_loglik(object, at_mean)
  d_bar <- -2 * mean_ll
  p_d <- d_bar - d_hat
  c(DIC = d_bar + p_d, pD = p_d, Dbar = d_bar, Dhat = d_hat)
}
