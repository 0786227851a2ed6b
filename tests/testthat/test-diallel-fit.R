# diallel() end to end: reproducibility under every plan, segmenting and thinning, recovery of
# planted effects, the fixed-point mode, and the information criterion.

test_that("the same seed gives the same draws sequentially and on 2 multisession workers", {
  skip_if_not_installed("future")
  d <- sim_diallel(11, 4, n_per_cross = 2, sex = TRUE)
  before <- d
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  a <- diallel(y ~ 1, d, sex = "sex", chains = 2, iter = 60, seed = 99, progress = FALSE)
  expect_identical(d, before)
  future::plan("multisession", workers = 2)
  b <- diallel(y ~ 1, d, sex = "sex", chains = 2, iter = 60, seed = 99, progress = FALSE)
  future::plan("sequential")
  expect_identical(a$draws, b$draws)
  expect_false(identical(a$draws[[1]], a$draws[[2]]))
  c2 <- diallel(y ~ 1, d, sex = "sex", chains = 2, iter = 60, seed = 100, progress = FALSE)
  expect_false(identical(a$draws[[1]], c2$draws[[1]]))
  set.seed(8); u1 <- runif(1)
  set.seed(8); invisible(diallel(y ~ 1, d, chains = 1, iter = 20, seed = 1, progress = FALSE))
  expect_identical(runif(1), u1)          # a fit with its own seed leaves the stream alone
  set.seed(5); e1 <- diallel(y ~ 1, d, sex = "sex", chains = 1, iter = 30, progress = FALSE)
  set.seed(5); e2 <- diallel(y ~ 1, d, sex = "sex", chains = 1, iter = 30, progress = FALSE)
  expect_identical(e1$draws, e2$draws)
})

test_that("a PSOCK cluster of two localhost workers gives the sequential plan's draws", {
  skip_if_not_installed("future")
  d <- sim_diallel(16, 5, n_per_cross = 2, sex = TRUE)
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  run <- function(draw) diallel(y ~ 1, d, sex = "sex", sex_effects = "additive", draw = draw,
                                chains = 2, iter = 60, seed = 31, progress = FALSE)
  draws <- c(sparse = "sparse", dense = "dense")
  a <- lapply(draws, run)
  # Workers are fresh R sessions on localhost: they find the package in this session's libraries.
  future::plan(future::cluster, workers = 2, rscript_libs = .libPaths())
  b <- lapply(draws, run)
  future::plan("sequential")
  for (draw in draws) {
    expect_identical(b[[draw]]$draws, a[[draw]]$draws, label = draw)
    expect_false(identical(b[[draw]]$draws[[1]], b[[draw]]$draws[[2]]))
  }
})

test_that("a chain does not depend on how it is cut into segments, and thinning keeps every k-th draw", {
  d <- sim_diallel(12, 4, n_per_cross = 2, sex = TRUE, sex_effect = 1)
  d$sex[c(3, 10, 17, 25)] <- NA                   # the sex replay rewrites X'X between calls
  d$y[c(5, 20)] <- NA
  for (noise in c("gaussian", "student")) for (draw in c("dense", "sparse")) {
    setup <- Corvane:::diallel_setup(y ~ 1, d, sex = "sex", sex_effects = "additive",
                                     noise = noise, df = if (noise == "student") 5)
    if (draw == "sparse") setup <- Corvane:::sparse_setup(setup)
    run <- function(segment, thin) {
      set.seed(3)
      Corvane:::run_chain(1, setup, iter = 90, warmup = 30, thin = thin, segment = segment)
    }
    # The structured draw forms X'Wy (and X'X with the rows of the current sexes) anew at each
    # segment, where one run updates them: the same chain up to rounding, the same sexes.
    same <- if (draw == "dense") expect_identical else
      function(a, b) expect_equal(a, b, tolerance = 1e-9)
    whole <- run(250, 1)
    cut <- run(7, 1)
    same(cut$draws, whole$draws)
    same(cut$ymiss, whole$ymiss)
    expect_identical(cut$sex_prob, whole$sex_prob)
    same(cut$weights, whole$weights)
    thinned <- run(11, 4)
    same(thinned$draws, whole$draws[seq(4, 60, by = 4), ])
    same(thinned$loglik, whole$loglik[seq(4, 60, by = 4)])
  }
})

