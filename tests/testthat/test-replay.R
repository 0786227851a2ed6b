# Redrawing the sex code of observations of unknown sex.
skip_without_test_shims()  # the file calls internal routines through the test shims


stats_of <- function(s, w = s$sXtXWeights) {
  if (is.null(w) || length(w) != length(s$sY)) w <- rep(1, length(s$sY))
  list(XtX = crossprod(s$AllX, w * s$AllX), XtY = drop(crossprod(s$AllX, w * s$sY)))
}

test_that("the drawn code is 1 with the closed-form probability, one uniform per entry", {
  set.seed(21)
  cases <- list(
    list(prior = 0.5, weights = NULL),
    list(prior = numeric(0), weights = NULL),
    list(prior = 0.15, weights = NULL),
    list(prior = c(0.9, 0.3, 0.6), weights = NULL),        # one per listed observation
    list(prior = seq(0.05, 0.95, length.out = 12), weights = NULL),  # one per observation
    list(prior = c(0.2, 0.8), weights = NULL),             # other length: log-odds 0
    list(prior = 0.5, weights = rgamma(12, 1)),
    list(prior = 1, weights = NULL),
    list(prior = 0, weights = NULL),
    list(prior = 1, weights = rgamma(12, 1)),
    list(prior = 0, weights = rgamma(12, 1))
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    for (rep in 1:20) {
      s <- gender_state(seed = 100 * i + rep, weights = cs$weights, prior = cs$prior,
                        sigma2 = 3, codes = rbinom(3, 1, 0.5))
      p1 <- gender_probability(s)
      set.seed(rep)
      expect_identical(replay_gender(s), 1L)
      set.seed(rep)
      expect_identical(s$ImputedGender, as.integer(p1 > runif(3)))
      if (identical(cs$prior, 1)) expect_identical(s$ImputedGender, c(1L, 1L, 1L))
      if (identical(cs$prior, 0)) expect_identical(s$ImputedGender, c(0L, 0L, 0L))
    }
  }
})

test_that("the frequency of code 1 matches the probability, also beyond the cut-offs", {
  # Responses placed so that the log-odds are moderate, below -15 and above 10.
  for (shift in c(0.3, -6, 6)) {
    s <- gender_state(unknown = 4L, codes = 0L, sigma2 = 1, seed = 5)
    s$sY[5] <- sum(s$AllX[5, ] * s$OnBeta) + shift
    s$sXtY <- stats_of(s)$XtY
    p1 <- gender_probability(s)
    set.seed(2)
    draws <- vapply(1:2000, function(k) { replay_gender(s); s$ImputedGender[1] }, 0L)
    if (p1 > 1e-6 && p1 < 1 - 1e-6) {
      expect_gt(binom.test(sum(draws), 2000, p1)$p.value, 1e-3)
    } else {
      expect_identical(mean(draws), round(p1))
    }
  }
})

test_that("the corrections keep X'X and X'Y those of the moved rows, and flips undo each other", {
  for (weights in list(NULL, c(rgamma(11, 2), 4))) {
    s <- gender_state(weights = weights, unknown = c(2L, 5L, 11L), codes = c(0L, 1L, 0L),
                      seed = 8)
    start <- deep_copy(s)
    s$sGenderPrior <- 1                 # every code to 1: two flips up, one stays
    replay_gender(s)
    expect_identical(s$ImputedGender, c(1L, 1L, 1L))
    expect_identical(s$AllX[c(3, 6, 12), 2], c(0.5, 0.5, 0.5))
    now <- stats_of(s)
    expect_equal(s$sXtX, now$XtX, tolerance = 1e-12)
    expect_identical(s$sXtX, t(s$sXtX))
    expect_equal(s$sXtY, now$XtY, tolerance = 1e-12)
    s$sGenderPrior <- 0                 # all down to 0, then the second one up again
    replay_gender(s)
    s$sGenderPrior <- c(0, 1, 0)
    replay_gender(s)
    expect_identical(s$ImputedGender, start$ImputedGender)
    expect_equal(s$sXtX, start$sXtX, tolerance = 1e-12)
    expect_identical(s$sXtX, t(s$sXtX))
    expect_equal(s$sXtY, start$sXtY, tolerance = 1e-12)
    expect_equal(s$AllX, start$AllX, tolerance = 1e-15)
    expect_identical(s$AllX[, 2], start$AllX[, 2])
  }
})

test_that("an unchanged code leaves the statistics untouched and its row exact", {
  s <- gender_state(codes = c(1L, 0L, 1L))
  s$sGenderPrior <- c(1, 0, 1)
  s$ImputedGender <- c(1, 0, 1)        # a numeric code vector keeps its type
  before <- deep_copy(s)
  replay_gender(s)
  expect_identical(s$ImputedGender, c(1, 0, 1))
  expect_identical(s$sXtX, before$sXtX)
  expect_identical(s$sXtY, before$sXtY)
  expect_identical(s$AllX[, 2], before$AllX[, 2])
  expect_equal(s$AllX, before$AllX, tolerance = 1e-15)
})

