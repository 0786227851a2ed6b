# Methods of a fitted diallel, checked on a fit assembled from known chains.

test_that("draws are reported on the original scale of the response and covariates", {
  d <- sim_diallel(2, 4, n_per_cross = 2, mean = 50, noise_sd = 3)
  d$w <- rnorm(nrow(d), 100, 15)
  d$batch <- factor(rep(c("a", "b", "c"), length.out = nrow(d)))
  ff <- fake_diallel_fit(d, y ~ w + batch)
  fit <- ff$fit; setup <- ff$setup
  p <- setup$p
  for (ch in 1:2) {
    std <- ff$runs[[ch]]$draws
    orig <- fit$draws[[ch]]
    # the expected response of every observation agrees on both scales, draw by draw
    X_int <- as.matrix(setup$X)
    X_raw <- Corvane:::design_rows(setup$layout, setup$j, setup$k, setup$z, setup$cov)
    expect_equal(X_raw %*% t(orig[, 1:p]),
                 setup$centre + setup$scale * X_int %*% t(std[, 1:p]))
    expect_equal(orig[, -(1:p)], std[, -(1:p)] * setup$scale^2, ignore_attr = TRUE)
  }
  expect_identical(colnames(fit$draws[[1]])[c(1:3, p + 1, p + 6)],
                   c("(Intercept)", "inbred", "w", "var(additive)", "var(residual)"))
})

test_that("summary groups effects by class, labelled by strain or cross", {
  d <- sim_diallel(3, 4, n_per_cross = 2, sex = TRUE)
  ff <- fake_diallel_fit(d, sex = "sex", sex_effects = "additive")
  s <- suppressWarnings(summary(ff$fit))         # made-up draws: R-hat and ESS fall short
  expect_s3_class(s, "summary.diallel_fit")
  expect_identical(names(s$sections),
                   c("Fixed effects", "Additive effects", "Inbred effects", "Maternal effects",
                     "Symmetric epistatic effects", "Asymmetric epistatic effects",
                     "Sex-specific additive effects", "Variance components"))
  expect_identical(rownames(s$sections[["Symmetric epistatic effects"]]), c("A:B", "A:C", "A:D", "B:C", "B:D", "C:D"))
  expect_identical(rownames(s$sections[["Sex-specific additive effects"]]), c("A", "B", "C", "D"))
  expect_identical(colnames(s$sections[[1]]),
                   c("mean", "sd", "2.5%", "50%", "97.5%", "rhat", "ess_bulk", "ess_tail"))
  all_draws <- do.call(rbind, ff$fit$draws)
  add <- s$sections[["Additive effects"]]
  expect_equal(add[, "mean"], colMeans(all_draws[, sprintf("additive[%s]", LETTERS[1:4])]),
               ignore_attr = TRUE)
  expect_equal(unname(add["B", "97.5%"]), unname(quantile(all_draws[, "additive[B]"], 0.975)))
  out <- capture.output(res <- print(s))
  expect_identical(res, s)
  expect_true(all(c("Additive effects:", "Variance components:") %in% out))
  expect_output(r <- suppressWarnings(print(ff$fit)), "Effect classes: additive, inbred, maternal, symmetric, asymmetric, sex:additive",
                fixed = TRUE)
  expect_identical(r, ff$fit)
  expect_equal(coef(ff$fit), colMeans(all_draws[, seq_len(ff$setup$p)]))
  expect_identical(names(coef(ff$fit, class = "maternal")),
                   c("maternal[A]", "maternal[B]", "maternal[C]", "maternal[D]"))
})

