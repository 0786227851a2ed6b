# Accessors, model comparison and convergence reports of a fitted diallel, each checked against
# a computation by hand from the draws (as.matrix(fit)) or an independent answer.

accessor_fixture <- function() {
  d <- sim_diallel(61, 3, n_per_cross = 2, sex = TRUE)
  d$w <- rnorm(nrow(d))
  ff <- suppressMessages(fake_diallel_fit(d, y ~ w, sex = "sex", effects = c("additive", "maternal"),
                                          draws = 30))
  ff$data <- d
  ff
}

test_that("every accessor agrees with a hand computation from the draws", {
  ff <- accessor_fixture()
  fit <- ff$fit; d <- ff$data
  M <- as.matrix(fit)
  lay <- fit$layout
  p <- length(lay$coef_names)
  B <- M[, 1:p]
  v <- M[, ncol(M)]
  mo <- outer(as.integer(d$mother), 1:3, "==")
  fa <- outer(as.integer(d$father), 1:3, "==")
  X <- cbind(1, (d$sex == "M") - 0.5, d$w, mo + fa, (mo - fa) / 2)
  mu <- B %*% t(X)                       # draws x observations
  ll <- dnorm(matrix(d$y, nrow(M), nrow(d), byrow = TRUE), mu, sqrt(v), log = TRUE)
  at <- colMeans(M)
  cases <- list(
    list(vcov(fit), cov(B)),
    list(confint(fit), cbind(`2.5 %` = apply(B, 2, quantile, 0.025),
                             `97.5 %` = apply(B, 2, quantile, 0.975))),
    list(confint(fit, "var(additive)", level = 0.5),
         matrix(quantile(M[, "var(additive)"], c(0.25, 0.75), names = FALSE), 1,
                dimnames = list("var(additive)", c("25 %", "75 %")))),
    list(posterior_interval(fit, pars = c("w", "var(residual)")),
         cbind(`5%` = apply(M[, c("w", "var(residual)")], 2, quantile, 0.05),
               `95%` = apply(M[, c("w", "var(residual)")], 2, quantile, 0.95))),
    list(sigma(fit), mean(sqrt(v))),
    list(as.numeric(logLik(fit)),
         sum(dnorm(d$y, drop(X %*% at[1:p]), sqrt(at[[ncol(M)]]), log = TRUE))),
    list(attr(logLik(fit), "df"), ncol(M)),
    list(unname(as.matrix(as.data.frame(fit))), unname(M)),
    list(names(as.data.frame(fit)), colnames(M)),
    list(unclass(coda::as.mcmc(fit, combine_chains = TRUE))[, ], M),
    list(coda::as.mcmc(fit), coda::as.mcmc.list(fit)),
    list(unname(model.matrix(fit)), X),
    list(fixef(fit), colMeans(B)[c("(Intercept)", "sex", "w")]),
    list(ranef(fit)$maternal, setNames(colMeans(B[, sprintf("maternal[%s]", LETTERS[1:3])]),
                                       LETTERS[1:3])),
    list(VarCorr(fit), data.frame(variance = colMeans(M[, p + 1:3]),
                                  sd = colMeans(sqrt(M[, p + 1:3])),
                                  row.names = c("additive", "maternal", "residual"))),
    list(posterior_epred(fit), unname(mu)),
    list(log_lik(fit), `colnames<-`(ll, as.character(seq_len(nrow(d))))),
    list(predict(fit)$fit, colMeans(mu))
  )
  for (i in seq_along(cases)) expect_equal(cases[[i]][[1]], cases[[i]][[2]], label = i)
  nd <- data.frame(mother = c("A", "C"), father = c("B", "A"), sex = c("F", "M"), w = c(0, 1))
  expect_equal(posterior_epred(fit, nd),
               B %*% t(Corvane:::design_rows(lay, c(1, 3), c(2, 1), c(-0.5, 0.5),
                                             cbind(w = c(0, 1)))), ignore_attr = TRUE)
})

