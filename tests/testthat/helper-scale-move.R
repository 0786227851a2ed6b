# Joint-distribution (Geweke) chains of the two samplers with the scale move on.
#
# A small model with an intercept and a sex code of fixed prior variance and two sampled classes
# (three covariate effects; two sex-by-strain effects). Parameters and data are drawn from the
# prior; then one sampler iteration (one call of the entry with one-row chains) alternates with
# a redraw of the observed responses given the whole state. When every stage, the scale move
# included, leaves the posterior invariant, the chain's states are draws from the prior.

scale_geweke_model <- function(n = 16, tnoise = NULL, missing = c(2L, 7L, 11L), unknown = NULL,
                               seed = 1) {
  set.seed(seed)
  strain <- rep(1:2, length.out = n)
  z <- rep(c(-0.5, 0.5), each = 2, length.out = n)
  X <- cbind(1, z, rnorm(n), rnorm(n), rnorm(n), z * (strain == 1), z * (strain == 2))
  X <- X[, -5]
  list(n = n, p = ncol(X), X = X, strain = strain, tnoise = tnoise, missing = missing,
       unknown = unknown, sex_prior = 0.3, group = c(0L, 0L, 1L, 1L, 2L, 2L),
       prior_var = c(4, 1), dftau = c(6, 7), mtau = c(5, 3), sdfSigma = 8, smSigma = 6)
}

# The design row of observation i under sex code g (0 or 1).
scale_geweke_row <- function(model, i, g) {
  x <- model$X[i, ]
  zz <- g - 0.5
  x[c(2, 5, 6)] <- c(zz, zz * (model$strain[i] == 1), zz * (model$strain[i] == 2))
  x
}

scale_geweke_prior <- function(model) {
  n <- model$n
  tau <- model$mtau / rgamma(2, model$dftau)
  beta <- c(rnorm(2, 0, sqrt(model$prior_var)), rnorm(4, 0, sqrt(tau[model$group[3:6]])))
  sigma2 <- (model$smSigma / 2) / rgamma(1, model$sdfSigma / 2)
  w <- if (is.null(model$tnoise)) rep(1, n) else
    rgamma(n, model$tnoise / 2, rate = model$tnoise / 2)
  X <- model$X
  g <- NULL
  if (!is.null(model$unknown)) {
    g <- rbinom(length(model$unknown), 1, model$sex_prior)
    for (k in seq_along(g)) X[model$unknown[k] + 1, ] <- scale_geweke_row(model, model$unknown[k] + 1, g[k])
  }
  y <- drop(X %*% beta) + rnorm(n) * sqrt(sigma2 / w)
  list(beta = beta, tau = tau, sigma2 = sigma2, w = w, g = g, X = X, y = y)
}

# Test functions: coefficients and their squares, the variances and their logs, log weights, the
# redrawn responses and their squares, the sex codes.
scale_geweke_functions <- function(model, st) {
  out <- c(st$beta, st$beta^2, st$tau, log(st$tau), log(st$sigma2))
  if (!is.null(model$tnoise)) out <- c(out, log(st$w[c(1, 3, model$missing + 1)]))
  ym <- st$y[model$missing + 1]
  out <- c(out, ym, ym^2)
  if (!is.null(model$unknown)) out <- c(out, st$g)
  out
}

# The dense sampler's 57 arguments holding the state st.
scale_geweke_dense_args <- function(model, st) {
  w <- st$w
  weighted <- !is.null(model$tnoise)
  u <- length(model$unknown)
  p <- model$p
  G <- if (u > 0) t(vapply(model$unknown + 1, function(i)
    (scale_geweke_row(model, i, 1) - scale_geweke_row(model, i, 0)) / 2, numeric(p)))
  XtX <- crossprod(st$X, w * st$X)
  DpBeta <- cbind(diag(2)[c(1, 2, rep(NA, 4)), ], as.integer(model$group == 1),
                  as.integer(model$group == 2))
  DpBeta[is.na(DpBeta)] <- 0
  storage.mode(DpBeta) <- "integer"
  list(2L, st$X + 0, st$y + 0, XtX, drop(crossprod(st$X, w * st$y)), sum(w * st$y^2),
       st$beta + 0, st$tau + 0, st$sigma2 + 0, numeric(1), matrix(0, 1, p + 3), numeric(1),
       XtX + 0, matrix(0, p, p), matrix(0, p, p), DpBeta, model$prior_var + 0,
       model$dftau + 0, model$mtau + 0, model$smSigma + 0, model$sdfSigma + 0, numeric(p),
       0L, 0L, NULL, c(0, 1), integer(3), integer(3), integer(1), integer(1),
       if (weighted) w + 0, numeric(model$n), if (weighted) model$tnoise + 0, NULL, NULL,
       NULL, 0L, NULL, NULL, 0L, 0L, NULL,
       if (u > 0) model$unknown + 0L, G, if (u > 0) as.integer(st$g),
       if (u > 0) model$sex_prior + 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
       model$missing + 0L, NULL, NULL, NULL)
}