test_that("predict gives the expected response of any cross and sex with credible intervals", {
  d <- sim_diallel(4, 3, n_per_cross = 2, sex = TRUE, selfs = FALSE, reciprocals = FALSE)
  ff <- suppressMessages(fake_diallel_fit(d, sex = "sex", sex_effects = TRUE, draws = 40))
  fit <- ff$fit
  B <- do.call(rbind, lapply(fit$draws, function(M) M[, seq_along(fit$layout$coef_names)]))
  nd <- data.frame(mother = c("C", "B", "A"), father = c("A", "B", "C"), sex = c("M", NA, "F"))
  pr <- predict(fit, nd, level = 0.9)
  lay <- fit$layout
  X <- Corvane:::design_rows(lay, c(3, 2, 1), c(1, 2, 3), c(0.5, 0, -0.5), NULL)
  E <- X %*% t(B)
  expect_equal(pr$fit, rowMeans(E))
  expect_equal(pr$lwr, unname(apply(E, 1, quantile, 0.05)))
  expect_equal(pr$upr, unname(apply(E, 1, quantile, 0.95)))
  expect_identical(pr$sex, c("M", NA, "F"))
  none <- predict(fit, nd[0, ])
  expect_identical(dim(none), c(0L, 6L))
  expect_identical(none$lwr, numeric(0))
  # fitted values are the predictions at the observed rows
  expect_equal(unname(fitted(fit)), predict(fit)$fit)
  expect_equal(unname(residuals(fit)), d$y - predict(fit)$fit)
  expect_error(predict(fit, data.frame(mother = "Z", father = "A")),
               "`mother` holds strains the fit does not know: \"Z\"", fixed = TRUE)
  expect_error(predict(fit, data.frame(mother = "A", father = "B", sex = "X")),
               "the `sex` column of `newdata` must hold \"F\" or \"M\" or NA (for the midpoint)",
               fixed = TRUE)
})

test_that("predict takes covariates from newdata on their original scale", {
  d <- sim_diallel(6, 3, n_per_cross = 3)
  d$w <- rnorm(nrow(d), 50, 10)
  d$batch <- factor(rep(c("a", "b"), length.out = nrow(d)))
  fit <- fake_diallel_fit(d, y ~ w + batch)$fit
  nd <- data.frame(mother = c("A", "C"), father = c("B", "C"), w = c(40, 65),
                   batch = c("b", "a"))
  X <- Corvane:::design_rows(fit$layout, c(1, 3), c(2, 3), numeric(2),
                             cbind(w = c(40, 65), batchb = c(1, 0)))
  B <- do.call(rbind, lapply(fit$draws, function(M) M[, seq_along(fit$layout$coef_names)]))
  expect_equal(predict(fit, nd)$fit, rowMeans(X %*% t(B)))
  expect_error(predict(fit, nd[c("mother", "father")]),
               "`newdata` has no column \"w\", \"batch\" (used in `formula`)", fixed = TRUE)
  expect_s3_class(plot(fit), "ggplot")
  tr <- plot(fit, type = "trace", pars = c("w", "var(residual)"))
  expect_s3_class(tr, "ggplot")
  expect_identical(levels(tr$data$parameter), c("w", "var(residual)"))
  expect_error(plot(fit, type = "trace", pars = c("w", "weight")),
               "`pars` must name parameters of the fit, such as \"(Intercept)\", \"inbred\", \"w\"",
               fixed = TRUE)
})

test_that("draws convert to coda and posterior formats", {
  d <- sim_diallel(5, 3, n_per_cross = 2)
  ff <- fake_diallel_fit(d, chains = 3, draws = 20)
  ml <- coda::as.mcmc.list(ff$fit)
  expect_s3_class(ml, "mcmc.list")
  expect_identical(coda::nchain(ml), 3L)
  expect_identical(coda::niter(ml), 20L)
  expect_identical(start(ml), 21)
  expect_identical(unclass(ml[[2]])[, "var(residual)"],
                   ff$fit$draws[[2]][, "var(residual)"], ignore_attr = TRUE)
  skip_if_not_installed("posterior")
  da <- posterior::as_draws_array(ff$fit)
  expect_identical(posterior::variables(da), colnames(ff$fit$draws[[1]]))
  expect_identical(unname(unclass(da)[, 3, "additive[B]"]), ff$fit$draws[[3]][, "additive[B]"])
  df <- posterior::as_draws_df(ff$fit)
  expect_identical(nrow(df), 60L)
  expect_s3_class(posterior::as_draws(ff$fit), "draws_array")
})