test_that("Student-t noise reports its variance beside its squared scale", {
  ff <- accessor_fixture()
  fit <- ff$fit
  fit$noise <- "student"
  fit$df <- 5
  fit$draws <- lapply(fit$draws, function(M) {
    colnames(M)[ncol(M)] <- "scale2(residual)"
    M
  })
  s2 <- as.matrix(fit)[, "scale2(residual)"]
  expect_equal(sigma(fit), mean(sqrt(s2 * 5 / 3)))
  expect_equal(VarCorr(fit)["residual", "variance"], mean(s2) * 5 / 3)
  sm <- suppressWarnings(summary(fit))$sections[["Variance components"]]
  expect_identical(rownames(sm)[3:4], c("scale2(residual)", "var(residual)"))
  expect_equal(sm["var(residual)", "mean"], mean(s2) * 5 / 3)
  out <- suppressWarnings(capture.output(print(fit)))
  expect_true(any(grepl("\"scale2(residual)\" is its squared scale, \"var(residual)\" its variance",
                        out, fixed = TRUE)))
  fit$df <- 2
  expect_warning(expect_identical(sigma(fit), Inf), "has no finite variance")
  expect_identical(suppressWarnings(summary(fit))$sections[["Variance components"]][
    "var(residual)", "mean"], Inf)
  # posterior predictive draws under t noise: (y - mu) / scale is t with the fit's df
  fit$df <- 3
  set.seed(5)
  Y <- posterior_predict(fit)
  E <- posterior_epred(fit)
  u <- pt((Y - E) / sqrt(s2), 3)
  expect_gt(ks.test(as.vector(u), "punif")$p.value, 1e-3)
})

test_that("posterior predictive draws, simulate() and prediction intervals follow the noise model", {
  ff <- accessor_fixture()
  fit <- ff$fit
  M <- as.matrix(fit)
  set.seed(3)
  Y <- posterior_predict(fit)
  E <- posterior_epred(fit)
  z <- (Y - E) / sqrt(M[, ncol(M)])
  expect_gt(ks.test(as.vector(z), "pnorm")$p.value, 1e-3)
  # simulate(): stats' conventions for nsim, seed and the caller's stream
  set.seed(9)
  before <- .Random.seed
  s1 <- simulate(fit, nsim = 4, seed = 11)
  expect_identical(.Random.seed, before)
  expect_identical(s1, simulate(fit, nsim = 4, seed = 11))
  expect_identical(dim(s1), c(nrow(ff$data), 4L))
  expect_identical(names(s1), paste0("sim_", 1:4))
  expect_identical(as.vector(attr(s1, "seed")), 11)
  # each simulation is one posterior draw plus noise: its standardised residual under some draw
  # of the chains is normal; with all draws equal that is exact
  one <- fit
  one$draws <- lapply(fit$draws, function(Mc) fit$draws[[1]][rep(1, nrow(Mc)), ])
  sims <- as.matrix(simulate(one, nsim = 200, seed = 2))
  m1 <- one$draws[[1]][1, ]
  zz <- (sims - drop(model.matrix(one) %*% m1[seq_len(ncol(model.matrix(one)))])) /
    sqrt(m1[[length(m1)]])
  expect_gt(ks.test(as.vector(zz), "pnorm")$p.value, 1e-3)
  # prediction intervals are the quantiles of the predictive draws, wider than the expected
  # response's
  nd <- data.frame(mother = c("A", "B"), father = c("B", "B"), sex = c("F", NA), w = 0)
  set.seed(4)
  pr <- predict(fit, nd, interval = "prediction", level = 0.8)
  set.seed(4)
  Yn <- posterior_predict(fit, nd)
  expect_equal(pr$lwr, unname(apply(Yn, 2, quantile, 0.1)))
  expect_equal(pr$upr, unname(apply(Yn, 2, quantile, 0.9)))
  ci <- predict(fit, nd, level = 0.8)
  expect_true(all(pr$lwr < ci$lwr & pr$upr > ci$upr))
  expect_equal(pr$fit, ci$fit)
  expect_identical(dim(posterior_predict(fit, draws = 7)), c(7L, nrow(ff$data)))
})

