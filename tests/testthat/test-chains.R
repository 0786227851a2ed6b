# The chains: the samplers' calls built from their argument names, each chain's state, and the
# one failure channel from the samplers to the caller.

chain_fixture <- function(...) {
  set.seed(1)
  d <- simulate_diallel(4, 3)
  suppressMessages(Corvane:::diallel_setup(y ~ 1, d, ...))
}

test_that("the samplers' calls pass every argument by its name, in the order of the entries", {
  dense <- Corvane:::dense_sampler_call
  expect_identical(dense[[2]], as.name("C_RunDiallelAlgorithmNoNet"))
  expect_identical(vapply(as.list(dense)[-(1:2)], as.character, ""),
                   Corvane:::dense_sampler_arguments)
  expect_length(Corvane:::dense_sampler_arguments, 57L)
  sparse <- Corvane:::sparse_sampler_call
  expect_length(Corvane:::sparse_sampler_arguments, 24L)
  passed <- vapply(as.list(sparse)[-(1:2)], function(a) paste(as.character(a), collapse = " "),
                   "")
  renamed <- Corvane:::sparse_argument_sources
  expect_identical(passed[match(names(renamed), Corvane:::sparse_sampler_arguments)],
                   unname(renamed))
  # the sex replay's objects, as one list, under the dense sampler's names
  expect_identical(sparse[[length(sparse)]],
                   quote(list(ListUnknownGender, sSexDirections, ImputedGender, sGenderPrior,
                              ImputedGenderChain)))
  expect_error(Corvane:::run_dense_sampler(list(sx = 1)),
               "`args` must name arguments of the sampler, not \"sx\"", fixed = TRUE)
  # the entries take exactly that many arguments
  expect_error(.Call(Corvane:::C_RunDiallelSparse, 1), "24")
  # the dense entry with the scale move: the same 57 names in one list, then the switch
  moved <- Corvane:::dense_moved_call
  expect_identical(moved[[2]], as.name("C_RunDiallelDense"))
  expect_identical(vapply(as.list(moved[[3]])[-1], as.character, ""),
                   Corvane:::dense_sampler_arguments)
  expect_identical(moved[[4]], as.name("sScaleMove"))
})

test_that("a chain writes only into objects of its own: the set-up is left as it was", {
  cases <- list(
    list(sex = "sex", sex_effects = TRUE, noise = "gaussian", unknown = TRUE, sparse = FALSE),
    list(sex = NULL, sex_effects = FALSE, noise = "student", unknown = FALSE, sparse = FALSE),
    list(sex = NULL, sex_effects = FALSE, noise = "student", unknown = FALSE, sparse = TRUE),
    list(sex = "sex", sex_effects = FALSE, noise = "gaussian", unknown = FALSE, sparse = TRUE))
  for (cs in cases) {
    set.seed(2)
    d <- simulate_diallel(4, 3, sex = TRUE)
    d$y[c(2, 11)] <- NA                       # redrawn responses are written into sY
    if (cs$unknown) d$sex[c(4, 9)] <- NA      # the sex replay rewrites rows of sX and X'X
    setup <- suppressMessages(Corvane:::diallel_setup(y ~ 1, d, sex = cs$sex,
                                                      sex_effects = cs$sex_effects,
                                                      noise = cs$noise))
    setup <- Corvane:::chain_setup(if (cs$sparse) Corvane:::sparse_setup(setup) else setup)
    # (the terms are left out: their environment is this test's, which holds the copy)
    fields <- setdiff(names(setup), "terms")
    before <- unserialize(serialize(setup[fields], NULL))
    set.seed(3)
    a <- Corvane:::run_chain(1, setup, iter = 40, warmup = 10, thin = 1, segment = 7)
    expect_identical(setup[fields], before)
    # and a second chain from the same set-up and seed repeats the first
    set.seed(3)
    expect_identical(Corvane:::run_chain(1, setup, iter = 40, warmup = 10, thin = 1,
                                         segment = 7), a)
    if (cs$noise == "student") expect_true(all(a$weights > 0))
  }
})

test_that("the outcome of a segment is read from either sampler's result", {
  lik <- c(NA, NA, 1, 2, 3, NA, NA)             # rows 2, 3, 4 (0-based) filled from start 2
  cases <- list(
    list(value = list(status = 0L, stage = "", iteration = -1L), sigma = 0.4,
         failed = FALSE, stage = NA_character_, row = NA_integer_),
    list(value = list(status = -1L, stage = "UpdateSigma", iteration = 5L), sigma = -1,
         failed = TRUE, stage = "UpdateSigma", row = 5L),
    list(value = c(0.1, 0.2), sigma = 0.4, failed = FALSE, stage = NA_character_,
         row = NA_integer_),
    list(value = -1, sigma = -1, console = "Hey, FillSQ ended with an Error!",
         failed = TRUE, stage = "FillsQ", row = 5L),
    # the structured sampler before it reported its stage
    list(value = -1, sigma = -1, failed = TRUE, stage = NA_character_, row = 5L))
  for (cs in cases) {
    out <- Corvane:::segment_outcome(cs$value, cs$sigma, lik, 2L,
                                     if (is.null(cs$console)) character(0) else cs$console)
    expect_identical(out, cs[c("failed", "stage", "row")])
  }
  # a failure in the first row from start 0
  expect_identical(Corvane:::segment_outcome(-1, -1, rep(NA_real_, 4), 0L)$row, 0L)
  # each failure line of the dense sampler's loop names its stage; the last one counts
  lines <- c(
    "Hey, RunAlgorithm[iIter=7], at start of loop we have sXtX[4] is nan!" = "SampleTau",
    "Error after run SampleTau!" = "SampleTau",
    "Hey we have FillMyWantDiag Error!" = "FillMyWantDiag",
    "Hey, RunAlgorithm[iIter=2], after FillMyWantdiag we have sXtX[4] is nan!" = "FillMyWantDiag",
    "Hey, before FillSQ we have a -1.0 SigmaSq = -2.000000!  Iter = 3, StartIter = 0" = "FillsQ",
    "Hey, RunAlgorithm[iIter=2], after FillSQ we have sXtX[4] is nan!" = "FillsQ",
    "Error found after DrawBayesRegression!" = "DrawABayesRegression",
    "nan-Check for sBeta, after DrawABayesRegression we have that element www = 2/5 is nan." =
      "DrawABayesRegression",
    "We discovered an Error after UpdateSigma = -1.000000, after iIter = 4" = "UpdateSigma",
    "RunAlgorithm NoNet, nan flaw discovered after UpdateTNoise" = "UpdateTNoise",
    "Error after ReplayG, we got a negative return!" = "ReplayGender",
    "Error: ImputeMissingY gave us an error!" = "ImputeMissingY")
  for (i in seq_along(lines))
    expect_identical(Corvane:::failed_stage(c("a stage's own message", names(lines)[i])),
                     unname(lines[i]))
  expect_identical(Corvane:::failed_stage(c(names(lines)[1], names(lines)[9])), "UpdateSigma")
  expect_identical(Corvane:::failed_stage(character(0)), NA_character_)
})

