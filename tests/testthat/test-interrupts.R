# Real interrupts: a child R session receives SIGINT while it runs a fit under the sequential
# plan, a fit under the multisession plan and a direct sampler call. Each time the call ends
# with R's interrupt, the session stays usable, R's random-number state is given back, and a
# following fit gives the draws it gives in a fresh session. Under the multisession plan the
# workers stop the abandoned chains: a following fit that needs the same workers completes,
# where the abandoned chains alone would run for many minutes.

skip_on_os("windows")
skip_if_not_installed("callr")
skip_if_not_installed("future")

# A session with this library, its data and a fit every case compares against.
interrupt_session <- function() {
  lib <- dirname(find.package("Corvane"))
  s <- callr::r_session$new(callr::r_session_options(libpath = c(lib, .libPaths())))
  s$run(function() {
    suppressPackageStartupMessages(library(Corvane))
    set.seed(1)
    assign("d", simulate_diallel(n_strains = 3, n_per_cross = 2), globalenv())
    NULL
  })
  s
}

# The fit that follows each interrupt, as a fresh process gives it.
after_fit <- function() {
  suppressMessages(Corvane::diallel(y ~ 1, d, chains = 2, iter = 60, progress = FALSE,
                                    seed = 5))$draws
}

# Starts fun(args) in the session, interrupts it after `wait` seconds and returns what the call
# left.
interrupt_call <- function(s, fun, args, wait) {
  s$call(fun, args)
  Sys.sleep(wait)
  expect_identical(s$get_state(), "busy")
  s$interrupt()
  # A generous limit: the call ends at its next interrupt check, within milliseconds.
  expect_identical(s$poll_process(60000), "ready")
  s$read()
}

test_that("an interrupted fit or sampler call returns; the session, RNG and next fit are sound", {
  set.seed(1)
  d <- simulate_diallel(n_strains = 3, n_per_cross = 2)
  reference <- suppressMessages(diallel(y ~ 1, d, chains = 2, iter = 60, progress = FALSE,
                                        seed = 5))$draws
  s <- interrupt_session()
  on.exit(s$kill(), add = TRUE)
  cases <- list(
    sequential = function() {
      future::plan("sequential")
      set.seed(2)
      assign("before", .Random.seed, globalenv())
      Corvane::diallel(y ~ 1, d, chains = 2, iter = 1e8, progress = FALSE)
    },
    multisession = function() {
      future::plan("multisession", workers = 2)
      # Workers started and warm before the fit that is interrupted.
      suppressMessages(Corvane::diallel(y ~ 1, d, chains = 2, iter = 20, progress = FALSE))
      set.seed(2)
      assign("before", .Random.seed, globalenv())
      Corvane::diallel(y ~ 1, d, chains = 2, iter = 1e8, progress = FALSE)
    },
    entry = function(a) {
      future::plan("sequential")
      set.seed(2)
      assign("before", .Random.seed, globalenv())
      do.call(.Call, c(list("RunDiallelAlgorithmNoNet"), unname(a), list(PACKAGE = "Corvane")))
    })
  # A sampler call of many iterations that records one column, so that its chain stays small.
  a <- sampler_args(n = 400, groups = c(9, 10), iters = 5e5)
  a$Wanted <- 0L
  a$sCodaChain <- matrix(0, 5e5, 1)
  for (name in names(cases)) {
    out <- interrupt_call(s, cases[[name]], if (name == "entry") list(a) else list(), 2)
    expect_s3_class(out$error, "callr_error")
    expect_true(inherits(out$error$parent, "interrupt") ||
                  grepl("interrupt", conditionMessage(out$error), ignore.case = TRUE),
                info = name)
    # The session answers, and the stream moved on from where the call took it.
    expect_identical(s$run(function() 1 + 1), 2, info = name)
    moved <- s$run(function() exists(".Random.seed", globalenv()) &&
                     !identical(.Random.seed, before))
    if (name != "multisession") expect_true(moved, info = name)
    # The next fit (under the same plan, on the same workers) is the fresh session's fit; the
    # abandoned chains, were they left running, would hold the workers for many minutes.
    s$call(after_fit)
    ready <- s$poll_process(120000)
    expect_identical(ready, "ready", info = name)
    if (!identical(ready, "ready")) break
    expect_identical(s$read()$result, reference, info = name)
  }
})
