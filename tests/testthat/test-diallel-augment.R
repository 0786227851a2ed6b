# Missing responses, censored responses, unknown sex and Student-t noise, end to end.

test_that("missing responses are imputed from their posterior predictive distribution", {
  d <- sim_diallel(61, 5, n_per_cross = 4, mean = 30, noise_sd = 2, effects = "general",
                   effect_sd = 2)
  hidden <- sort(sample(nrow(d), 15))
  truth_y <- d$y[hidden]
  d$y[hidden] <- NA
  fit <- diallel(y ~ 1, d, effects = "general", chains = 2, iter = 1000, seed = 7,
                 progress = FALSE)
  imp <- do.call(rbind, fit$imputed)
  expect_identical(colnames(imp), as.character(hidden))
  pr <- predict(fit)[hidden, ]
  sigma <- sqrt(mean(do.call(rbind, fit$draws)[, "var(residual)"]))
  # each imputed response: mean at the expected response, spread of the noise (and a little more)
  expect_lt(max(abs(colMeans(imp) - pr$fit)), 0.25 * sigma)
  expect_true(all(apply(imp, 2, sd) > 0.9 * sigma & apply(imp, 2, sd) < 1.3 * sigma))
  expect_lt(mean(abs(colMeans(imp) - truth_y)), 2.5 * sigma)
  expect_true(all(is.na(residuals(fit)[hidden])))
  truth <- attr(d, "truth")
  q <- apply(do.call(rbind, fit$draws)[, names(truth)], 2, quantile, c(0.005, 0.995))
  expect_gt(mean(truth >= q[1, ] & truth <= q[2, ]), 0.85)
})

test_that("censored responses are drawn within their interval and correct the estimates", {
  d <- sim_diallel(62, 4, n_per_cross = 8, mean = 0, noise_sd = 1, effects = "additive",
                   effect_sd = 1.5)
  limit <- quantile(d$y, 0.7)
  cens <- d$y > limit
  d$y[cens] <- NA
  fit <- diallel(y ~ 1, d, effects = "additive", censor = cens, censor_limits = c(limit, Inf),
                 chains = 2, iter = 1000, seed = 8, progress = FALSE)
  imp <- do.call(rbind, fit$imputed)
  expect_identical(ncol(imp), sum(cens))
  expect_true(all(imp >= limit))
  naive <- d; naive$y[cens] <- limit
  nf <- diallel(y ~ 1, naive, effects = "additive", chains = 1, iter = 600, seed = 8,
                progress = FALSE)
  truth <- attr(d, "truth")
  mean_of <- function(f) colMeans(do.call(rbind, f$draws))
  # the censored fit recovers the mean and the noise; treating censored values as the limit
  # pulls both down
  expect_lt(abs(mean_of(fit)[["(Intercept)"]] - truth[["(Intercept)"]]),
            abs(mean_of(nf)[["(Intercept)"]] - truth[["(Intercept)"]]))
  expect_gt(mean_of(fit)[["var(residual)"]], mean_of(nf)[["var(residual)"]])
  expect_true(is.finite(dic(fit)[["DIC"]]))
})

test_that("the sex of offspring of unknown sex is imputed", {
  d <- sim_diallel(63, 4, n_per_cross = 10, sex = TRUE, sex_effect = 4, noise_sd = 1,
                   effects = "additive", effect_sd = 0.5)
  hidden <- sort(sample(nrow(d), 30))
  true_sex <- d$sex[hidden]
  d$sex[hidden] <- NA
  fit <- diallel(y ~ 1, d, sex = "sex", effects = "additive", chains = 2, iter = 800,
                 seed = 9, progress = FALSE)
  expect_identical(names(fit$sex_prob), as.character(hidden))
  guess <- ifelse(fit$sex_prob > 0.5, "M", "F")
  expect_gt(mean(guess == true_sex), 0.85)
  # the sex effect agrees with the fit that knows every sex
  known <- diallel(y ~ 1, sim_diallel(63, 4, n_per_cross = 10, sex = TRUE, sex_effect = 4,
                                      noise_sd = 1, effects = "additive", effect_sd = 0.5),
                   sex = "sex", effects = "additive", chains = 2, iter = 800, seed = 9,
                   progress = FALSE)
  sx <- do.call(rbind, fit$draws)[, "sex"]
  expect_lt(abs(mean(sx) - coef(known)[["sex"]]), 2 * sd(sx))
  expect_equal(fit$sex_prior, mean(d$sex == "M", na.rm = TRUE))
  # a given prior probability is used as such
  f2 <- diallel(y ~ 1, d, sex = "sex", effects = "additive", chains = 1, iter = 50, seed = 9,
                priors = diallel_priors(sex_prob = 0.3), progress = FALSE)
  expect_identical(f2$sex_prior, 0.3)
})