# The structured sampler's 24 arguments holding the state st; the sex replay's directions as
# their nonzero values.
scale_geweke_sparse_args <- function(model, st, move) {
  weighted <- !is.null(model$tnoise)
  u <- length(model$unknown)
  sex <- NULL
  if (u > 0) {
    G <- t(vapply(model$unknown + 1, function(i)
      (scale_geweke_row(model, i, 1) - scale_geweke_row(model, i, 0)) / 2, numeric(model$p)))
    sex <- list(model$unknown + 0L, Corvane:::design_columns(G), as.numeric(st$g),
                model$sex_prior + 0, NULL)
  }
  list(st$X + 0, st$y + 0, model$group, c(model$prior_var, 1, 1, 1, 1), model$dftau + 0,
       model$mtau + 0, model$smSigma + 0, model$sdfSigma + 0, st$beta + 0, st$tau + 0,
       st$sigma2 + 0, numeric(1), matrix(0, 1, model$p + 3), numeric(1), 0L,
       model$missing + 0L, NULL, NULL, NULL, if (weighted) st$w + 0,
       if (weighted) model$tnoise + 0, NULL, move, sex)
}

# `sweeps` successive-conditional sweeps with the move on (sScaleMove = move) through the dense
# entry ("dense") or the structured sampler ("sparse"); a matrix of test functions per sweep.
scale_geweke_chain <- function(model, sweeps, sampler, move = 1L) {
  st <- scale_geweke_prior(model)
  observed <- setdiff(seq_len(model$n), model$missing + 1)
  weighted <- !is.null(model$tnoise)
  out <- matrix(NA_real_, sweeps, length(scale_geweke_functions(model, st)))
  if (sampler == "dense") {
    a <- scale_geweke_dense_args(model, st)
    for (k in seq_len(sweeps)) {
      .Call("RunDiallelDense", a, move, PACKAGE = "Corvane")
      stopifnot(a[[9]][1] > 0)
      w <- if (weighted) a[[31]] else rep(1, model$n)
      state <- list(beta = a[[7]], tau = a[[8]], sigma2 = a[[9]][1], w = w, g = a[[45]],
                    y = a[[3]])
      out[k, ] <- scale_geweke_functions(model, state)
      X <- a[[2]]
      y <- a[[3]] + 0
      y[observed] <- drop(X %*% a[[7]])[observed] +
        rnorm(length(observed)) * sqrt(a[[9]][1] / w[observed])
      a[[3]] <- y
      a[[5]] <- drop(crossprod(X, w * y))
      a[[6]] <- sum(w * y^2)
    }
  } else {
    a <- scale_geweke_sparse_args(model, st, move)
    for (k in seq_len(sweeps)) {
      do.call(.Call, c(list("RunDiallelSparse"), a, list(PACKAGE = "Corvane")))
      stopifnot(a[[11]][1] > 0)
      w <- if (weighted) a[[20]] else rep(1, model$n)
      g <- if (!is.null(model$unknown)) a[[24]][[3]]
      state <- list(beta = a[[9]], tau = a[[10]], sigma2 = a[[11]][1], w = w, g = g, y = a[[2]])
      out[k, ] <- scale_geweke_functions(model, state)
      # The sampler keeps sX as given (the rows of the codes it started from): the rows of the
      # current codes are formed here.
      X <- a[[1]]
      for (q in seq_along(g))
        X[model$unknown[q] + 1, ] <- scale_geweke_row(model, model$unknown[q] + 1, g[q])
      y <- a[[2]] + 0
      y[observed] <- drop(X %*% a[[9]])[observed] +
        rnorm(length(observed)) * sqrt(a[[11]][1] / w[observed])
      a[[2]] <- y
    }
  }
  out
}

# z scores of the chain's means against independent prior draws, and the standard errors of the
# two variances' chain means over the variances' prior means.
scale_geweke_z <- function(model, sweeps, sampler, move = 1L, prior_draws = 40000) {
  chain <- scale_geweke_chain(model, sweeps, sampler, move)
  prior <- t(vapply(seq_len(prior_draws), function(i)
    scale_geweke_functions(model, scale_geweke_prior(model)), numeric(ncol(chain))))
  ess <- pmax(coda::effectiveSize(coda::mcmc(chain)), 1)
  se <- sqrt(apply(chain, 2, var) / ess + apply(prior, 2, var) / prior_draws)
  tau_cols <- 2 * model$p + 1:2
  list(z = (colMeans(chain) - colMeans(prior)) / se,
       tau_se = se[tau_cols] / colMeans(prior)[tau_cols])
}
