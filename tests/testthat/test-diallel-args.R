# Argument checks of diallel(): every bad input stops with a message naming what is wrong,
# before any sampling, and leaves the caller's data alone.

small_diallel <- function(...) {
  set.seed(5)
  simulate_diallel(4, n_per_cross = 2, ...)
}

test_that("bad inputs stop with a clear message", {
  d <- small_diallel(sex = TRUE)
  chr <- d; chr$y <- as.character(chr$y)
  fac <- d; fac$y <- factor(round(fac$y))
  one_role <- d[d$father != "A", ]
  three_sexes <- d; three_sexes$sex <- factor(rep(c("F", "M", "X"), length.out = nrow(d)))
  na_mother <- d; na_mother$mother[3] <- NA
  cens <- d; cens$y[1:2] <- NA
  flat <- d; flat$y <- 3; flat$y[4] <- NA
  named <- d; named$inbred <- seq_len(nrow(d)); named$gender <- d$sex
  named$sex <- rev(named$inbred) %% 5
  top <- d$y > quantile(d$y, 0.8)
  cases <- list(
    list(quote(diallel(y ~ 1, d, mother = "dam")),
         "`data` has no column \"dam\" (named by `mother`)"),
    list(quote(diallel(y ~ 1, d, sex = "gender")),
         "`data` has no column \"gender\" (named by `sex`)"),
    list(quote(diallel(weight ~ 1, d)), "`data` has no column \"weight\" (used in `formula`)"),
    list(quote(diallel(y ~ 1, as.matrix(d))), "`data` must be a data frame"),
    list(quote(diallel(~ y, d)), "`formula` must be a two-sided formula"),
    list(quote(diallel(y ~ 1, chr)),
         "the response of `formula` must be a numeric vector, not character"),
    list(quote(diallel(y ~ 1, fac)),
         "the response of `formula` must be a numeric vector, not factor"),
    list(quote(diallel(y ~ 1, one_role, effects = c("additive", "maternal"))),
         paste0("strain \"A\" appears only as mother among the crosses, so its additive and ",
                "maternal effects cannot be told apart")),
    list(quote(diallel(y ~ 1, three_sexes, sex = "sex")),
         "the `sex` column must hold exactly 2 distinct values, not 3"),
    list(quote(diallel(y ~ 1, d, sex_effects = TRUE)), "`sex_effects` needs a `sex` column"),
    list(quote(diallel(y ~ 1, d, effects = "dominance")),
         "`effects` has an unknown entry \"dominance\""),
    list(quote(diallel(y ~ 1, na_mother)),
         "`mother` and `father` columns must not hold missing values"),
    list(quote(diallel(y ~ 1, d, df = 3)), "`df` is used only with noise = \"student\""),
    list(quote(diallel(y ~ 1, d, noise = "student", df = -1)), "`df` must be one positive number"),
    list(quote(diallel(y ~ 1, d, noise = "cauchy")), "'arg' should be one of"),
    list(quote(diallel(y ~ 1, d, priors = list(fixed_sd = 1))),
         "`priors` must be made by diallel_priors()"),
    list(quote(diallel(y ~ 1, d, chains = 0)), "`chains` must be a whole number of at least 1"),
    list(quote(diallel(y ~ 1, d, iter = 1e12)), "`iter` must be at most 2147483647"),
    list(quote(diallel(y ~ inbred, named, effects = "general")),
         paste0("covariate \"inbred\" of `formula` shares a name with a term of the diallel ",
                "model; rename it")),
    list(quote(diallel(y ~ sex + inbred, named, sex = "gender")),
         paste0("covariates \"sex\", \"inbred\" of `formula` share a name with a term of the ",
                "diallel model; rename them")),
    list(quote(diallel(y ~ 1, flat)),
         "the observed responses are all equal: the response must vary to be fitted"),
    list(quote(diallel(y ~ 1, flat, method = "mode")),
         "the observed responses are all equal: the response must vary to be fitted"),
    list(quote(diallel(y ~ 1, d, iter = 100, warmup = 100)),
         "`warmup` (100) must be smaller than `iter` (100)"),
    list(quote(diallel(y ~ 1, d, iter = 100, warmup = 50, thin = 30)),
         "`iter`, `warmup` and `thin` must leave at least 2 kept draws per chain"),
    list(quote(diallel(y ~ 1, d, seed = "a")), "`seed` must be NULL or one whole number"),
    list(quote(diallel(y ~ 1, d, censor = top)),
         "`censor_limits` must be c(lower, upper) with lower < upper and at least one finite limit"),
    list(quote(diallel(y ~ 1, d, censor = top, censor_limits = c(2, 1))),
         "`censor_limits` must be c(lower, upper)"),
    list(quote(diallel(y ~ 1, d, censor = "y")),
         "`censor` must be a column name or a logical vector with one TRUE/FALSE per row"),
    list(quote(diallel(y ~ 1, d, censor_limits = c(0, 1))),
         "`censor_limits` needs `censor` to mark at least one response"),
    list(quote(diallel(y ~ 1, cens, censor = seq_len(nrow(cens)) > 25, censor_limits = c(-1e3, Inf),
                       draw = "dense")),
         "`draw = \"dense\"` redraws censored responses within one shared interval"),
    list(quote(diallel(y ~ 1, d, censor = top, censor_limits = c(1, Inf), method = "mode")),
         "method = \"mode\" needs every sex known and no censored response"),
    list(quote(diallel(y ~ 1, d, progress = NA)), "`progress` must be TRUE or FALSE"),
    list(quote(diallel_priors(fixed_sd = -1)), "`fixed_sd` must be one positive finite number"),
    list(quote(diallel(y ~ 1, d,
                       priors = diallel_priors(group_scale = c(additive = 1, dominance = 2)))),
         "`group_scale` must be one number or a vector named by classes"),
    list(quote(diallel_priors(sex_prob = 1)),
         "`sex_prob` must be NULL or one probability strictly between 0 and 1"))
  before <- d
  for (cs in cases)
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, label = deparse(cs[[1]]))
  expect_identical(d, before)
})