test_that("a failing chain raises one condition naming chain, stage and iteration, with its draws", {
  setup <- chain_fixture()
  setup$mtau[3] <- -0.001          # a negative prior scale: the group variance draw fails
  for (thin in c(1L, 3L)) {
    set.seed(3)
    out <- capture.output(cond <- tryCatch(
      Corvane:::run_chain(2L, setup, iter = 60, warmup = 3, thin = thin, segment = 4),
      error = identity))
    expect_s3_class(cond, c("corvane_sampler_failure", "corvane_error", "error", "condition"),
                    exact = TRUE)
    expect_identical(list(cond$chain, cond$stage), list(2L, "SampleTau"))
    # the failure falls inside a segment, after the warmup
    k <- cond$iteration
    expect_gt(k, 4)
    expect_false((k - 3) %% 4 == 1)
    expect_identical(conditionMessage(cond), sprintf(paste0(
      "the sampler stopped with a numerical failure in chain 2 before iteration %d, in stage ",
      "SampleTau"), k))
    # the stage's console text is shown as before and kept on the condition
    expect_true(any(grepl("Error after run SampleTau!", out, fixed = TRUE)))
    expect_true(any(grepl("Error after run SampleTau!", cond$console, fixed = TRUE)))
    # the draws kept so far are those of the same chain stopped just before the failure
    set.seed(3)
    upto <- Corvane:::run_chain(2L, setup, iter = k - 1, warmup = 3, thin = thin, segment = 4)
    expect_identical(cond$draws, upto$draws)
    expect_identical(cond$loglik, upto$loglik)
    expect_identical(nrow(cond$draws), (k - 1L - 3L) %/% thin)
  }
  # the fixed-point run reports through the same channel
  set.seed(3)
  capture.output(cond <- tryCatch(Corvane:::run_mode(setup, 50, 1e-8), error = identity))
  expect_s3_class(cond, "corvane_sampler_failure")
  expect_identical(list(cond$chain, cond$stage), list(1L, "SampleTau"))
})

test_that("diallel() raises a chain's failure under every draw and plan, draws on the response's scale", {
  skip_if_not_installed("future")
  set.seed(1)
  d <- simulate_diallel(4, 3, mean = 100)
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  names <- Corvane:::parameter_names(suppressMessages(Corvane:::diallel_setup(y ~ 1, d))$layout)
  # Every chain runs on a set-up that makes the sampler fail, which no input diallel() accepts
  # does: the dense draw's group variances get a negative prior scale (a failure after a few
  # iterations), the structured draw's first response an overflowing square (at the first).
  run_chain <- Corvane:::run_chain
  utils::assignInNamespace("run_chain", function(chain, setup, ...) {
    if (isTRUE(setup$sparse)) setup$ysfit[1] <- 1e300 else setup$mtau[] <- -0.001
    run_chain(chain, setup, ...)
  }, "Corvane")
  on.exit(utils::assignInNamespace("run_chain", run_chain, "Corvane"), add = TRUE)
  fit <- function(...) suppressMessages(diallel(y ~ 1, d, chains = 2, iter = 40, warmup = 2,
                                                seed = 4, progress = FALSE, ...))
  conds <- list()
  for (cs in list(list(draw = "dense", plan = "sequential"),
                  list(draw = "dense", plan = "multisession"),
                  list(draw = "sparse", plan = "sequential"))) {
    if (cs$plan == "multisession") future::plan("multisession", workers = 2)
    capture.output(cond <- tryCatch(fit(draw = cs$draw), error = identity))
    future::plan("sequential")
    expect_s3_class(cond, "corvane_sampler_failure")
    expect_identical(cond$stage, if (cs$draw == "sparse") "UpdateSigma" else "SampleTau")
    expect_identical(nrow(cond$draws), max(cond$iteration - 3L, 0L))
    expect_identical(colnames(cond$draws), names)
    expect_true(all(abs(cond$draws[, "(Intercept)"] - 100) < 30))
    expect_true(all(cond$draws[, "var(residual)"] > 0))
    expect_gt(length(cond$console), 0)
    conds[[paste(cs$draw, cs$plan)]] <- cond
  }
  # a chain fails alike wherever it runs
  keep <- c("chain", "stage", "iteration", "draws", "loglik")
  expect_identical(unclass(conds[["dense multisession"]])[keep],
                   unclass(conds[["dense sequential"]])[keep])
})
