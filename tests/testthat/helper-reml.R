# A REML peer for the variance components of a diallel fit: lme4's REML criterion on a model
# whose random terms are given as design matrices (each one coefficient group with one variance),
# as a multiple-membership or signed term needs. lme4 builds its structures from stand-in factors
# with as many levels as each matrix has columns; their design matrices are then replaced.
#   y  the response; X  the fixed design; Z  named list of n x q design matrices
# Returns the REML variances (named as Z, then "residual"), and with `se = TRUE` their standard
# errors from the curvature of the REML log-likelihood in the variances at its maximum.
reml_peer <- function(y, X, Z, se = FALSE) {
  n <- length(y)
  fr <- data.frame(y = y, X = I(X))
  stand_in <- paste0("g", seq_along(Z))
  for (i in seq_along(Z)) fr[[stand_in[i]]] <- factor(rep_len(seq_len(ncol(Z[[i]])), n))
  f <- stats::as.formula(paste("y ~ 0 + X +", paste0("(1 | ", stand_in, ")", collapse = " + ")))
  lf <- lme4::lFormula(f, data = fr, REML = TRUE,
                       control = lme4::lmerControl(check.nobs.vs.nlev = "ignore",
                                                   check.nobs.vs.nRE = "ignore"))
  order <- match(names(lf$reTrms$cnms), stand_in)
  Zt <- lapply(order, function(i) Matrix::Matrix(t(Z[[i]]), sparse = TRUE))
  lf$reTrms$Ztlist <- stats::setNames(Zt, names(lf$reTrms$Ztlist))
  lf$reTrms$Zt <- do.call(rbind, Zt)
  devfun <- do.call(lme4::mkLmerDevfun, lf)
  opt <- lme4::optimizeLmer(devfun)
  m <- lme4::mkMerMod(environment(devfun), opt, lf$reTrms, fr = lf$fr)
  vc <- as.data.frame(lme4::VarCorr(m))
  est <- c(vc$vcov[match(stand_in, vc$grp)], vc$vcov[vc$grp == "Residual"])
  names(est) <- c(names(Z), "residual")
  if (!se) return(est)
  # -2 REML log-likelihood in the variances, with V = sum_g s_g Z_g Z_g' + s_e I
  ZZ <- lapply(Z, tcrossprod)
  dev <- function(v) {
    V <- diag(v[length(v)], n)
    for (i in seq_along(ZZ)) V <- V + v[i] * ZZ[[i]]
    R <- chol(V)
    Vi_X <- backsolve(R, backsolve(R, X, transpose = TRUE))
    XtViX <- crossprod(X, Vi_X)
    b <- solve(XtViX, crossprod(Vi_X, y))
    r <- y - X %*% b
    Vi_r <- backsolve(R, backsolve(R, r, transpose = TRUE))
    2 * sum(log(diag(R))) + as.numeric(determinant(XtViX)$modulus) + sum(r * Vi_r)
  }
  H <- stats::optimHess(est, dev)
  list(estimate = est, se = stats::setNames(sqrt(diag(2 * solve(H))), names(est)))
}
