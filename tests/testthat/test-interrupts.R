# Real interrupts: a child R session receives SIGINT while it runs a fit under the sequential
# plan, a fit under the multisession plan and a direct sampler call. Each time the call ends
# with R's interrupt, the session stays usable, R's random-number state is given back, and a
# following fit gives the draws it gives in a fresh session. Under the multisession plan the
# workers that ran the abandoned chains (which alone would run for many minutes) stop.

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

# Starts fun(a, go) in the session, waits until the call has created the file `go` (just before
# its long part), lets it run one second more, interrupts it and returns what the call left.
interrupt_call <- function(s, fun, a) {
  go <- tempfile("corvane-go-")
  on.exit(unlink(go))
  s$call(fun, list(a, go))
  for (k in 1:600) if (file.exists(go) || s$get_state() != "busy") break else Sys.sleep(0.1)
  Sys.sleep(1)
  expect_identical(s$get_state(), "busy")
  # A call that ended early is read, not interrupted: the signal would reach the next call.
  if (s$get_state() == "busy") s$interrupt()
  # A generous limit: the call ends at its next interrupt check, within milliseconds.
  read_result(s, 60)
}

# What the session's current call ended with, past any messages it relays (callr code 301),
# waiting up to `seconds`; NULL when it has not ended by then.
read_result <- function(s, seconds) {
  end <- Sys.time() + seconds
  repeat {
    left <- as.numeric(difftime(end, Sys.time(), units = "secs"))
    if (left <= 0 || s$poll_process(as.integer(left * 1000)) != "ready") return(NULL)
    r <- s$read()
    if (!identical(r$code, 301L) && !identical(r$code, 301)) return(r)
  }
}

# Whether process pid has ended (or only waits to be reaped).
stopped <- function(pid) {
  h <- tryCatch(ps::ps_handle(as.integer(pid)), error = function(e) NULL)
  is.null(h) || !isTRUE(tryCatch(ps::ps_is_running(h) && ps::ps_status(h) != "zombie",
                                 error = function(e) FALSE))
}

test_that("an interrupted fit or sampler call returns; the session, RNG and next fit are sound", {
  set.seed(1)
  d <- simulate_diallel(n_strains = 3, n_per_cross = 2)
  reference <- suppressMessages(diallel(y ~ 1, d, chains = 2, iter = 60, progress = FALSE,
                                        seed = 5))$draws
  s <- interrupt_session()
  on.exit(s$kill(), add = TRUE)
  cases <- list(
    sequential = function(a, go) {
      future::plan("sequential")
      file.create(go)
      set.seed(2)
      assign("before", .Random.seed, globalenv())
      suppressMessages(Corvane::diallel(y ~ 1, d, chains = 2, iter = 1e8, thin = 1e5,
                                        progress = FALSE))
    },
    multisession = function(a, go) {
      future::plan("multisession", workers = 2)
      # Workers started and warm before the fit that is interrupted; their process ids.
      suppressMessages(Corvane::diallel(y ~ 1, d, chains = 2, iter = 20, progress = FALSE))
      assign("workers", unlist(future::value(lapply(1:2, function(i)
        future::future(Sys.getpid())))), globalenv())
      file.create(go)
      set.seed(2)
      assign("before", .Random.seed, globalenv())
      suppressMessages(Corvane::diallel(y ~ 1, d, chains = 2, iter = 1e8, thin = 1e5,
                                        progress = FALSE))
    },
    entry = function(a, go) {
      future::plan("sequential")
      file.create(go)
      set.seed(2)
      assign("before", .Random.seed, globalenv())
      do.call(.Call, c(list("RunDiallelAlgorithmNoNet"), unname(a), list(PACKAGE = "Corvane")))
    })
  # A sampler call of many iterations that records one column, so that its chain stays small.
  a <- sampler_args(n = 400, groups = c(9, 10), iters = 5e5)
  a$Wanted <- 0L
  a$sCodaChain <- matrix(0, 5e5, 1)
  for (name in names(cases)) {
    out <- interrupt_call(s, cases[[name]], a)
    expect_s3_class(out$error, "callr_error")
    expect_true(inherits(out$error$parent, "interrupt") ||
                  grepl("interrupt", conditionMessage(out$error), ignore.case = TRUE),
                info = paste(name, if (!is.null(out$error)) conditionMessage(out$error)))
    # The session answers, and the stream moved on from where the call took it.
    expect_identical(s$run(function() 1 + 1), 2, info = name)
    moved <- s$run(function() exists(".Random.seed", globalenv()) &&
                     !identical(.Random.seed, before))
    if (name != "multisession") expect_true(moved, info = name)
    # The workers that ran the abandoned chains stop (they would run for many minutes).
    if (name == "multisession" && requireNamespace("ps", quietly = TRUE)) {
      pids <- s$run(function() workers)
      expect_length(unique(pids), 2)
      for (k in 1:120) if (all(vapply(pids, stopped, logical(1)))) break else Sys.sleep(0.5)
      expect_true(all(vapply(pids, stopped, logical(1))), info = name)
    }
    # The next fit, under the same plan, is the fresh session's fit.
    s$call(after_fit)
    r <- read_result(s, 120)
    expect_false(is.null(r), info = name)
    if (is.null(r)) break
    expect_identical(r$result, reference, info = name)
  }
})

test_that("a fit that ends early takes away the output diversions left open since it began", {
  before <- sink.number()
  out <- character(0)
  tc <- textConnection("out", "w", local = TRUE)
  sink(tc)
  sink(tc)
  Corvane:::abandon_chains(tempfile("corvane-cancel-"), before)
  after <- sink.number()
  close(tc)
  expect_identical(after, before)
})
