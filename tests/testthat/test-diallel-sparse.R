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
  msg <- "draw = \"sparse\"` samples fits with every sex known"
  quiet <- function(...) suppressMessages(diallel(y ~ 1, d, progress = FALSE, ...))
  d$sex[2] <- NA
  expect_error(quiet(sex = "sex", draw = "sparse"), msg)
  expect_error(diallel(y ~ 1, d, draw = "cholesky"), "should be one of")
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
    list(list(data = unknown, sex = "sex"), "dense"),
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