test_that("R-hat and bulk ESS come from posterior, or from coda without it", {
  set.seed(9)
  ok <- lapply(1:3, function(i) matrix(rnorm(3000), 1000, 3, dimnames = list(NULL, c("a", "b", "c"))))
  stuck <- ok
  stuck[[3]][, "b"] <- stuck[[3]][, "b"] + 3            # one chain elsewhere
  for (engine in c(FALSE, if (requireNamespace("posterior", quietly = TRUE)) TRUE)) {
    good <- Corvane:::convergence_stats(ok, engine)
    expect_true(all(abs(good[, "rhat"] - 1) < 0.01))
    expect_true(all(good[, "ess_bulk"] > 2400 & good[, "ess_bulk"] < 3600))
    bad <- Corvane:::convergence_stats(stuck, engine)
    expect_gt(bad["b", "rhat"], 1.5)
    expect_lt(bad["a", "rhat"], 1.01)
  }
})

test_that("R-hat and ESS of all parameters at once equal posterior's rhat(), ess_bulk(), ess_tail()", {
  skip_if_not_installed("posterior")
  # parameters that mix well, wander (a random walk: every autocovariance lag), sit apart in
  # one chain, take few values (ties in the ranks and at the quantiles), are constant, or are
  # mostly at one value (the tail indicators not rare); chains of even and odd length, one chain
  chains_of <- function(C, N, seed) {
    set.seed(seed)
    lapply(seq_len(C), function(c) {
      M <- matrix(rnorm(N * 7), N, 7, dimnames = list(NULL, paste0("p", 1:7)))
      M[, 2] <- cumsum(M[, 2]) / 5
      M[, 3] <- M[, 3] + (c == C)
      M[, 4] <- round(M[, 4])
      M[, 5] <- 2
      M[, 6] <- ifelse(M[, 6] < 0.5, 0, M[, 6])
      M[, 7] <- as.numeric(stats::filter(M[, 7], 0.9, "recursive"))
      M
    })
  }
  own <- function(draws) t(vapply(seq_len(ncol(draws[[1]])), function(i) {
    m <- vapply(draws, function(M) M[, i], numeric(nrow(draws[[1]])))
    if (is.null(dim(m))) m <- matrix(m, ncol = length(draws))
    suppressWarnings(c(posterior::rhat(m), posterior::ess_bulk(m), posterior::ess_tail(m)))
  }, numeric(3)))
  for (cs in list(c(4, 400, 1), c(3, 151, 2), c(1, 300, 3), c(2, 9, 4), c(4, 4, 5),
                  c(2, 3, 6))) {
    draws <- chains_of(cs[1], cs[2], cs[3])
    got <- Corvane:::convergence_stats(draws, TRUE)
    expect_identical(dimnames(got), list(paste0("p", 1:7), c("rhat", "ess_bulk", "ess_tail")))
    expect_equal(unname(got), own(draws), tolerance = 1e-12, info = paste(cs, collapse = " "))
  }
})

