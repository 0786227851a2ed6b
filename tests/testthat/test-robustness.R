# Bad input reaching an entry ends in an R error or a valid result, never a crash, and an
# argument error leaves the caller's objects as they were. The fuzzer (tests/fuzz) tries many
# thousands of such calls in child processes; these run in the test process a table of the kinds
# of value that most often reach native code unchecked, one argument at a time.

cases_file <- test_path("..", "fuzz", "cases.R")
if (file.exists(cases_file)) source(cases_file, local = TRUE)

# Wrong kinds of value for any argument: absent, wrong type, empty, missing values, a list, a
# function, and long vectors (outside R's small-vector pages).
wrong_values <- list(
  null = NULL, text = "a", empty = numeric(0), na = NA_real_, list = list(1, 2),
  fun = function(x) x, long = rep(-1, 50), matrix = matrix(NaN, 17, 17))

# Arguments the sampler validates before it changes anything: an error raised for them must
# leave every argument as it was.
sampler_checked <- c("snumj", "sX", "sY", "sXtX", "sXtY", "sSumYSq", "sBeta", "stau", "sLikelihood",
                     "sCodaChain", "sChainLikelihood", "sQ", "sInvQ", "sInvSqQ", "sDpBeta",
                     "sTauFixed", "dftau", "mtau", "smSigma", "MyWantDiag", "sCrossModel",
                     "sBetaHybridLevel", "jCross", "kCross", "jCrossO", "kCrossO", "sfW",
                     "sStartIter", "OldBeta")

# Calls `entry` with argument `i` of `args` replaced by `value`; returns "error", "result" or
# "unavailable", and checks that an error left the other arguments unchanged when `pristine`.
try_one <- function(entry, args, i, value, pristine) {
  args <- fresh_copies(args)  # the entries write in place: never into the caller's template
  if (is.null(value)) args[i] <- list(NULL) else args[[i]] <- value
  before <- serialize(args, NULL)
  utils::capture.output(
    res <- tryCatch(do.call(.Call, c(list(entry), args, list(PACKAGE = "Corvane"))),
                    error = function(e) e))
  if (inherits(res, "error")) {
    if (grepl("not yet available", conditionMessage(res), fixed = TRUE)) return("unavailable")
    if (pristine)
      expect_identical(serialize(args, NULL), before,
                       label = sprintf("%s with %s wrong: arguments after the error", entry, names(args)[i]))
    return("error")
  }
  expect_true(is.null(res) || is.atomic(res) || is.list(res),
              label = sprintf("%s with %s wrong returns an R value", entry, names(args)[i]))
  "result"
}

test_that("a wrong value in any argument of the small entries ends in an R error or a result", {
  skip_if_not(exists("valid_entry_args"), "fuzz case builders not found")
  for (entry in setdiff(entry_names, "RunDiallelAlgorithmNoNet")) {
    set.seed(1)
    args <- valid_entry_args(entry, big = TRUE)
    outcomes <- character(0)
    for (i in seq_along(args)) for (v in wrong_values)
      outcomes <- c(outcomes, try_one(entry, args, i, v, pristine = TRUE))
    if (all(outcomes == "unavailable")) next
    expect_true(all(outcomes %in% c("error", "result")))
  }
})

test_that("a wrong value in any sampler argument ends in an R error or a result", {
  skip_if_not(exists("valid_sampler_args"), "fuzz case builders not found")
  for (variant in c("gaussian", "sex+extractor+tnoise+missing")) {
    set.seed(2)
    args <- valid_sampler_args(variant, big = TRUE, iters = 2L)
    for (i in seq_along(args)) for (v in wrong_values) {
      out <- try_one("RunDiallelAlgorithmNoNet", args, i, v,
                     pristine = names(args)[i] %in% sampler_checked)
      if (out == "unavailable") skip("the sampler is not available yet")
    }
  }
  succeed()
})

test_that("a run stopped by its callback or by an interrupt gives back R's random stream", {
  skip_if_not(exists("valid_sampler_args"), "fuzz case builders not found")
  run <- function(a) do.call(.Call, c(list("RunDiallelAlgorithmNoNet"), a, list(PACKAGE = "Corvane")))
  calls <- 0
  stopping <- function(state) {
    calls <<- calls + 1
    if (calls == 3) stop("callback failed at its third call")
    state[c(1L, 2L, length(state))]
  }
  set.seed(4)
  a <- valid_sampler_args("extractor", iters = 6L)
  full <- fresh_copies(a)
  a$Extractor <- stopping
  set.seed(5)
  expect_error(run(a), "callback failed at its third call", fixed = TRUE)
  after_error <- runif(1)
  # The same run without the failing callback: the first two rows and the stream position agree.
  set.seed(5)
  run(full)
  expect_identical(a$sCodaChain[1:2, ], full$sCodaChain[1:2, ])
  expect_identical(a$sChainLikelihood[3:6], numeric(4))
  # Every draw of an iteration comes before its recording: the failed run stopped with the
  # stream where a complete run of three iterations leaves it.
  three <- fresh_copies(full)
  three$sCodaChain <- matrix(0, 3L, ncol(full$sCodaChain))
  three$sChainLikelihood <- numeric(3)
  set.seed(5)
  run(three)
  expect_identical(runif(1), after_error)

  # An elapsed-time limit raises its error at the sampler's next interrupt check.
  long <- valid_sampler_args("tnoise", iters = 50000L)
  set.seed(6)
  expect_error({
    setTimeLimit(elapsed = 0.01, transient = TRUE)
    on.exit(setTimeLimit(), add = TRUE)
    run(long)
  }, "elapsed time limit")
  setTimeLimit()
  expect_gt(sum(long$sChainLikelihood != 0), 0)
  expect_lt(sum(long$sChainLikelihood != 0), 50000)
  g <- valid_sampler_args("gaussian")
  expect_identical(run(g), g$sBeta)
})
