# What users rely on without thinking about it: the order of the rows does not matter, strain
# labels are only labels, swapping the parent columns is the mirror model, predict() on the
# training rows is fitted(), a multisession plan gives the sequential plan's draws, and with no
# effect classes the model is the linear regression lm() fits. Posteriors are compared within
# their Monte Carlo error (standard error of each mean from its effective sample size; the
# variances on the log scale, where their draws are near normal).

metamorphic_data <- function() {
  d <- sim_diallel(71, 4, n_per_cross = 3, sex = TRUE, sex_effect = 1, mean = 5)
  set.seed(72)
  d$x <- rnorm(nrow(d))
  d$y <- d$y + 0.8 * d$x
  d$y[c(4, 19, 33)] <- NA                  # imputed responses follow their rows
  d
}

metamorphic_fit <- function(d, ...) {
  diallel(y ~ x, d, sex = "sex", sex_effects = "maternal", chains = 2, iter = 3000,
          seed = 17, progress = FALSE, ...)
}

# Posterior means with their Monte Carlo standard errors, variances on the log scale.
posterior_means <- function(fit) {
  M <- as.matrix(fit)
  v <- startsWith(colnames(M), "var(")
  M[, v] <- log(M[, v])
  ess <- pmax(coda::effectiveSize(coda::mcmc.list(lapply(fit$draws, function(D) {
    D[, v] <- log(D[, v]); coda::mcmc(D)
  }))), 20)
  list(mean = colMeans(M), se = apply(M, 2, stats::sd) / sqrt(ess))
}

# Two posteriors agree when every mean of `a`, mapped by the names and signs of `map` (a
# named vector of signs, names of `b` for the names of `a`), lies within 5 standard errors of
# the difference of its counterpart in `b`.
expect_same_posterior <- function(a, b, names_b = NULL, signs = 1) {
  pa <- posterior_means(a); pb <- posterior_means(b)
  if (is.null(names_b)) names_b <- names(pa$mean)
  expect_setequal(names_b, names(pb$mean))
  z <- (signs * pa$mean - pb$mean[names_b]) / sqrt(pa$se^2 + pb$se[names_b]^2)
  expect_true(all(abs(z) < 5), label = paste("largest |z|", format(max(abs(z)))))
}

test_that("shuffled rows give the same posterior, with imputed responses following their rows", {
  d <- metamorphic_data()
  set.seed(73)
  perm <- sample(nrow(d))
  a <- metamorphic_fit(d)
  b <- metamorphic_fit(d[perm, ])
  expect_same_posterior(a, b)
  expect_equal(fitted(b), fitted(a)[perm], tolerance = 0.05, ignore_attr = TRUE)
  imputed_mean <- function(f) colMeans(do.call(rbind, f$imputed))
  # row r of the shuffled data is row perm[r] of the original
  expect_equal(unname(imputed_mean(b)[as.character(match(c(4, 19, 33), perm))]),
               unname(imputed_mean(a)[c("4", "19", "33")]), tolerance = 0.15)
})

test_that("relabelled strains permute the effects, and pair effects follow the order of the new labels", {
  d <- metamorphic_data()
  new <- c(A = "d", B = "b", C = "a", D = "c")
  r <- d
  r$mother <- unname(new[as.character(d$mother)])
  r$father <- unname(new[as.character(d$father)])
  a <- metamorphic_fit(d)
  b <- metamorphic_fit(r)
  expect_identical(b$strains, c("a", "b", "c", "d"))
  # additive[A] is additive[d]; symmetric[A:B] is symmetric[b:d]; asymmetric[A:B] (mother A,
  # father B counted +1/2) is minus asymmetric[b:d], whose + side is mother b = B
  pn <- colnames(a$draws[[1]])
  rename <- function(nm) {
    lab <- Corvane:::effect_label(nm)
    if (lab == nm) return(list(name = nm, sign = 1))
    parts <- strsplit(lab, ":", fixed = TRUE)[[1]]
    mapped <- unname(new[parts])
    flip <- length(mapped) == 2 && mapped[1] > mapped[2]
    prefix <- sub("\\[.*$", "", nm)
    list(name = sprintf("%s[%s]", prefix, paste(sort(mapped), collapse = ":")),
         sign = if (flip && grepl("asymmetric", prefix)) -1 else 1)
  }
  m <- lapply(pn, rename)
  names_b <- vapply(m, `[[`, "", "name")
  signs <- vapply(m, `[[`, 1, "sign")
  expect_true(any(signs < 0))
  expect_same_posterior(a, b, names_b, signs)
})

test_that("swapping the mother and father columns flips the maternal and asymmetric effects and keeps the rest", {
  d <- metamorphic_data()
  a <- metamorphic_fit(d)
  b <- metamorphic_fit(d, mother = "father", father = "mother")
  pn <- colnames(a$draws[[1]])
  flip <- grepl("^(sex:)?(maternal|asymmetric)\\[", pn)
  expect_true(sum(flip) > 8)
  expect_same_posterior(a, b, pn, ifelse(flip, -1, 1))
})

test_that("predict() on the training rows is fitted(), with covariates and an offset", {
  d <- metamorphic_data()
  d$o <- seq_len(nrow(d)) / 10
  for (f in list(y ~ x, y ~ x + offset(o), y ~ 1)) {
    fit <- diallel(f, d, sex = "sex", chains = 1, iter = 200, seed = 3, progress = FALSE)
    expect_equal(predict(fit, d)$fit, unname(fitted(fit)), tolerance = 1e-12)
    expect_equal(predict(fit)$fit, unname(fitted(fit)), tolerance = 1e-12)
  }
})

test_that("a multisession plan gives the sequential plan's draws, imputations and weights", {
  skip_if_not_installed("future")
  d <- metamorphic_data()
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  run <- function() diallel(y ~ x, d, sex = "sex", noise = "student", chains = 2, iter = 80,
                            seed = 5, progress = FALSE)
  a <- run()
  future::plan("multisession", workers = 2)
  b <- run()
  future::plan("sequential")
  expect_identical(b$draws, a$draws)
  expect_identical(b$imputed, a$imputed)
  expect_identical(b$weights, a$weights)
})

test_that("with no effect classes the fit is the linear regression lm() fits", {
  d <- metamorphic_data()
  d <- d[!is.na(d$y), ]
  d$w <- rep(c(-1, 0, 2), length.out = nrow(d))
  fit <- diallel(y ~ x + w, d, effects = "none", chains = 2, iter = 4000, seed = 9,
                 progress = FALSE)
  ref <- lm(y ~ x + w, d)
  pm <- posterior_means(fit)
  est <- pm$mean[names(coef(ref))]
  # the prior (sd 10 response sds) moves the estimates by far less than their Monte Carlo error
  expect_true(all(abs(est - coef(ref)) < 5 * pm$se[names(coef(ref))]))
  # posterior sds are the lm standard errors, inflated by the t tails (df n - 3)
  B <- as.matrix(fit)[, names(coef(ref))]
  ratio <- apply(B, 2, stats::sd) / sqrt(diag(vcov(ref))) / sqrt((nrow(d) - 3) / (nrow(d) - 5))
  expect_true(all(ratio > 0.9 & ratio < 1.1), label = paste(format(ratio), collapse = " "))
  # fitted values are lm's at the posterior mean
  expect_equal(fitted(fit), drop(model.matrix(ref) %*% coef(fit)[names(coef(ref))]),
               ignore_attr = TRUE)
})
