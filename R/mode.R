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

# The linear algebra both modes need, on the dense design or (under the structured draw) on a
# sparse one through Matrix's sparse Cholesky factorisation, so that nothing of size n x p or
# p x p is formed:
#   gaussian(w, s, d, y, moments): the normal with precision A = X'WX / s + diag(d) and mean
#     A^-1 X'Wy / s: its mean and, when `moments`, the diagonal of its covariance A^-1 and
#     x_i' A^-1 x_i for every row x_i of X;
#   fitted(b): X b.
mode_algebra <- function(setup) {
  if (isTRUE(setup$sparse)) sparse_algebra(structured_design(setup), setup$L) else
    dense_algebra(fit_design(setup))
}

dense_algebra <- function(X) {
  p <- ncol(X)
  list(n = nrow(X), p = p,
       gaussian = function(w, s, d, y, moments = TRUE) {
         XtW <- t(X * w)
         A <- XtW %*% X / s + diag(d, p)
         V <- chol2inv(chol(A))
         b <- drop(V %*% (XtW %*% y)) / s
         list(mean = b, var = if (moments) diag(V),
              spread = if (moments) rowSums((X %*% V) * X))
       },
       fitted = function(b) drop(X %*% b))
}

# The design of the fitted rows as a column-compressed sparse matrix, from the dense or sparse
# design the setup holds, or from its nonzeros by column.
structured_design <- function(setup) {
  X <- setup$Xfit
  if (is.null(X)) {
    cols <- setup$sXcolumns
    return(Matrix::sparseMatrix(i = cols$rows, p = as.integer(cols$start), x = cols$values,
                                dims = as.integer(cols$dim), index1 = FALSE))
  }
  if (inherits(X, "sparseMatrix"))
    return(methods::as(methods::as(X, "CsparseMatrix"), "generalMatrix"))
  Matrix::Matrix(X, sparse = TRUE, doDiag = FALSE)
}

# The structured form: the mean through a sparse Cholesky factorisation of A (one symbolic
# factorisation, a fill-reducing ordering of the pattern of X'X, then a numeric one per call).
# The traces are exact, from the split of the columns into small eliminated blocks B (columns
# that share rows only within their block: a pair's effects) and the rest S (strain, fixed and
# other effects): with G = A_BB^-1 A_BS and the Schur complement C = A_SS - A_SB G,
#   A^-1 = [A_BB^-1 + G C^-1 G', -G C^-1; -C^-1 G', C^-1],
# so diag(A^-1) and x' A^-1 x = x_B' A_BB^-1 x_B + u' C^-1 u (u = x_S - G' x_B) need only the
# block-diagonal A_BB^-1, the sparse G and the small dense C; the products with C^-1 are formed
# in blocks of rows, so nothing of size n x p or p x p (nor n x |S| at once) is held.
sparse_algebra <- function(X, L) {
  n <- nrow(X); p <- ncol(X)
  Xt <- Matrix::t(X)
  split <- eliminated_blocks(X, L)
  B <- split$B; S <- split$S
  XB <- X[, B, drop = FALSE]; XS <- X[, S, drop = FALSE]
  factor <- NULL
  # rowSums((M C) * M) for a sparse M and a dense symmetric C, a block of rows at a time
  forms <- function(M, C) {
    out <- numeric(nrow(M))
    for (first in seq(1L, nrow(M), by = 2048L)) {
      rows <- first:min(nrow(M), first + 2047L)
      Mr <- as.matrix(M[rows, , drop = FALSE])
      out[rows] <- rowSums((Mr %*% C) * Mr)
    }
    out
  }
  moments <- function(w, s, d) {
    if (!length(B)) {
      C <- chol2inv(chol(as.matrix(Matrix::crossprod(X, Matrix::Diagonal(x = w / s) %*% X)) +
                           diag(d, p)))
      return(list(var = diag(C), spread = forms(X, C)))
    }
    root <- Matrix::Diagonal(x = sqrt(w / s))
    RXB <- root %*% XB
    RXS <- root %*% XS
    ABB <- precision(XB, w / s, d[B])
    ABS <- Matrix::crossprod(RXB, RXS)
    ASS <- as.matrix(Matrix::crossprod(RXS)) + diag(d[S], length(S))
    # A_BB is block-diagonal with its blocks contiguous: its factor (no reordering) keeps the
    # blocks, and so does the inverse of the factor
    LB <- methods::as(Matrix::Cholesky(ABB, perm = FALSE, LDL = FALSE, super = FALSE),
                      "CsparseMatrix")
    LBinv <- Matrix::solve(LB, methods::as(Matrix::Diagonal(length(B)), "CsparseMatrix"))
    G <- Matrix::crossprod(LBinv, LBinv %*% ABS)
    C <- chol2inv(chol(ASS - as.matrix(Matrix::crossprod(ABS, G))))
    var <- numeric(p)
    var[B] <- Matrix::colSums(LBinv^2) + forms(G, C)
    var[S] <- diag(C)
    spread <- Matrix::rowSums((XB %*% Matrix::t(LBinv))^2) + forms(XS - XB %*% G, C)
    list(var = var, spread = spread)
  }
  list(n = n, p = p,
       gaussian = function(w, s, d, y, moments = TRUE) {
         A <- precision(X, w / s, d)
         factor <<- if (is.null(factor)) Matrix::Cholesky(A, perm = TRUE, LDL = FALSE,
                                                          super = FALSE)
                    else Matrix::update(factor, A)
         b <- drop(as.matrix(Matrix::solve(factor, drop(as.matrix(Xt %*% (w * y))) / s,
                                           system = "A")))
         c(list(mean = b), if (moments) moments(w, s, d))
       },
       fitted = function(b) drop(as.matrix(X %*% b)))
}