test_that("an argument a method does not use is an error", {
  ff <- accessor_fixture()
  fit <- ff$fit
  calls <- list(
    quote(predict(fit, intervals = "prediction")), quote(predict(fit, newdata = NULL, 3, "x", 4)),
    quote(coef(fit, klass = "additive")), quote(fitted(fit, type = "link")),
    quote(residuals(fit, type = "pearson")), quote(summary(fit, digits = 2)),
    quote(print(fit, quote = FALSE)), quote(as.matrix(fit, pars = "w")),
    quote(vcov(fit, full = TRUE)), quote(confint(fit, level = 0.9, method = "hpd")),
    quote(sigma(fit, use = "scale")), quote(logLik(fit, REML = TRUE)),
    quote(as.data.frame(fit, stringsAsFactors = TRUE)), quote(coda::as.mcmc(fit, chains = 1)),
    quote(model.matrix(fit, data = ff$data)), quote(simulate(fit, 2, 1, newdata = ff$data)),
    quote(fixef(fit, summary = FALSE)), quote(ranef(fit, condVar = TRUE)),
    quote(VarCorr(fit, rdig = 2)), quote(posterior_interval(fit, prob = 0.5, type = "hpd")),
    quote(posterior_predict(fit, re.form = NA)), quote(posterior_epred(fit, transform = TRUE)),
    quote(log_lik(fit, newdata = ff$data)), quote(dic(fit, pv = TRUE)),
    quote(nobs(fit, na.rm = TRUE)), quote(coda::as.mcmc.list(fit, thin = 2)),
    quote(print(summary(suppressWarnings(fit)), signif.stars = TRUE)))
  for (cl in calls) {
    msg <- sprintf("%s\\(\\) does not use", sub("^.*::", "", deparse(cl[[1]])))
    expect_error(suppressWarnings(eval(cl)), msg, label = deparse(cl))
  }
  expect_error(predict(fit, interval = "tolerance"), "'arg' should be one of")
  expect_error(VarCorr(fit, sigma = 2), "does not use `sigma`")
  expect_error(confint(fit, "nope"), "`parm` must name parameters of the fit")
  expect_error(summary(fit, class = "dominance"), "`class` must be among \"fixed\"")
  expect_error(simulate(fit, nsim = 0), "`nsim` must be a whole number of at least 1")
  expect_error(posterior_predict(fit, draws = 1000), "`draws` must be at most 60")
})

test_that("summary(class = ) shows the chosen classes only", {
  ff <- accessor_fixture()
  s <- suppressWarnings(summary(ff$fit, class = c("maternal", "variance")))
  expect_identical(names(s$sections), c("Maternal effects", "Variance components"))
  all <- suppressWarnings(summary(ff$fit))
  expect_identical(s$sections[[1]], all$sections[["Maternal effects"]])
})

test_that("the convergence warning fires on a short chain and not on a long one", {
  d <- sim_diallel(71, 3, n_per_cross = 4)
  short <- diallel(y ~ 1, d, effects = "additive", chains = 2, iter = 20, seed = 1,
                   progress = FALSE)
  expect_warning(capture.output(print(short)), "R-hat above 1.01 for [0-9]+ parameters? \\(\"")
  expect_warning(s <- summary(short), "effective sample size below 400 for [0-9]+ parameters")
  rep <- s$convergence
  stats <- Corvane:::convergence_stats(short$draws)
  expect_equal(rep$max_rhat, max(stats[, "rhat"]))
  expect_equal(rep$min_ess_tail, min(stats[, "ess_tail"]))
  expect_identical(rep$low_ess, rownames(stats)[pmin(stats[, 2], stats[, 3]) < 400])
  out <- capture.output(print(s))
  expect_true(sprintf("Convergence: max R-hat %.3f; min bulk ESS %.0f, min tail ESS %.0f",
                      rep$max_rhat, rep$min_ess_bulk, rep$min_ess_tail) %in% out)
  long <- diallel(y ~ 1, d, effects = "additive", chains = 2, iter = 3000, seed = 1,
                  progress = FALSE)
  expect_no_warning(capture.output(print(long)))
  expect_no_warning(s <- summary(long))
  expect_lte(s$convergence$max_rhat, 1.01)
  expect_gte(min(s$convergence$min_ess_bulk, s$convergence$min_ess_tail), 400)
})

test_that("the pointwise log-likelihood is the one dic() uses and loo runs on it", {
  skip_if_not_installed("loo")
  d <- sim_diallel(81, 3, n_per_cross = 4, sex = TRUE)
  d$sex[c(2, 9, 20)] <- NA
  d$y[5] <- NA
  top <- d$y > quantile(d$y, 0.85, na.rm = TRUE) & !is.na(d$y)
  d$y[top] <- NA
  d$y[5] <- 0      # the missing one can not be combined with censoring: use one of each kind
  fit <- diallel(y ~ 1, d, sex = "sex", effects = "additive", censor = top,
                 censor_limits = c(quantile(d$y, 0.8, na.rm = TRUE), Inf), chains = 2,
                 iter = 400, seed = 3, progress = FALSE)
  ll <- log_lik(fit)
  expect_identical(dim(ll), c(400L, nrow(d)))
  per_draw <- unlist(lapply(fit$draws, function(M) Corvane:::observed_loglik(fit, M)))
  expect_equal(rowSums(ll), per_draw)
  expect_equal(dic(fit)[["Dbar"]], -2 * mean(rowSums(ll)))
  # one censored response of unknown sex by hand: its interval's probability mixed over sexes
  M <- as.matrix(fit)
  i <- which(top)[1]
  lim <- fit$censor_limits
  D <- Corvane:::sex_half_difference(fit$layout, fit$j[i], fit$k[i], NULL)
  z0 <- Corvane:::design_rows(fit$layout, fit$j[i], fit$k[i], 0, NULL)
  p <- ncol(z0)
  m0 <- drop(M[, 1:p] %*% t(z0)); dd <- drop(M[, 1:p] %*% t(D)); s <- sqrt(M[, ncol(M)])
  inside <- function(m) pnorm((lim[2] - m) / s) - pnorm((lim[1] - m) / s)
  q <- fit$sex_prior
  by_hand <- if (i %in% fit$unknown) log(q * inside(m0 + dd) + (1 - q) * inside(m0 - dd)) else
    log(inside(m0 + (as.numeric(d$sex[i] == "M") - 0.5) * 2 * dd))
  expect_equal(ll[, as.character(i)], by_hand)
  l <- suppressWarnings(loo::loo(fit))
  arr <- Corvane:::loglik_array(fit)
  ref <- suppressWarnings(loo::loo(arr, r_eff = loo::relative_eff(exp(arr))))
  expect_equal(l$estimates, ref$estimates)
  w <- suppressWarnings(loo::waic(fit))
  expect_equal(w$estimates, suppressWarnings(loo::waic(ll))$estimates)
})