test_that("corrections are unweighted when sXtXWeights is not one weight per observation", {
  w <- rgamma(12, 2)
  s <- gender_state(codes = c(0L, 0L, 0L), seed = 4)   # unweighted statistics
  s$sVecOWeights <- w + 0
  s$sXtXWeights <- w[1:11] + 0
  s$sGenderPrior <- 1
  replay_gender(s)
  now <- stats_of(s, w = NULL)
  expect_equal(s$sXtX, now$XtX, tolerance = 1e-12)
  expect_equal(s$sXtY, now$XtY, tolerance = 1e-12)
})

test_that("a prior probability outside [0, 1] is refused before anything changes", {
  for (prior in list(1.2, -0.1, NaN, NA_real_, c(0.5, 2, 0.5),
                     replace(rep(0.5, 12), 6, 3))) {
    s <- gender_state(prior = prior)
    before <- deep_copy(s)
    seed <- .Random.seed
    expect_error(replay_gender(s), "ReplayGender: sGenderPrior[", fixed = TRUE)
    expect_identical(s, before)
    expect_identical(.Random.seed, seed)
  }
  # Entries of a per-observation prior that no listed observation uses are not read.
  s <- gender_state(prior = replace(rep(0.5, 12), 1, NA))
  expect_identical(replay_gender(s), 1L)
  expect_error(replay_gender(modifyList(gender_state(), list(sGenderPrior = "0.5"))),
               "ReplayGender: sGenderPrior must be NULL or a numeric vector, not character",
               fixed = TRUE)
})

test_that("malformed arguments stop the call with the stage's messages", {
  n <- 12
  cases <- list(
    list(list(ListUnknownGender = NULL), "ReplayGender: Give ListUnknownGender",
         "ReplayGender: Error, ListUnknownGender is NULL \n"),
    list(list(ListUnknownGender = integer(0)), "ReplayGender: Give ListUnknownGender",
         "ReplayGender: Error, ListUnknownGender is NULL \n"),
    list(list(ImputedGender = c(0L, 1L)), "ReplayGender: Give ImputedGender",
         "ReplayGender: Error, ImputedGender is wrong \n"),
    list(list(ImputedGender = NULL), "ReplayGender: Give ImputedGender",
         "ReplayGender: Error, ImputedGender is wrong \n"),
    list(list(AllX = as.vector(gender_state()$AllX)),
         "ReplayGender: Error iter = 3, DimX is NULL! \n", ""),
    list(list(ImputedGender = c(1L, 1L, 0L)),
         paste0("Error, iter = 3, before Refresh Mommy, jj = 0, OnUnknown = 2,  Imputed = ",
                "1.000000, But AllX[jj,2] = -0.500000, MM = 1.000000, diff = 1.000000\n"), ""),
    list(list(ListUnknownGender = c(2L, 12L, 9L)),
         "ReplayGender: Error iter = 3, bad OnUnkwown = 12, n = 12\n", ""),
    list(list(ListUnknownGender = c(2, -1, 9)),
         "ReplayGender: Error iter = 3, bad OnUnkwown = -1, n = 12\n", ""),
    list(list(GXX = matrix(0, 3, 3)),
         "ReplayGender: Error, GXX does not have p=4 as wide dimension! instead 3", ""),
    list(list(GXX = numeric(12)), "ReplayGender: iter = 3, Supply Dimensions to GXX!", ""),
    list(list(sXtX = matrix(0, 4, 3)), "Error, sXtX is not symmetric! 4,3", ""),
    list(list(sXtX = matrix(0, 3, 3)), "Error, AllX has a different p = 4, but sXtX is 3,3", ""),
    list(list(OnBeta = numeric(3)), "ReplayGender: iter = 3, Give Decent OnBeta", ""),
    list(list(GXX = matrix(0, 2, 4)),
         "ReplayGender: DimGXX[2,4] and NumUnknowns[3] disagree!", ""),
    list(list(OnSigma = NULL), "ReplayGender: Error, OnSigma Must be supplied!", ""),
    list(list(OnSigma = 1L), "ReplayGender: Error, OnSigma Must be supplied!", ""),
    # What would otherwise be read or written out of bounds:
    list(list(AllX = matrix(0, 12, 1)), "ReplayGender: AllX has 1 column(s), it needs the sex column 1", ""),
    list(list(sY = numeric(11)), "ReplayGender: sY must be a numeric vector with one element per row of AllX (12)", ""),
    list(list(ImputedGender = c(0L, 2L, 0L)), "ReplayGender: ImputedGender[2] = 2 is not a sex code (0 or 1)", ""),
    list(list(ListUnknownGender = c("2", "5", "9")), "ReplayGender: ListUnknownGender must be an integer or numeric vector, not character", ""),
    list(list(sXtY = numeric(3)), "ReplayGender: sXtY must be a numeric vector of p = 4 elements", ""),
    list(list(sXtX = 1:16 + 0), "ReplayGender: sXtX must be a numeric matrix", "")
  )
  for (cs in cases) {
    s <- gender_state()
    for (nm in names(cs[[1]])) s[nm] <- list(cs[[1]][[nm]])
    before <- deep_copy(s)
    printed <- NULL
    err <- tryCatch(augment_console(replay_gender(s)), error = function(e) e)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), cs[[2]])
    out <- augment_console(try(replay_gender(s), silent = TRUE))
    expect_identical(out$text, cs[[3]])
    expect_identical(s, before)
  }
})

