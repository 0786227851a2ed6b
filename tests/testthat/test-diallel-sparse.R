# diallel(draw = "sparse"): the structured coefficient draw behind the modelling interface.

test_that("the default draw is the structured one, and fits the same posterior as the dense draw", {
  set.seed(3)
  d <- simulate_diallel(5, 4, sex = TRUE, sex_effects = TRUE)
  d$y[c(3, 40)] <- NA
  fit <- function(...) diallel(y ~ 1, d, sex = "sex", sex_effects = TRUE, chains = 2,
                               iter = 3000, seed = 9, progress = FALSE, ...)
  sp <- fit()
  de <- fit(draw = "dense")
  expect_identical(c(sp$draw, de$draw), c("sparse", "dense"))
  expect_s3_class(sp, "diallel_fit")
  ms <- colMeans(do.call(rbind, sp$draws)); md <- colMeans(do.call(rbind, de$draws))
  sds <- apply(do.call(rbind, de$draws), 2, stats::sd)
  expect_identical(names(ms), names(md))
  # 6000 draws from each: the means agree to a small share of a posterior sd.
  expect_lt(max(abs(ms - md) / sds), 0.25)
  expect_identical(dim(sp$draws[[1]]), dim(de$draws[[1]]))
  expect_true(all(is.finite(unlist(sp$ymiss))))
  expect_output(print(suppressWarnings(summary(sp))))
})

test_that("diallel(draw = \"sparse\") fits Student-t noise and refuses what it does not sample", {
  set.seed(3)
  d <- simulate_diallel(4, 3, sex = TRUE)
  d$y[5] <- d$y[5] + 30
  fit <- suppressMessages(diallel(y ~ 1, d, noise = "student", df = 3, chains = 2, iter = 400,
                                  seed = 2, progress = FALSE, draw = "sparse"))
  # The outlier gets by far the smallest average weight.
  expect_true(all(is.finite(fit$weights)))
  expect_identical(which.min(fit$weights), 5L)
  quiet <- function(...) suppressMessages(diallel(y ~ 1, d, progress = FALSE, ...))
  # offspring of unknown sex are sampled (their sex replayed); the modes refuse them
  d$sex[2] <- NA
  expect_error(quiet(sex = "sex", method = "mode", draw = "sparse"),
               "method = \"mode\" needs every sex known", fixed = TRUE)
  expect_error(diallel(y ~ 1, d, draw = "cholesky"), "should be one of")
})

test_that("diallel(draw = \"sparse\") samples offspring of unknown sex as the dense draw does", {
  set.seed(5)
  d <- simulate_diallel(4, 6, sex = TRUE, sex_effect = 1.5, sex_effects = "additive",
                        noise_sd = 0.7)
  d$sex[c(2, 9, 20, 33, 41, 57, 70, 88)] <- NA
  # Without the scale move the recorded coefficients are those each code was drawn given.
  fit <- function(draw) suppressMessages(
    diallel(y ~ 1, d, sex = "sex", sex_effects = "additive", chains = 2, iter = 4000, seed = 11,
            progress = FALSE, draw = draw, scale_move = FALSE))
  sp <- fit("sparse")
  de <- fit("dense")
  expect_identical(names(sp), names(de))
  expect_identical(names(sp$sex_prob), names(de$sex_prob))
  expect_identical(sp$draw, "sparse")
  # Posterior means within Monte Carlo error (effective sample sizes from the chains).
  mc <- function(f) {
    M <- coda::as.mcmc.list(lapply(f$draws, coda::mcmc))
    s <- summary(M)$statistics
    list(mean = s[, "Mean"], var = s[, "SD"]^2 / pmax(coda::effectiveSize(M), 1))
  }
  a <- mc(sp); b <- mc(de)
  expect_lt(max(abs(a$mean - b$mean) / sqrt(a$var + b$var)), 4.5)
  # The probability of the second sex given each draw (the conditional written out here): its
  # mean over the draws estimates the posterior probability, and given the draws the recorded
  # codes are independent with these probabilities, so the imputed share differs from that mean
  # by a sum of independent terms of known variance.
  u <- sp$unknown
  given_draws <- function(f) {
    row <- function(z) Corvane:::design_rows(f$layout, f$j[u], f$k[u], rep(z, length(u)), NULL)
    X1 <- row(0.5); X0 <- row(-0.5)
    M <- do.call(rbind, f$draws)
    B <- M[, colnames(X1)]
    Y <- matrix(f$y[u], nrow(M), length(u), byrow = TRUE)
    odds <- (-0.5 * (B %*% t(X1) - Y)^2 + 0.5 * (B %*% t(X0) - Y)^2) / M[, "var(residual)"]
    stats::plogis(odds + stats::qlogis(f$sex_prior))
  }
  P <- given_draws(sp); Q <- given_draws(de)
  expect_true(min(colMeans(P)) < 0.2 && max(colMeans(P)) > 0.8)  # the data tell the sexes
  for (f in list(list(sp, P), list(de, Q))) {
    R <- f[[2]]
    z <- (f[[1]]$sex_prob - colMeans(R)) / (sqrt(colSums(R * (1 - R))) / nrow(R))
    expect_lt(max(abs(z)), 4, label = f[[1]]$draw)
  }
  se2 <- function(P) apply(P, 2, stats::var) / pmax(coda::effectiveSize(coda::mcmc(P)), 1)
  expect_lt(max(abs(colMeans(P) - colMeans(Q)) / sqrt(se2(P) + se2(Q))), 4)
})

