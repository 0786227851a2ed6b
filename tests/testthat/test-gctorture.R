# Small calls of every entry under gctorture(TRUE): a collection at every allocation moves or
# frees any object the library forgot to protect, so the torture run ends differently (a crash,
# garbage in a result) from the normal one. Each call runs twice from the same seed on fresh,
# equal arguments, once normally and once under torture; the result and every argument the
# entry may write must come out equal.

cases_file <- test_path("..", "fuzz", "cases.R")
if (file.exists(cases_file)) source(cases_file, local = TRUE)

# Runs `build()` (fresh arguments) and `.Call(entry, ...)` normally and under gctorture; returns
# both runs (result or error message, and the arguments afterwards).
run_twice <- function(entry, build, seed = 1) {
  one <- function(torture) {
    set.seed(seed)
    args <- build()
    set.seed(seed + 1)
    if (torture) {
      gctorture(TRUE)
      on.exit(gctorture(FALSE))
    }
    res <- tryCatch(do.call(.Call, c(list(entry), args, list(PACKAGE = "Corvane"))),
                    error = function(e) structure(conditionMessage(e), class = "run_error"))
    if (torture) gctorture(FALSE)
    # Functions, environments and external pointers (a chain state) differ between fresh
    # builds by identity only.
    plain <- args[!vapply(args, function(a) is.function(a) || is.environment(a) ||
                            typeof(a) == "externalptr", logical(1))]
    list(res = res, args = plain)
  }
  list(normal = one(FALSE), torture = one(TRUE))
}

not_available <- function(run) {
  inherits(run$normal$res, "run_error") && grepl("not yet available", run$normal$res, fixed = TRUE)
}

expect_same_runs <- function(run, label) {
  expect_false(inherits(run$normal$res, "run_error"),
               label = paste(label, "runs without error:", format(run$normal$res)))
  expect_identical(run$torture$res, run$normal$res, label = paste(label, "result under gctorture"))
  expect_identical(run$torture$args, run$normal$args,
                   label = paste(label, "arguments after the call under gctorture"))
}

test_that("the small entries give the same results under gctorture", {
  skip_if_not(exists("valid_entry_args"), "fuzz case builders not found")
  for (entry in setdiff(entry_names, "RunDiallelAlgorithmNoNet")) {
    nforms <- length(entry_forms(entry))
    for (k in seq_len(nforms)) {
      run <- run_twice(entry, function() entry_forms(entry)[[k]])
      if (not_available(run)) next
      expect_same_runs(run, sprintf("%s (form %d)", entry, k))
    }
  }
  # An entry that allocates its result must also survive torture on its error paths.
  run <- run_twice("CreateNewVector", function() list(OneMat = matrix(1, 2, 3), OneVec = c(1, 2)))
  if (!not_available(run)) expect_identical(run$torture$res, run$normal$res)
})

test_that("every sampler mode gives the same chains under gctorture", {
  skip_if_not(exists("valid_sampler_args"), "fuzz case builders not found")
  # Five runs that between them use every mode and stage of the sampler.
  for (variant in c("gaussian", "tnoise+wanted+fixedpoint", "sex+missing+extractor+reals",
                    "censored+block+crosses+tnoise", "fixnonfinite+startiter+verbose+sex")) {
    run <- run_twice("RunDiallelAlgorithmNoNet", function() valid_sampler_args(variant, iters = 3L))
    if (not_available(run)) skip("the sampler is not available yet")
    expect_same_runs(run, paste("sampler", variant))
  }
})

test_that("the exported variate functions give the same draws under gctorture", {
  for (f in c("rtnorm", "rtt")) {
    args <- if (f == "rtnorm") list(7, mean = 1, sd = 2, lower = c(0, 1), upper = 3) else
      list(7, df = c(3, 8), mean = 0, sd = 1, lower = -1, upper = c(2, Inf))
    normal <- tryCatch({ set.seed(3); do.call(f, args) }, error = function(e) e)
    if (inherits(normal, "error")) {
      if (grepl("not yet available", conditionMessage(normal), fixed = TRUE)) next
      stop(normal)
    }
    set.seed(3)
    tortured <- with_gctorture(do.call(f, args))
    expect_identical(tortured, normal, label = paste(f, "under gctorture"))
  }
})