test_that("ConvergenceStats refuses malformed draws and allocates safely", {
  entry <- function(x, chains) .Call("ConvergenceStats", x, chains, PACKAGE = "Corvane")
  cases <- list(
    list(matrix(1, 10, 6), 4L, "sDraws has 6 columns, not a multiple of sChains (4)"),
    list(matrix(1, 3, 4), 2L, "sDraws has 3 rows: the chains need at least 4 draws to split"),
    list(matrix(1, 10, 4), 0L, "sChains must be at least 1 (got 0)"),
    list(1:8, 2L, "sDraws"))
  for (cs in cases) expect_error(entry(cs[[1]], cs[[2]]), cs[[3]], fixed = TRUE)
  set.seed(4)
  x <- matrix(rnorm(40 * 6), 40)
  plain <- entry(x, 3L)
  expect_identical(with_gctorture(entry(x, 3L)), plain)
  expect_identical(dim(plain), c(2L, 3L))
  # the same statistics from the chains as a list, read in place
  by_chain <- function(x) .Call("ChainConvergenceStats", x, PACKAGE = "Corvane")
  chains <- lapply(1:3, function(c) x[, c(c, 3 + c)])
  expect_identical(by_chain(chains), plain)
  expect_identical(with_gctorture(by_chain(chains)), plain)
  cases <- list(
    list(x, "sChainList must be a list of matrices"),
    list(list(), "sChainList must hold at least one chain"),
    list(list(matrix(1, 3, 2)), "sChainList[[1]] has 3 rows: the chains need at least 4 draws"),
    list(list(matrix(1L, 10, 2)), "sChainList[[1]] must be a numeric (double) matrix"),
    list(list(matrix(1, 10, 2), matrix(1, 9, 2)),
         "every chain of sChainList must be a 10 x 2 matrix, not 9 x 2"))
  for (cs in cases) expect_error(by_chain(cs[[1]]), cs[[2]], fixed = TRUE)
})

test_that("print and summary state what was fitted and what was imputed or left out", {
  d <- sim_diallel(14, 4, n_per_cross = 2, sex = TRUE)
  d$sex[c(2, 9)] <- NA
  fit <- fake_diallel_fit(d, sex = "sex")$fit
  out <- capture.output(suppressWarnings(print(fit)))
  expect_true(all(c("Observations: 32; strains: 4 (A, B, C, D)",
                    "Imputed responses/sex: 2 of unknown sex", "Noise: Gaussian",
                    "Draws: 2 chains x 50 kept (iter 100, warmup 50, thin 1)",
                    "Effect classes: additive, inbred, maternal, symmetric, asymmetric")
                  %in% out))
  d$sex <- NULL
  d$y[c(3, 7)] <- NA
  mode <- diallel(y ~ 1, d, method = "mode")
  out <- capture.output(print(summary(mode)))
  expect_true("Left out: 2 missing" %in% out)
  expect_true(any(startsWith(out, "Approximate posterior means by mean-field variational Bayes: settled after ")))
  at <- which(out == "Symmetric epistatic effects:")
  expect_identical(out[at + 1], "    estimate")
  expect_lt(abs(as.numeric(sub("^A:B", "", out[at + 2])) - coef(mode)[["symmetric[A:B]"]]),
            5e-4)
})

test_that("print and summary show a response on a small or large scale to three digits", {
  for (unit in c(1e-5, 1, 1e6)) {
    d <- sim_diallel(15, 4, n_per_cross = 2)
    d$y <- d$y * unit
    fit <- fake_diallel_fit(d)$fit
    sm <- suppressWarnings(summary(fit))        # independent made-up draws: ESS is capped
    out <- capture.output(print(sm))
    at <- which(out == "Additive effects:") + 1 + seq_len(4)
    shown <- read.table(text = out[at], col.names = c("strain", colnames(sm$sections[[2]])))
    tab <- sm$sections[["Additive effects"]]
    for (col in c("mean", "sd", "X2.5.", "X97.5.")) {
      true <- tab[, match(col, make.names(colnames(tab)))]
      expect_lt(max(abs(shown[[col]] - true)), 0.005 * max(abs(true)))
    }
    out <- capture.output(suppressWarnings(print(fit)))
    est <- colMeans(as.matrix(fit))[["var(residual)"]]
    line <- out[which(grepl("var(residual)", out, fixed = TRUE))[1] + 1]
    expect_equal(as.numeric(line), est, tolerance = 0.005)
  }
})