# X' diag(v) X + diag(d) as a symmetric sparse matrix, in one product (the sum of a sparse and a
# diagonal matrix goes through Matrix's triplet form).
precision <- function(X, v, d) {
  Matrix::crossprod(rbind(Matrix::Diagonal(x = sqrt(v)) %*% X,
                          Matrix::Diagonal(x = sqrt(d))))
}

# The split of the design's columns for the traces: columns in increasing order of degree (the
# number of other columns they share a row with; at most 256) join the eliminated set when the
# blocks they would merge with stay within 16 columns, so that eliminated columns sharing a row
# end in one block. The first L (fixed) columns stay out. B lists the eliminated columns block
# after block, S the others.
eliminated_blocks <- function(X, L) {
  p <- ncol(X)
  pattern <- Matrix::crossprod(methods::as(X != 0, "CsparseMatrix"))
  pattern <- methods::as(methods::as(pattern, "generalMatrix"), "CsparseMatrix")
  adj_start <- pattern@p
  adj <- pattern@i + 1L
  degree <- diff(adj_start) - 1L
  block <- integer(p)
  members <- vector("list", p)
  cand <- setdiff(order(degree, seq_len(p)), seq_len(L))
  for (c in cand[degree[cand] <= 256L]) {
    nb <- adj[(adj_start[c] + 1L):adj_start[c + 1L]]
    joined <- unique(block[nb[block[nb] > 0L]])
    total <- 1L + sum(lengths(members[joined]))
    if (total > 16L) next
    cols <- c(c, unlist(members[joined], use.names = FALSE))
    block[cols] <- c
    members[joined] <- list(NULL)
    members[[c]] <- cols
  }
  B <- unlist(lapply(members[lengths(members) > 0L], sort), use.names = FALSE)
  list(B = as.integer(B), S = setdiff(seq_len(p), B))
}

# The modes' start: the coefficients at their posterior mean given unit group variances and unit
# noise variance (the dense draw's start), the noise variance from the residuals around them.
mode_start <- function(setup, alg) {
  if (!isTRUE(setup$sparse)) return(start_point(setup)[c("beta", "sigma2")])
  y <- setup$ysfit
  beta <- alg$gaussian(rep(1, alg$n), 1, c(1 / setup$sTauFixed, rep(1, alg$p - setup$L)), y,
                       moments = FALSE)$mean
  list(beta = beta, sigma2 = start_noise(y - alg$fitted(beta)))
}