test_that("draw = \"auto\" takes the structured draw wherever it applies and the dense one elsewhere", {
  set.seed(5)
  d <- simulate_diallel(4, 2, sex = TRUE)
  d$y[3] <- NA
  unknown <- d
  unknown$sex[c(2, 9)] <- NA
  # each case: the fit's arguments and the draw that "auto" records
  cases <- list(
    list(list(), "sparse"),
    list(list(noise = "student", censor = !is.na(d$y) & d$y > 2,
              censor_limits = c(2, Inf)), "sparse"),
    list(list(data = unknown, sex = "sex"), "sparse"),
    list(list(method = "mode"), "sparse"),
    list(list(method = "joint", noise = "student"), "sparse"))
  for (case in cases) {
    args <- utils::modifyList(list(y ~ 1, data = d, chains = 1, iter = 20, seed = 1,
                                   progress = FALSE), case[[1]])
    f <- suppressWarnings(do.call(diallel, args))
    expect_identical(f$draw, case[[2]], label = deparse(names(case[[1]])))
    # the default is the draw it records, draw for draw
    f2 <- suppressWarnings(do.call(diallel, c(args, draw = case[[2]])))
    expect_identical(f$draws, f2$draws)
  }
})

test_that("censoring limits per response combine with offspring of unknown sex", {
  set.seed(9)
  d <- simulate_diallel(3, n_per_cross = 4, sex = TRUE, sex_effect = 1)
  n <- nrow(d)
  lim <- cbind(rep(NA_real_, n), rep(NA_real_, n))
  lim[1:3, 1] <- d$y[1:3] - 0.5; lim[1:3, 2] <- Inf        # right censored, limits of their own
  lim[4:5, 1] <- -Inf; lim[4:5, 2] <- d$y[4:5] + 0.3       # left censored
  d$y[1:3] <- lim[1:3, 1]; d$y[4:5] <- lim[4:5, 2]
  d$sex[c(2, 4, 11, 20)] <- NA                             # one censored, one left censored
  fit <- suppressMessages(diallel(y ~ 1, d, sex = "sex", censor = lim, chains = 1, iter = 200,
                                  seed = 5, progress = FALSE))
  expect_identical(fit$draw, "sparse")
  expect_true(all(is.finite(fit$draws[[1]])))
  expect_identical(names(fit$sex_prob), c("2", "4", "11", "20"))
  expect_true(all(fit$sex_prob > 0 & fit$sex_prob < 1))
})