test_that("classes the crosses cannot inform are dropped with a message", {
  d <- small_diallel(selfs = FALSE, reciprocals = FALSE)
  expect_message(
    s <- Corvane:::diallel_setup(y ~ 1, d, effects = "full"),
    "Dropping effect classes \"inbred\", \"maternal\", \"asymmetric\": the crosses present cannot inform them.",
    fixed = TRUE)
  expect_identical(s$layout$groups, c("additive", "symmetric"))
  # a strain seen in one role only is fine without maternal effects
  expect_silent(Corvane:::diallel_setup(y ~ 1, d, effects = "additive"))
})

test_that("the sampler's groups and priors follow the layout", {
  d <- small_diallel(sex = TRUE)
  d$w <- seq_len(nrow(d)) * 10
  s <- Corvane:::diallel_setup(y ~ w, d, sex = "sex", effects = c("additive", "maternal"),
                               sex_effects = "additive",
                               priors = diallel_priors(fixed_sd = 5,
                                                       group_df = c(additive = 4, maternal = 2),
                                                       group_scale = 0.5, sigma_df = 3,
                                                       sigma_scale = 2))
  lay <- s$layout
  expect_identical(lay$fixed, c("(Intercept)", "sex", "w"))
  expect_identical(lay$groups, c("additive", "maternal", "sex:additive"))
  expect_identical(dim(s$sDpBeta), c(s$p, 3L + 3L))
  expect_equal(unname(colSums(s$sDpBeta)), c(1, 1, 1, 4, 4, 4))
  expect_true(all(s$sDpBeta[cbind(which(lay$group_of == "maternal"), 5L)] == 1L))
  expect_equal(s$sTauFixed, c(25, 25, 25 / var(d$w)))
  expect_equal(s$dftau, c(2, 1, 2))                 # scaled inverse chi-squared: shape df / 2
  expect_equal(s$mtau, c(4, 2, 4) * 0.25 / 2)       # scale df * s^2 / 2
  expect_equal(c(s$sdfSigma, s$smSigma), c(3, 12))
  expect_equal(s$X[, "sex"], ifelse(d$sex == "M", 0.5, -0.5))
  expect_equal(s$X[, "w"], d$w - mean(d$w))
  expect_equal(c(s$centre, s$scale), c(mean(d$y), sd(d$y)))
})

test_that("printed priors show the per-class settings and the default of the other classes", {
  out <- capture.output(print(diallel_priors(group_df = c(additive = 3),
                                             group_scale = c(additive = 0.5, maternal = 0.1),
                                             sigma_scale = 2, sex_prob = 0.4)))
  expect_identical(out, c(
    "Diallel priors (scales in response standard deviations)",
    "  fixed effects:       normal, sd 10",
    paste0("  group variances:     scaled inverse chi-squared, df additive = 3, others 1; ",
           "scale additive = 0.5, maternal = 0.1, others 0.25"),
    "  noise variance:      scaled inverse chi-squared, df 1; scale 2",
    "  unknown sex:         probability 0.4 of the second level"))
  expect_output(print(diallel_priors()),
                "  unknown sex:         observed share of the second level", fixed = TRUE)
})