test_that("Student-t noise down-weights outliers", {
  d <- sim_diallel(64, 4, n_per_cross = 6, noise_sd = 0.5, effects = "additive")
  out <- c(4, 40, 77)
  d$y[out] <- d$y[out] + c(8, -9, 10)
  fit <- diallel(y ~ 1, d, effects = "additive", noise = "student", df = 3, chains = 2,
                 iter = 600, seed = 10, progress = FALSE)
  expect_true(all(fit$weights[out] < 0.2))
  expect_gt(median(fit$weights[-out]), 0.8)
  expect_output(suppressWarnings(print(fit)), "Noise: Student-t, 3 df", fixed = TRUE)
  gauss <- diallel(y ~ 1, d, effects = "additive", chains = 2, iter = 600, seed = 10,
                   progress = FALSE)
  truth <- attr(d, "truth")
  err <- function(f) sqrt(mean((coef(f)[names(truth)] - truth)[-1]^2))
  expect_lt(err(fit), err(gauss))
})

test_that("dic() mixes the likelihood over both sexes for every response of unknown sex", {
  d <- sim_diallel(64, 3, n_per_cross = 6, sex = TRUE, sex_effect = 3, effects = "additive")
  limit <- quantile(d$y, 0.75)
  cens <- d$y > limit
  d$y[cens] <- NA
  d$sex[c(which(cens)[1:3], which(!cens)[2:4])] <- NA  # censored and observed ones
  fit <- diallel(y ~ 1, d, sex = "sex", effects = "additive", censor = cens,
                 censor_limits = c(limit, Inf), chains = 1, iter = 40, seed = 3,
                 priors = diallel_priors(sex_prob = 0.3), progress = FALSE)
  M <- fit$draws[[1]][1:4, ]
  # Each response's likelihood written out: the density of an observed response or the
  # probability of a censored one's interval, at each sex it may have, weighted by the prior
  # probability of that sex (sex_prior is that of the sex coded +1/2).
  n <- length(fit$y); p <- length(fit$layout$coef_names)
  rows_at <- function(z) Corvane:::design_rows(fit$layout, fit$j, fit$k, z, fit$cov)
  Xhi <- rows_at(rep(0.5, n)); Xlo <- rows_at(rep(-0.5, n)); Xz <- rows_at(fit$z)
  expected <- apply(M, 1, function(draw) {
    b <- draw[seq_len(p)]; s <- sqrt(draw[length(draw)])
    sum(vapply(setdiff(seq_len(n), fit$missing), function(i) {
      unknown <- i %in% fit$unknown
      mu <- if (unknown) c(sum(Xhi[i, ] * b), sum(Xlo[i, ] * b)) else sum(Xz[i, ] * b)
      w <- if (unknown) c(fit$sex_prior, 1 - fit$sex_prior) else 1
      lik <- if (i %in% fit$censored) pnorm((limit - mu) / s, lower.tail = FALSE)
             else dnorm(fit$y[i], mu, s)
      log(sum(w * lik))
    }, numeric(1)))
  })
  expect_true(any(fit$censored %in% fit$unknown))
  expect_equal(Corvane:::observed_loglik(fit, M), unname(expected), tolerance = 1e-10)
})