test_that("compare_models orders fits of the same data and refuses different data", {
  skip_if_not_installed("loo")
  d <- sim_diallel(91, 4, n_per_cross = 3, effect_sd = c(additive = 2, inbred = 0.1,
                                                          maternal = 0.1, symmetric = 0.1,
                                                          asymmetric = 0.1))
  full <- diallel(y ~ 1, d, chains = 2, iter = 400, seed = 1, progress = FALSE)
  none <- diallel(y ~ 1, d, effects = "none", chains = 2, iter = 400, seed = 1, progress = FALSE)
  tab <- suppressWarnings(compare_models(none, additive = full))
  expect_identical(tab$model, c("additive", "none"))
  expect_equal(tab$DIC, c(dic(full)[["DIC"]], dic(none)[["DIC"]]))
  lf <- suppressWarnings(loo::loo(full))
  expect_equal(tab$elpd_loo[1], lf$estimates["elpd_loo", "Estimate"])
  expect_equal(tab$elpd_diff, c(0, tab$elpd_loo[2] - tab$elpd_loo[1]))
  expect_output(print(tab), "ordered by LOO")
  by_dic <- compare_models(none, full, loo = FALSE)
  expect_identical(by_dic$model, c("full", "none"))
  other <- d
  other$y[1] <- other$y[1] + 1
  f2 <- diallel(y ~ 1, other, effects = "none", chains = 2, iter = 100, seed = 1,
                progress = FALSE)
  expect_error(compare_models(full, f2, loo = FALSE),
               "`full` and `f2` are fits of different data")
  expect_error(compare_models(full, lm(y ~ 1, d)), "is not a diallel fit")
})

test_that("y ~ . adds only the columns the model does not already use", {
  d <- sim_diallel(101, 3, n_per_cross = 3, sex = TRUE)
  d$w <- rnorm(nrow(d))
  d$cens <- FALSE
  fit <- suppressMessages(suppressWarnings(diallel(y ~ ., d, sex = "sex", censor = "cens", method = "joint")))
  expect_identical(fit$layout$cov_names, "w")
  expect_identical(fit$layout$fixed, c("(Intercept)", "sex", "inbred", "w"))
  same <- suppressMessages(suppressWarnings(diallel(y ~ w, d, sex = "sex", censor = "cens", method = "joint")))
  expect_equal(coef(fit), coef(same))
  # without a sex column in the model, the sex column is a covariate like any other
  d$cens <- NULL
  fit2 <- suppressMessages(suppressWarnings(diallel(y ~ . - sex, d, method = "joint")))
  expect_identical(fit2$layout$cov_names, "w")
})

