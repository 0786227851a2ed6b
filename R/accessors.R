# Accessors of a fitted diallel in the conventions of R's modelling packages: stats' generics
# (vcov, confint, sigma, logLik, model.matrix, simulate), nlme's fixef/ranef/VarCorr as lme4
# and brms re-export them, rstantools' posterior_* and log_lik as rstanarm and brms use them,
# coda's as.mcmc and bayesplot's pp_check.

needs_draws <- function(object, what) {
  if (object$method != "mcmc")
    stop(sprintf("%s needs posterior draws (method = \"mcmc\")", what), call. = FALSE)
}

parameter_columns <- function(object, pars, arg = "pars") {
  known <- colnames(object$draws[[1]])
  if (is.null(pars)) return(known)
  if (!is.character(pars) || !length(pars) || anyNA(pars) || !all(pars %in% known))
    stop(sprintf("`%s` must name parameters of the fit, such as %s", arg,
                 paste0('"', utils::head(known, 3), '"', collapse = ", ")), call. = FALSE)
  pars
}

# Noise variance of each row of a draw matrix M (its last column is the noise parameter).
noise_variance_draws <- function(object, M = as.matrix(object)) noise_variance(object, M[, ncol(M)])

infinite_noise_note <- function(object) {
  if (object$noise == "student" && object$df <= 2)
    warning(sprintf(paste0("Student-t noise with %g df has no finite variance: the noise ",
                           "standard deviation is infinite (its scale is the ",
                           "\"scale2(residual)\" parameter)"), object$df), call. = FALSE)
}

vcov.diallel_fit <- function(object, ...) {
  check_dots("vcov", ...)
  needs_draws(object, "vcov()")
  stats::cov(coef_draws(object))
}

# Equal-tailed posterior intervals of the named parameters.
quantile_table <- function(object, pars, probs) {
  M <- as.matrix(object)[, pars, drop = FALSE]
  q <- t(apply(M, 2, stats::quantile, probs = probs, names = FALSE))
  if (length(pars) == 1) q <- matrix(q, 1)
  dimnames(q) <- list(pars, NULL)
  q
}

confint.diallel_fit <- function(object, parm, level = 0.95, ...) {
  check_dots("confint", ...)
  needs_draws(object, "confint()")
  check_level(level)
  pars <- if (missing(parm)) object$layout$coef_names else parameter_columns(object, parm, "parm")
  probs <- c((1 - level) / 2, (1 + level) / 2)
  q <- quantile_table(object, pars, probs)
  colnames(q) <- paste(format(100 * probs, trim = TRUE, scientific = FALSE, digits = 3), "%")
  q
}

posterior_interval.diallel_fit <- function(object, prob = 0.9, pars = NULL, ...) {
  check_dots("posterior_interval", ...)
  needs_draws(object, "posterior_interval()")
  check_level(prob, "prob")
  probs <- c((1 - prob) / 2, (1 + prob) / 2)
  q <- quantile_table(object, parameter_columns(object, pars), probs)
  colnames(q) <- paste0(format(100 * probs, trim = TRUE, scientific = FALSE, digits = 3), "%")
  q
}

sigma.diallel_fit <- function(object, ...) {
  check_dots("sigma", ...)
  infinite_noise_note(object)
  mean(sqrt(noise_variance_draws(object)))
}

logLik.diallel_fit <- function(object, ...) {
  check_dots("logLik", ...)
  M <- as.matrix(object)
  at <- if (object$method == "mcmc") matrix(colMeans(M), 1) else M[1, , drop = FALSE]
  structure(observed_loglik(object, at), df = ncol(M),
            nobs = length(object$y) - length(object$missing), class = "logLik")
}

as.data.frame.diallel_fit <- function(x, row.names = NULL, optional = FALSE, ...) {
  check_dots("as.data.frame", ...)
  as.data.frame(as.matrix(x), row.names = row.names, optional = TRUE)
}

as.mcmc.diallel_fit <- function(x, combine_chains = FALSE, ...) {
  check_dots("as.mcmc", ...)
  check_flag(combine_chains, "combine_chains")
  if (combine_chains) {
    needs_draws(x, "as.mcmc()")
    return(coda::mcmc(as.matrix(x)))
  }
  as.mcmc.list(x)
}

model.matrix.diallel_fit <- function(object, ...) {
  check_dots("model.matrix", ...)
  original_design(object)
}

fixef.diallel_fit <- function(object, ...) {
  check_dots("fixef", ...)
  coef(object, class = "fixed")
}

ranef.diallel_fit <- function(object, ...) {
  check_dots("ranef", ...)
  est <- coef(object)
  lay <- object$layout
  out <- lapply(lay$groups, function(g) {
    e <- est[which(lay$group_of == g)]
    names(e) <- effect_label(names(e))
    e
  })
  names(out) <- lay$groups
  out
}

