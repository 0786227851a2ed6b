# Point estimates of a diallel fit without sampling.
#
# method = "mode": mean-field variational Bayes (coordinate ascent; Bishop 2006, ch. 10; Ormerod
# and Wand 2010). The posterior is approximated by a product of a normal distribution of the
# coefficients and independent inverse-gamma distributions of the group variances and the noise
# variance (under Student-t noise also gamma distributions of the observation weights), each
# updated in turn given the others' expectations until they settle. The estimates are the means
# of that approximation: the coefficients' normal mean, and (scale / (shape - 1)) of each
# variance. Unlike the joint mode, a variance's update takes the spread of its coefficients into
# account (the trace of their covariance beside their sum of squares), so a small variance does
# not collapse to zero.
#
# method = "joint": the joint posterior mode of coefficients and variances by the sampler's
# fixed-point iteration. In a hierarchical model it is pulled to zero variance (each class's
# effects shrink to zero, then its variance to the floor its prior allows), so it warns when a
# class's variance sits there.

# One coordinate-ascent run on the standardised scale.
run_variational <- function(setup, iter, tolerance) {
  X <- fit_design(setup)
  y <- setup$ysfit
  n <- nrow(X); p <- ncol(X); L <- setup$L
  member <- match(setup$layout$group_of, setup$layout$groups)
  size <- tabulate(member, setup$ntau)
  prior_fixed <- 1 / setup$sTauFixed
  student <- setup$noise == "student"
  nu <- if (student) setup$df else NULL
  shape_tau <- 0.5 * size + setup$dftau
  shape_sigma <- 0.5 * (setup$sdfSigma + n)
  w <- rep(1, n)
  # the expected precisions enter as their inverses: inv_tau = 1 / E[1 / tau]
  inv_tau <- rep(1, setup$ntau)
  inv_sigma2 <- start_point(setup)$sigma2
  beta <- numeric(p)
  converged <- FALSE
  change <- NA_real_
  done <- 0L
  while (done < iter && !converged) {
    done <- done + 1L
    XtW <- t(X * w)
    A <- XtW %*% X / inv_sigma2 + diag(c(prior_fixed, 1 / inv_tau[member[-seq_len(L)]]), p)
    V <- chol2inv(chol(A))
    b <- drop(V %*% (XtW %*% y)) / inv_sigma2
    dV <- diag(V)
    S <- vapply(seq_len(setup$ntau), function(g) {
      cols <- which(member == g)
      sum(b[cols]^2) + sum(dV[cols])
    }, numeric(1))
    scale_tau <- 0.5 * S + setup$mtau
    r <- drop(y - X %*% b)
    spread <- rowSums((X %*% V) * X)
    if (student) w <- (nu + 1) / (nu + (r^2 + spread) / inv_sigma2)
    scale_sigma <- 0.5 * (sum(w * (r^2 + spread)) + setup$smSigma)
    tau_new <- scale_tau / shape_tau
    sigma2_new <- scale_sigma / shape_sigma
    change <- sum(abs(b - beta)) + sum(abs(log(tau_new / inv_tau))) +
      abs(log(sigma2_new / inv_sigma2))
    if (!is.finite(change))
      stop(sprintf("the variational iteration failed at iteration %d", done), call. = FALSE)
    beta <- b; inv_tau <- tau_new; inv_sigma2 <- sigma2_new
    converged <- change < tolerance
  }
  if (!converged)
    warning(sprintf("the variational iteration did not settle within %d iterations", iter),
            call. = FALSE)
  # Means of the inverse-gamma factors; where the shape is at most 1 the mean is infinite and
  # the factor's median stands in for it, so that the estimate stays a number.
  ig_mean <- function(scale, shape)
    ifelse(shape > 1, scale / pmax(shape - 1, .Machine$double.eps),
           scale / stats::qgamma(0.5, shape))
  tau <- ig_mean(scale_tau, shape_tau)
  if (any(shape_tau <= 1))
    warning(sprintf(paste0("the approximate posterior mean of the variance of %s is infinite ",
                           "(too few effects for its prior's degrees of freedom); its median ",
                           "is reported instead"),
                    paste0('"', setup$layout$groups[shape_tau <= 1], '"', collapse = ", ")),
            call. = FALSE)
  list(draws = matrix(c(beta, tau, ig_mean(scale_sigma, shape_sigma)), 1), loglik = NA_real_,
       ymiss = NULL, sex_prob = NULL, weights = if (student) w else NULL,
       iterations = done, converged = converged, change = change)
}

# The classes whose variance the joint mode left at the floor of its prior: their effects add
# less to the variance's update than the prior does (half their sum of squares below the prior
# scale).
collapsed_classes <- function(setup, run) {
  est <- run$draws[1, ]
  beta <- est[seq_len(setup$p)]
  member <- match(setup$layout$group_of, setup$layout$groups)
  S <- vapply(seq_len(setup$ntau), function(g) sum(beta[which(member == g)]^2), numeric(1))
  setup$layout$groups[0.5 * S < setup$mtau]
}

warn_collapse <- function(setup, run) {
  gone <- collapsed_classes(setup, run)
  if (length(gone))
    warning(sprintf(paste0("the joint posterior mode puts the variance of %s at the floor of ",
                           "its prior (the effects shrunk towards zero): the joint mode of a ",
                           "hierarchical model understates small variances; use ",
                           "method = \"mode\" (variational) or \"mcmc\""),
                    paste0('"', gone, '"', collapse = ", ")), call. = FALSE)
}