# REML of a fit's own model by lme4: each class's columns of the design one random-effect block
# with its own variance; the intercept and the overall inbreeding term fixed.
reml_variances <- function(fit) {
  lay <- fit$layout
  X <- model.matrix(fit)
  d <- data.frame(y = fit$y, inbred = X[, "inbred"])
  for (g in lay$groups) {
    lev <- Corvane:::effect_label(lay$coef_names[lay$group_of %in% g])
    d[[paste0("f_", g)]] <- factor(rep(lev, length.out = nrow(d)), levels = lev)
  }
  f <- as.formula(paste("y ~ inbred +", paste0("(1 | f_", lay$groups, ")", collapse = " + ")))
  lf <- lme4::lFormula(f, d)
  for (nm in names(lf$reTrms$Ztlist))
    lf$reTrms$Ztlist[[nm]] <- Matrix::Matrix(t(X[, lay$group_of %in% sub("^1 \\| f_", "", nm),
                                                 drop = FALSE]), sparse = TRUE)
  lf$reTrms$Zt <- do.call(rbind, lf$reTrms$Ztlist)
  dev <- do.call(lme4::mkLmerDevfun, lf)
  m <- lme4::mkMerMod(environment(dev), lme4::optimizeLmer(dev), lf$reTrms, lf$fr)
  vc <- as.data.frame(lme4::VarCorr(m))
  setNames(vc$vcov, sub("^f_", "", vc$grp))[c(lay$groups, "Residual")]
}

test_that("method = \"mode\" estimates the variances near REML where the joint mode collapses", {
  skip_if_not_installed("lme4")
  classes <- c("additive", "inbred", "symmetric", "asymmetric")
  d <- sim_diallel(7, 8, n_per_cross = 2, effects = classes, noise_sd = 1.5,
                   effect_sd = c(additive = 2, inbred = 1.5, symmetric = 1, asymmetric = 0.7))
  vb <- diallel(y ~ 1, d, effects = classes, method = "mode")
  expect_true(vb$converged)
  expect_warning(joint <- diallel(y ~ 1, d, effects = classes, method = "joint"),
                 "the joint posterior mode puts the variance of .*\"symmetric\", \"asymmetric\"")
  vn <- c(sprintf("var(%s)", classes), "var(residual)")
  ref <- reml_variances(vb)
  est <- vb$draws[[1]][1, vn]
  # the well-informed variances within 20% of REML; the small epistatic ones not collapsed
  expect_lt(max(abs(est[c(1, 3, 5)] / ref[c(1, 3, 5)] - 1)), 0.2)
  expect_gt(est[[3]], 0.5 * ref[[3]])
  expect_lt(joint$draws[[1]][1, vn[3]], 0.1 * ref[[3]])
  # the estimates solve the coordinate-ascent equations: the normal factor's mean given the
  # variance factors' expected precisions
  setup <- Corvane:::diallel_setup(y ~ 1, d, effects = classes, method = "mode")
  s2 <- setup$scale^2
  X <- as.matrix(setup$Xfit)
  n_g <- c(8, 8, 28, 28)
  shape <- 0.5 * n_g + setup$dftau
  inv_tau <- est[1:4] / s2 * (shape - 1) / shape
  shape_s <- 0.5 * (setup$sdfSigma + nrow(X))
  inv_s2 <- est[[5]] / s2 * (shape_s - 1) / shape_s
  prec <- c(1 / setup$sTauFixed, rep(1 / inv_tau, n_g))
  b <- solve(crossprod(X) / inv_s2 + diag(prec), crossprod(X, setup$ysfit) / inv_s2)
  beta <- vb$draws[[1]][1, 1:ncol(X)] / setup$scale
  beta[1] <- (vb$draws[[1]][1, 1] - setup$centre) / setup$scale
  expect_equal(unname(beta), drop(b), tolerance = 1e-6)
})

test_that("pp_check() draws bayesplot's comparison of observed and predicted responses", {
  skip_if_not_installed("bayesplot")
  ff <- accessor_fixture()
  p <- bayesplot::pp_check(ff$fit, ndraws = 10)
  expect_s3_class(p, "ggplot")
  expect_error(bayesplot::pp_check(ff$fit, type = "nope"), "bayesplot has no function ppc_nope()",
               fixed = TRUE)
})

test_that("method = \"mode\" under Student-t noise down-weights an outlier", {
  d <- sim_diallel(111, 4, n_per_cross = 4, effects = "additive")
  d$y[7] <- d$y[7] + 25
  fit <- diallel(y ~ 1, d, effects = "additive", noise = "student", df = 4, method = "mode")
  expect_true(fit$converged)
  expect_identical(which.min(fit$weights), 7L)
  expect_lt(fit$weights[7], 0.1)
  expect_gt(min(fit$weights[-7]), 0.3)
  # the outlier barely moves the additive effects, unlike under Gaussian noise
  clean <- d
  clean$y[7] <- clean$y[7] - 25
  ref <- coef(diallel(y ~ 1, clean, effects = "additive", method = "mode"), class = "additive")
  gauss <- coef(diallel(y ~ 1, d, effects = "additive", method = "mode"), class = "additive")
  expect_lt(max(abs(coef(fit, class = "additive") - ref)), max(abs(gauss - ref)) / 3)
})