VarCorr.diallel_fit <- function(x, sigma = 1, ...) {
  check_dots("VarCorr", ...)
  if (!missing(sigma)) stop("VarCorr() of a diallel fit does not use `sigma`", call. = FALSE)
  p <- length(x$layout$coef_names)
  M <- as.matrix(x)
  V <- cbind(M[, p + seq_along(x$layout$groups), drop = FALSE], noise_variance_draws(x, M))
  data.frame(variance = colMeans(V), sd = colMeans(sqrt(V)),
             row.names = c(x$layout$groups, "residual"))
}

# Design of the crosses asked for: the observed rows (unknown sex at its posterior mean) or
# the rows of `newdata`, with what is known of each row's sex for a predictive draw.
prediction_design <- function(object, newdata) {
  lay <- object$layout
  if (is.null(newdata)) {
    X <- original_design(object, design_sparse)
    off <- fit_offset(object)
    out <- data.frame(mother = object$strains[object$j], father = object$strains[object$k])
    j <- object$j; k <- object$k; cov <- object$cov; vars <- object$term_weights
    open <- object$unknown
    prob <- if (length(open) && !is.null(object$sex_prob)) object$sex_prob
            else rep(object$sex_prior, length(open))
  } else {
    if (!is.data.frame(newdata)) stop("`newdata` must be a data frame", call. = FALSE)
    check_column_names(newdata, "newdata")
    mo <- data_column(newdata, object$mother, "mother")
    fa <- data_column(newdata, object$father, "father")
    j <- strain_index(mo, object$strains, "mother", lay$strain_codes)
    k <- strain_index(fa, object$strains, "father", lay$strain_codes)
    if (anyNA(j) || anyNA(k))
      stop("`newdata` must name a mother and a father in every row", call. = FALSE)
    z <- numeric(nrow(newdata))
    if (lay$has_sex && object$sex %in% names(newdata)) {
      code <- match(as.character(newdata[[object$sex]]), object$sex_levels) - 1L
      bad <- !is.na(newdata[[object$sex]]) & is.na(code)
      if (any(bad))
        stop(sprintf("the `sex` column of `newdata` must hold %s or NA (for the midpoint)",
                     paste0('"', object$sex_levels, '"', collapse = " or ")), call. = FALSE)
      z <- ifelse(is.na(code), 0, code - 0.5)
    }
    cov <- NULL
    off <- 0
    if (length(lay$cov_names) || !is.null(object$offset)) {
      tt <- stats::delete.response(object$terms)
      check_formula_columns(tt, newdata, "newdata")
      mf <- stats::model.frame(tt, newdata, xlev = object$xlevels, na.action = stats::na.pass)
      mm <- stats::model.matrix(tt, mf, contrasts.arg = object$contrasts)
      cov <- mm[, lay$cov_names, drop = FALSE]
      if (!is.null(object$offset)) off <- as.numeric(stats::model.offset(mf))
    }
    vars <- newdata_weights(lay, newdata)
    X <- design_sparse(lay, j, k, z, cov, vars)
    out <- data.frame(mother = object$strains[j], father = object$strains[k])
    if (lay$has_sex) out$sex <- ifelse(z == 0, NA, object$sex_levels[(z > 0) + 1L])
    if (!is.null(lay$env)) out[[lay$env$name]] <- lay$env$levels[attr(vars, "env_code")]
    open <- if (lay$has_sex) which(z == 0) else integer(0)
    prob <- rep(object$sex_prior, length(open))
  }
  list(X = X, off = off, out = out, j = j, k = k, cov = cov, vars = vars, open = open,
       prob = prob)
}

check_newdata_arg <- function(newdata) {
  if (!is.null(newdata) && !is.data.frame(newdata))
    stop("`newdata` must be a data frame", call. = FALSE)
  newdata
}

# Rows of the stacked draws used for predictive draws: all, or `draws` of them at random.
draw_rows <- function(S, draws) {
  if (is.null(draws)) return(seq_len(S))
  draws <- check_count(draws, "draws", 1)
  if (draws > S) stop(sprintf("`draws` must be at most %d, the number of posterior draws", S),
                      call. = FALSE)
  sort(sample.int(S, draws))
}

# Expected responses (rows: draws, columns: the design's rows) for the draws M.
expected_draws <- function(object, design, M) {
  p <- length(object$layout$coef_names)
  E <- t(as.matrix(design$X %*% t(M[, seq_len(p), drop = FALSE]))) +
    matrix(design$off, nrow(M), nrow(design$X), byrow = TRUE)
  dimnames(E) <- NULL
  E
}

# New responses, one per draw of M and row of the design: a row of unknown sex takes its sex at
# random (the posterior probability for an observed row, the prior one for a row of `newdata`
# without sex), then noise from the fit's noise model.
predictive_draws <- function(object, design, M) {
  E <- expected_draws(object, design, M)
  S <- nrow(E); n <- ncol(E)
  o <- design$open
  if (length(o)) {
    D <- sex_half_difference(object$layout, design$j[o], design$k[o],
                             if (is.null(design$cov)) NULL else design$cov[o, , drop = FALSE],
                             weight_rows(if (is.null(design$vars)) list() else design$vars, o))
    p <- length(object$layout$coef_names)
    d <- M[, seq_len(p), drop = FALSE] %*% t(D)
    z0 <- design$X[o, "sex"]
    second <- matrix(stats::runif(S * length(o)) < rep(design$prob, each = S), S)
    E[, o] <- E[, o] + d * (ifelse(second, 0.5, -0.5) - rep(z0, each = S)) * 2
  }
  s <- sqrt(M[, ncol(M)])
  noise <- if (object$noise == "student") matrix(stats::rt(S * n, object$df), S)
           else matrix(stats::rnorm(S * n), S)
  E + noise * s
}