test_that("credible intervals cover planted effects at about the nominal rate", {
  covered <- NULL
  for (s in 1:3) {
    d <- sim_diallel(20 + s, 6, n_per_cross = 3, noise_sd = 1, mean = 10, inbred = 1,
                     effect_sd = c(additive = 0.8, inbred = 0.6, maternal = 0.5,
                                   symmetric = 0.4, asymmetric = 0.3))
    truth <- attr(d, "truth")
    fit <- diallel(y ~ 1, d, chains = 2, iter = 1200, seed = s, progress = FALSE)
    sm <- do.call(rbind, suppressWarnings(summary(fit))$sections[-c(1, 7)])
    q <- apply(do.call(rbind, fit$draws)[, names(truth)], 2, quantile, c(0.025, 0.975))
    covered <- c(covered, truth >= q[1, ] & truth <= q[2, ])
    expect_true(all(sm[, "rhat"] < 1.1))
  }
  expect_gt(mean(covered), 0.85)
  expect_lt(mean(covered), 0.995)
})

test_that("estimates approach the planted effects as the data grow", {
  err <- function(reps) {
    d <- sim_diallel(31, 5, n_per_cross = reps, mean = 3, noise_sd = 2, effects = "epistatic")
    truth <- attr(d, "truth")
    fit <- diallel(y ~ 1, d, effects = "epistatic", chains = 1, iter = 400, seed = 1,
                   progress = FALSE)
    # expected responses of all crosses (the effects themselves are identified only up to
    # shifts that the intercept absorbs)
    cells <- expand.grid(mother = LETTERS[1:5], father = LETTERS[1:5])
    X <- Corvane:::design_rows(fit$layout, as.integer(cells$mother), as.integer(cells$father),
                               numeric(25), NULL)
    sqrt(mean((predict(fit, cells)$fit - drop(X %*% truth[colnames(X)]))^2))
  }
  small <- err(2); large <- err(60)
  expect_lt(large, small / 2.5)
  expect_lt(large, 0.25)
})

test_that("the posterior mode satisfies the fixed-point equations", {
  d <- sim_diallel(41, 4, n_per_cross = 5, mean = 20, noise_sd = 2)
  d$w <- rnorm(nrow(d))
  fit <- suppressWarnings(diallel(y ~ w, d, effects = c("additive", "maternal"), method = "joint"))
  expect_true(fit$converged)
  setup <- Corvane:::diallel_setup(y ~ w, d, effects = c("additive", "maternal"),
                                   method = "mode")
  # back to the standardised scale of the sampler
  est <- fit$draws[[1]][1, ]
  p <- setup$p; s <- setup$scale
  beta <- est[1:p] / s
  beta[1] <- (est[1] - setup$centre) / s + beta[2] * setup$cov_means
  tau <- est[p + 1:2] / s^2
  sigma2 <- est[p + 3] / s^2
  X <- as.matrix(setup$Xfit); y <- setup$ysfit
  prec <- c(1 / setup$sTauFixed, rep(1 / tau, each = 4))
  expect_equal(unname(beta), drop(solve(crossprod(X) + sigma2 * diag(prec), crossprod(X, y))),
               tolerance = 1e-6)
  S <- c(sum(beta[3:6]^2), sum(beta[7:10]^2))
  expect_equal(unname(tau), (0.5 * S + setup$mtau) / (0.5 * 4 + setup$dftau + 1), tolerance = 1e-6)
  rss <- sum((y - X %*% beta)^2)
  expect_equal(unname(sigma2), (setup$smSigma + rss) / (setup$sdfSigma + length(y) + 2),
               tolerance = 1e-6)
  expect_output(print(fit), "Posterior mode by fixed-point iteration: settled", fixed = TRUE)
  expect_null(predict(fit, data.frame(mother = "A", father = "B", w = 0))$lwr)
})