test_that("the modes on the structured draw are the modes on the dense draw", {
  set.seed(8)
  d <- simulate_diallel(4, 3, sex = TRUE, sex_effects = TRUE)
  d$w <- rnorm(nrow(d))
  d$y[c(4, 19)] <- NA
  d$y[7] <- d$y[7] + 8
  d2 <- rbind(transform(d, site = "north"), transform(d, site = "south", y = y + rnorm(nrow(d))))
  # each case: data and the fit's arguments (sex effects, Student-t noise, a covariate, missing
  # responses, an environment with its interactions, a random term)
  cases <- list(
    list(d, list(sex = "sex", sex_effects = TRUE)),
    list(d, list(formula = y ~ w, noise = "student", df = 3)),
    list(d, list(formula = y ~ w, sex = "sex", effects = c("additive", "maternal", "symmetric"))),
    list(d2, list(formula = y ~ (1 | site:sex), effects = c("additive", "inbred"),
                  environment = "site")))
  for (case in cases) for (method in c("joint", "mode")) {
    args <- utils::modifyList(list(formula = y ~ 1, method = method, tolerance = 1e-12,
                                   iter = 5000), case[[2]])
    fit <- function(draw)
      suppressWarnings(do.call(diallel, c(args, list(data = case[[1]], draw = draw))))
    sp <- fit("sparse"); de <- fit("dense")
    label <- paste(method, deparse(case[[2]]))
    expect_identical(c(sp$draw, de$draw), c("sparse", "dense"))
    expect_true(sp$converged, label = label)
    expect_identical(colnames(sp$draws[[1]]), colnames(de$draws[[1]]))
    expect_equal(sp$draws[[1]], de$draws[[1]], tolerance = 1e-8, label = label)
    expect_equal(sp$weights, de$weights, tolerance = 1e-8, label = label)
  }
})

test_that("the structured traces are those of the dense inverse, whatever the split", {
  set.seed(12)
  # a diallel-like pattern (two fixed columns, four strain columns, pair columns touching their
  # two strains), a dense one (no column eliminated) and every column fixed
  J <- 4; pairs <- t(utils::combn(J, 2))
  rows <- pairs[rep(seq_len(nrow(pairs)), each = 3), ]
  strain <- matrix(0, nrow(rows), J)
  strain[cbind(seq_len(nrow(rows)), rows[, 1])] <- 1
  strain[cbind(seq_len(nrow(rows)), rows[, 2])] <- 1
  pair <- diag(nrow(pairs))[rep(seq_len(nrow(pairs)), each = 3), ]
  X1 <- cbind(1, rnorm(nrow(rows)), strain, pair, pair * rnorm(nrow(rows)))
  X2 <- matrix(rnorm(60), 12, 5)
  for (case in list(list(X1, 2L), list(X2, 1L), list(X2, 5L))) {
    X <- case[[1]]; n <- nrow(X); p <- ncol(X)
    w <- rexp(n); d <- rexp(p); y <- rnorm(n)
    sp <- Corvane:::sparse_algebra(Matrix::Matrix(X, sparse = TRUE), case[[2]])
    split <- Corvane:::eliminated_blocks(Matrix::Matrix(X, sparse = TRUE), case[[2]])
    expect_setequal(c(split$B, split$S), seq_len(p))
    V <- solve(crossprod(X, w * X) / 0.7 + diag(d))
    got <- sp$gaussian(w, 0.7, d, y)
    expect_equal(got$mean, drop(V %*% crossprod(X, w * y)) / 0.7, tolerance = 1e-10)
    expect_equal(got$var, diag(V), tolerance = 1e-10)
    expect_equal(got$spread, rowSums((X %*% V) * X), tolerance = 1e-10)
    expect_equal(sp$fitted(got$mean), drop(X %*% got$mean), tolerance = 1e-12)
  }
  # the diallel pattern's pair columns are eliminated, the fixed ones never
  split <- Corvane:::eliminated_blocks(Matrix::Matrix(X1, sparse = TRUE), 2L)
  expect_true(all(7:18 %in% split$B))
  expect_true(all(1:2 %in% split$S))
})