test_that("inconsistent statistics or directions stop a transition with its messages", {
  # Code 0 forced to 1 with a sex-column diagonal that does not match the design.
  s <- gender_state(unknown = 5L, codes = 0L)
  s$sXtX[2, 2] <- s$sXtX[2, 2] + 1
  s$sGenderPrior <- 1
  out <- augment_console(try(replay_gender(s), silent = TRUE))
  expect_identical(out$text, paste0("Error, before making positive error change but before ",
                                    "multiplication on iter = 3, well, we dot proded 2,2 on ",
                                    "jj = 0, \n"))
  expect_match(attr(out$value, "condition")$message,
               " but OnUnknown = 5, to get 3.000000, but we're at 4.000000 \n", fixed = TRUE)

  # A midpoint that is not zero in a column the direction changes.
  s <- gender_state(unknown = 5L, codes = 0L)
  s$AllX[6, 4] <- 0.2
  s$sGenderPrior <- 1
  expect_error(replay_gender(s), paste0("Error, want to impute iter = 3, on jj = 0, OnUnknown",
                                        " = 5, but we get a cross zero!"), fixed = TRUE)

  # A sex direction that misses the sex coding: the midpoint's sex entry is not 0.
  s <- gender_state(unknown = 5L, codes = 1L)
  s$GXX[1, 2] <- 0.4
  s$sGenderPrior <- 0
  expect_error(replay_gender(s), "Error, AllX before dspr2 does not have zero at goal position!",
               fixed = TRUE)

  # A tiny sex-entry offset with a huge weight moves the diagonal beyond 0.1.
  w <- replace(rep(1, 12), 6, 5000)
  s <- gender_state(unknown = 5L, codes = 1L, weights = w)
  s$GXX[1, 2] <- 0.49995
  s$sGenderPrior <- 0
  out <- augment_console(try(replay_gender(s), silent = TRUE))
  expect_identical(out$text, paste0("Error, Score Up low fail on negative gender change and ",
                                    "copy \n on iter = 3,  on jj = 0, OnUnknown = 5, \n"))
  expect_match(attr(out$value, "condition")$message, " well, ScoreUpLow = ", fixed = TRUE)

  # The exact test: a sex entry within the consistency tolerance but not exact.
  s <- gender_state(unknown = 5L, codes = 0L)
  s$AllX[6, 2] <- -0.495
  expect_error(replay_gender(s), paste0("Error, iter = 3, AllX[5,1] = -0.495000, but OnGender",
                                        " = 0.000000, ReverseGender = 1.000000\n"), fixed = TRUE)
})

test_that("the sex replay gives the same result under gctorture", {
  s1 <- gender_state(); s2 <- gender_state()
  set.seed(3); replay_gender(s1)
  set.seed(3); with_gctorture(replay_gender(s2))
  expect_identical(s2, s1)
})

test_that("the argument checks run alone raise the stage's errors and change nothing", {
  check <- function(s) .Call("test_CheckReplayGenderArguments", s$sY, s$AllX, s$GXX,
                             s$ListUnknownGender, s$ImputedGender, s$sGenderPrior, s$OnSigma,
                             s$OnBeta, s$sXtX, s$sXtY, s$iter, PACKAGE = "Corvane")
  s <- gender_state()
  before <- deep_copy(s)
  seed <- .Random.seed
  expect_null(check(s))
  expect_identical(s, before)
  expect_identical(.Random.seed, seed)
  for (change in list(list(sGenderPrior = 2), list(GXX = matrix(0, 2, 4)),
                      list(ImputedGender = c(1L, 1L, 0L)))) {
    bad <- modifyList(s, change)
    expect_identical(tryCatch(check(bad), error = conditionMessage),
                     tryCatch(replay_gender(bad), error = conditionMessage))
  }
})
