# Wrappers around the shims of the Cholesky factor/inverse and the coefficient draw, and small
# fixtures. The routines write into their arguments in place: pass fresh objects only.
chol_inverse <- function(sQ, sOutiChol, sI, sBlockLen = NULL, sBlockStart = NULL)
  .Call("test_CalculateCholAndInverse", sQ, sOutiChol, sI, sBlockLen, sBlockStart,
        PACKAGE = "Corvane")

draw_standard <- function(sQ, sXtY, sSigma, sOutiChol, sI, sBeta)
  .Call("test_DrawABayesRegression", sQ, sXtY, sSigma, sOutiChol, sI, sBeta,
        PACKAGE = "Corvane")

draw_blocked <- function(sXtX, sQ, sXtY, sSigma, sXtResid, sMiniOutiChol, sMiniI, sBeta,
                         sBlockLen, sBlockStart)
  .Call("test_DrawABayesRegressionBlocked", sXtX, sQ, sXtY, sSigma, sXtResid, sMiniOutiChol,
        sMiniI, sBeta, sBlockLen, sBlockStart, PACKAGE = "Corvane")

# A regression model's posterior precision Q = X'X + sigma^2 diag(1/tau) with correlated
# columns, its X'X and X'Y.
regression_model <- function(p, n = 3 * p, sigma2 = 1.7, seed = 5) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n) + rnorm(n)  # a shared column component correlates them
  y <- drop(X %*% seq(-1, 1, length.out = p)) + rnorm(n)
  XtX <- crossprod(X)
  list(p = p, XtX = XtX + 0, Q = XtX + diag(sigma2 / seq(1, 2, length.out = p), p),
       XtY = drop(crossprod(X, y)), sigma2 = sigma2)
}

# The blocked draw in R: each block from its conditional given the others, normals drawn block
# after block in index order.
blocked_in_r <- function(m, beta, B) {
  start <- 1
  while (start <= m$p) {
    idx <- start:min(start + B - 1, m$p)
    r <- m$XtY[idx] - m$XtX[idx, -idx, drop = FALSE] %*% beta[-idx]
    Qbb <- m$Q[idx, idx, drop = FALSE]
    z <- rnorm(length(idx))
    beta[idx] <- solve(Qbb, r) + sqrt(m$sigma2) * backsolve(chol(Qbb), z)
    start <- start + B
  }
  beta
}