test_that("the variational estimate satisfies its coordinate-ascent equations", {
  d <- sim_diallel(43, 4, n_per_cross = 5, mean = 20, noise_sd = 2)
  fit <- diallel(y ~ 1, d, effects = c("additive", "maternal"), method = "mode")
  setup <- Corvane:::diallel_setup(y ~ 1, d, effects = c("additive", "maternal"),
                                   method = "mode")
  est <- fit$draws[[1]][1, ]
  p <- setup$p; s <- setup$scale
  beta <- est[1:p] / s
  beta[1] <- (est[1] - setup$centre) / s
  tau <- est[p + 1:2] / s^2
  sigma2 <- est[p + 3] / s^2
  X <- as.matrix(setup$Xfit); y <- setup$ysfit; n <- length(y)
  # the factors' parameters from their means: shape a, scale = mean * (a - 1)
  a_tau <- 0.5 * 4 + setup$dftau; a_sig <- 0.5 * (setup$sdfSigma + n)
  e_prec <- c(1 / setup$sTauFixed, rep(1 / (tau * (a_tau - 1) / a_tau), each = 4))
  e_inv_sig <- 1 / (sigma2 * (a_sig - 1) / a_sig)
  V <- solve(e_inv_sig * crossprod(X) + diag(e_prec))
  expect_equal(unname(beta), drop(V %*% crossprod(X, y)) * e_inv_sig, tolerance = 1e-6)
  member <- match(setup$layout$group_of, setup$layout$groups)
  S <- vapply(1:2, function(g) sum(beta[member %in% g]^2 + diag(V)[member %in% g]), 0)
  expect_equal(unname(tau), (0.5 * S + setup$mtau) / (a_tau - 1), tolerance = 1e-6)
  rss <- sum((y - X %*% beta)^2) + sum(diag(crossprod(X) %*% V))
  expect_equal(unname(sigma2), (0.5 * (setup$smSigma + rss)) / (a_sig - 1), tolerance = 1e-6)
  # one symmetric effect (two strains) under the default prior: the inverse-gamma factor has
  # shape 1 and no mean, so its median is reported, a finite number
  d2 <- d[d$mother %in% c("A", "B") & d$father %in% c("A", "B"), ]
  expect_warning(fit2 <- diallel(y ~ 1, d2, effects = c("additive", "symmetric"),
                                 method = "mode"),
                 "its median is reported instead", fixed = TRUE)
  expect_true(all(is.finite(fit2$draws[[1]])))
})

test_that("dic() agrees with the sampler's own likelihood and the chain averages", {
  d <- sim_diallel(51, 4, n_per_cross = 3, mean = 5, noise_sd = 1.5)
  fit <- diallel(y ~ 1, d, chains = 2, iter = 300, seed = 4, progress = FALSE)
  n <- nrow(d)
  for (ch in 1:2) {
    ll <- Corvane:::observed_loglik(fit, fit$draws[[ch]])
    expect_equal(ll, fit$loglik[[ch]] - n / 2 * log(2 * pi), tolerance = 1e-8)
  }
  ic <- dic(fit)
  all_draws <- do.call(rbind, fit$draws)
  dbar <- -2 * mean(Corvane:::observed_loglik(fit, all_draws))
  at_mean <- matrix(colMeans(all_draws), 1)
  dhat <- -2 * Corvane:::observed_loglik(fit, at_mean)
  expect_equal(unname(ic), c(2 * dbar - dhat, dbar - dhat, dbar, dhat), tolerance = 1e-8)
  expect_gt(ic[["pD"]], 3)
  expect_lt(ic[["pD"]], length(fit$layout$coef_names))
})

test_that("chains report their progress while they run, without touching the draws", {
  skip_if_not_installed("future")
  d <- sim_diallel(13, 4, n_per_cross = 2)
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  seen <- list()
  running <- logical(0)
  quiet <- diallel(y ~ 1, d, chains = 2, iter = 60, seed = 3, progress = FALSE)
  loud <- withCallingHandlers(
    diallel(y ~ 1, d, chains = 2, iter = 60, seed = 3, progress = TRUE),
    diallel_progress = function(cond) {
      seen[[length(seen) + 1]] <<- c(cond$chain, cond$done)
      running[length(running) + 1] <<- any(vapply(seq_len(sys.nframe()), function(i)
        identical(sys.function(i), Corvane:::run_chain), logical(1)))
    })
  expect_identical(loud$draws, quiet$draws)
  # segments of 10 iterations, each reported by its chain as it ends (some versions of the
  # future framework relay every report twice in a row)
  expect_identical(unique(do.call(rbind, seen)),
                   cbind(rep(1:2, each = 6), rep(seq(10L, 60L, by = 10L), 2)))
  expect_true(all(running))
})

test_that("the progress bar takes each chain's report once, however often it is relayed", {
  follow <- function(reports) {
    bar <- Corvane:::progress_follower(2L, 30L, show = TRUE)
    took <- vapply(reports, function(r) bar$report(list(chain = r[1], done = r[2])), logical(1))
    bar$finish()
    list(took = took, done = bar$done())
  }
  # repeats, a report behind its chain, reports after the bar is full, and reports that no
  # chain of this fit sends
  r <- follow(list(c(1, 10), c(1, 10), c(2, 10), c(1, 30), c(1, 30), c(1, 20), c(2, 30),
                   c(2, 30), c(2, 30), c(3, 10), c(2, NA), c(0, 5)))
  expect_identical(r$took, c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, rep(FALSE, 5)))
  expect_identical(r$done, c(30L, 30L))
})