# One coordinate-ascent run on the standardised scale.
run_variational <- function(setup, iter, tolerance) {
  alg <- mode_algebra(setup)
  y <- setup$ysfit
  n <- alg$n; p <- alg$p; L <- setup$L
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
  inv_sigma2 <- mode_start(setup, alg)$sigma2
  beta <- numeric(p)
  converged <- FALSE
  change <- NA_real_
  done <- 0L
  while (done < iter && !converged) {
    done <- done + 1L
    post <- alg$gaussian(w, inv_sigma2, c(prior_fixed, 1 / inv_tau[member[-seq_len(L)]]), y)
    b <- post$mean
    dV <- post$var
    S <- vapply(seq_len(setup$ntau), function(g) {
      cols <- which(member == g)
      sum(b[cols]^2) + sum(dV[cols])
    }, numeric(1))
    scale_tau <- 0.5 * S + setup$mtau
    r <- y - alg$fitted(b)
    spread <- post$spread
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

# The joint mode: the sampler's fixed-point variant on the dense draw (R/chains.R); under the
# structured draw the same iteration on the sparse design.
run_joint <- function(setup, iter, tolerance) {
  run <- if (isTRUE(setup$sparse)) run_joint_structured(setup, iter, tolerance) else
    run_mode(setup, iter, tolerance)
  if (!run$converged)
    warning(sprintf("the fixed-point iteration did not settle within %d iterations", iter),
            call. = FALSE)
  run
}

# The fixed-point iteration in the sampler's order and with its formulas: each variance at the
# mode of its inverse-gamma conditional, scale / (shape + 1) (a group's given its coefficients,
# the noise variance given the weighted residual sum of squares); the coefficients at their
# conditional mean; under Student-t noise each weight at the mode of its gamma conditional,
# max(nu - 1, 0) / (nu + r_i^2 / sigma^2). It stops once the coefficients change by less than
# `tolerance` (L1) from one iteration to the next.
run_joint_structured <- function(setup, iter, tolerance) {
  alg <- mode_algebra(setup)
  y <- setup$ysfit
  n <- alg$n; L <- setup$L
  member <- match(setup$layout$group_of, setup$layout$groups)
  size <- tabulate(member, setup$ntau)
  student <- setup$noise == "student"
  nu <- if (student) setup$df else NULL
  start <- mode_start(setup, alg)
  beta <- start$beta
  sigma2 <- start$sigma2
  tau <- rep(1, setup$ntau)
  w <- rep(1, n)
  converged <- FALSE
  change <- NA_real_
  loglik <- NA_real_
  done <- 0L
  while (done < iter && !converged) {
    done <- done + 1L
    S <- vapply(seq_len(setup$ntau), function(g) sum(beta[which(member == g)]^2), numeric(1))
    tau <- (0.5 * S + setup$mtau) / (0.5 * size + setup$dftau + 1)
    b <- alg$gaussian(w, sigma2, c(1 / setup$sTauFixed, 1 / tau[member[-seq_len(L)]]), y,
                      moments = FALSE)$mean
    r <- y - alg$fitted(b)
    rss <- sum(w * r^2)
    sigma2 <- (0.5 * rss + 0.5 * setup$smSigma) / (0.5 * setup$sdfSigma + 0.5 * n + 1)
    if (student) {
      e <- r^2 / sigma2
      w <- max(nu - 1, 0) / (nu + e)
      loglik <- -0.5 * n * log(sigma2) - sum(0.5 * (nu + 1) * log(e / nu + 1))
    } else {
      loglik <- -0.5 * n * log(sigma2) - 0.5 * rss / sigma2
    }
    change <- sum(abs(beta - b))
    if (!is.finite(change) || !is.finite(sigma2) || sigma2 <= 0)
      stop(sprintf("the fixed-point iteration failed at iteration %d", done), call. = FALSE)
    beta <- b
    converged <- change < tolerance
  }
  list(draws = matrix(c(beta, tau, sigma2), 1), loglik = loglik, ymiss = NULL, sex_prob = NULL,
       weights = if (student) w else NULL, iterations = done, converged = converged,
       change = change)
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