posterior_epred.diallel_fit <- function(object, newdata = NULL, draws = NULL, ...) {
  check_dots("posterior_epred", ...)
  needs_draws(object, "posterior_epred()")
  design <- prediction_design(object, check_newdata_arg(newdata))
  M <- as.matrix(object)
  expected_draws(object, design, M[draw_rows(nrow(M), draws), , drop = FALSE])
}

posterior_predict.diallel_fit <- function(object, newdata = NULL, draws = NULL, seed = NULL,
                                          ...) {
  check_dots("posterior_predict", ...)
  needs_draws(object, "posterior_predict()")
  if (!is.null(seed)) {
    check_seed(seed)
    set.seed(seed)
  }
  design <- prediction_design(object, check_newdata_arg(newdata))
  M <- as.matrix(object)
  predictive_draws(object, design, M[draw_rows(nrow(M), draws), , drop = FALSE])
}

check_seed <- function(seed) {
  if (!is.numeric(seed) || length(seed) != 1 || !is.finite(seed) || seed != round(seed) ||
      abs(seed) > .Machine$integer.max)
    stop("`seed` must be NULL or one whole number", call. = FALSE)
}

# Posterior predictive responses of the observed rows: each simulation from one posterior draw
# taken at random, the random-number state handled as stats::simulate() does.
simulate.diallel_fit <- function(object, nsim = 1, seed = NULL, ...) {
  check_dots("simulate", ...)
  needs_draws(object, "simulate()")
  nsim <- check_count(nsim, "nsim", 1)
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    rng_state <- get(".Random.seed", envir = globalenv())
  } else {
    check_seed(seed)
    old <- get(".Random.seed", envir = globalenv())
    set.seed(seed)
    rng_state <- structure(seed, kind = as.list(RNGkind()))
    on.exit(assign(".Random.seed", old, envir = globalenv()))
  }
  M <- as.matrix(object)
  rows <- sample.int(nrow(M), nsim, replace = nsim > nrow(M))
  Y <- predictive_draws(object, prediction_design(object, NULL), M[rows, , drop = FALSE])
  out <- as.data.frame(t(Y))
  names(out) <- paste0("sim_", seq_len(nsim))
  attr(out, "seed") <- rng_state
  out
}

# Pointwise observed-data log-likelihood: rows the draws (chains stacked), columns the
# responses that enter the likelihood (missing ones left out), named by their row in the data.
log_lik.diallel_fit <- function(object, ...) {
  check_dots("log_lik", ...)
  needs_draws(object, "log_lik()")
  t(pointwise_loglik(object, as.matrix(object)))
}

pp_check.diallel_fit <- function(object, type = "dens_overlay", ndraws = 50, ...) {
  if (!requireNamespace("bayesplot", quietly = TRUE))
    stop("pp_check() needs the bayesplot package", call. = FALSE)
  needs_draws(object, "pp_check()")
  if (!is.character(type) || length(type) != 1)
    stop("`type` must name one bayesplot ppc_ function, such as \"dens_overlay\"",
         call. = FALSE)
  fun <- paste0("ppc_", type)
  if (!exists(fun, envir = asNamespace("bayesplot"), inherits = FALSE))
    stop(sprintf("bayesplot has no function %s()", fun), call. = FALSE)
  observed <- setdiff(seq_along(object$y), c(object$missing, object$censored))
  yrep <- posterior_predict(object, draws = min(check_count(ndraws, "ndraws", 1),
                                                nrow(as.matrix(object))))
  get(fun, envir = asNamespace("bayesplot"))(object$y[observed], yrep[, observed, drop = FALSE],
                                             ...)
}

# `y ~ .` in diallel(): the dot stands for the columns of `data` the model does not already
# use (the response, mother, father, sex and a censoring column by name), so that they do not
# enter a second time as covariates.
expand_formula_dot <- function(formula, data, used) {
  if (!inherits(formula, "formula") || length(formula) != 3 || !is.data.frame(data) ||
      !"." %in% all.vars(formula[[3]]))
    return(formula)
  used <- c(unlist(Filter(is.character, as.list(used))), bar_variables(formula[[3]]))
  rest <- data[setdiff(names(data), used)]
  out <- stats::formula(stats::terms(formula, data = rest))
  environment(out) <- environment(formula)
  out
}

# The variables of the random terms `(... | g)` of a formula's right-hand side.
bar_variables <- function(e) {
  if (!is.call(e)) return(character(0))
  if (identical(e[[1]], as.name("|"))) return(all.vars(e))
  unique(unlist(lapply(as.list(e)[-1], bar_variables)))
}
