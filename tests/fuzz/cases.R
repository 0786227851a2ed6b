# Fuzz cases for the package's .Call entries and exported R functions.
#
# A case is a list(target, kind, args, variant, mutation): `target` is an entry or test-shim name
# (called with .Call), "R:<function>" (an exported R function) or "M:<generic>" (a method called
# on a fitted diallel that the child process builds once), `args` the argument list.
# Cases start from small valid calls and change them: one argument replaced by a value of the
# wrong type, length, shape or content, or several at once, or every argument random. Sizes are
# bad (negative, NA, mismatched) rather than merely large, so that no case legitimately needs much
# memory or time. Everything is drawn from R's generator: the same seed gives the same cases.
#
# Sourced by fuzz.R (case generation), by the package's tests (valid calls) and by replay scripts.

# ---------------------------------------------------------------------------------------------
# Valid calls

# A valid sampler call as a named list of its 57 arguments, in order. The design has an intercept
# (column 0) and a sex column (column 1, codes -0.5 and +0.5) with fixed prior variances, and the
# remaining columns split into `ntau` sampled groups. `variant` switches on one feature:
#   "gaussian", "tnoise", "missing", "censored", "sex", "wanted", "extractor", "fixedpoint",
#   "block", "crosses" (cross variances at verbosity 2), "fixnonfinite", "startiter".
# `big = TRUE` uses more observations and coefficients, so that every vector lies outside R's
# small-vector pages and a memory checker sees its bounds.
valid_sampler_args <- function(variant = "gaussian", big = FALSE, iters = 4L) {
  numj <- 3L
  n <- if (big) 40L else 12L
  p <- if (big) 20L else 6L
  ntau <- 2L
  nfixed <- 2L
  sex <- rep(c(-0.5, 0.5), length.out = n)
  X <- cbind(1, sex, matrix(round(stats::rnorm(n * (p - 2L)), 2), n, p - 2L))
  dimnames(X) <- NULL
  beta <- c(1, 0.5, stats::rnorm(p - 2L, sd = 0.5))
  Y <- as.vector(X %*% beta + stats::rnorm(n, sd = 0.5))
  DpBeta <- matrix(0L, p, nfixed + ntau)
  DpBeta[1, 1] <- 1L
  DpBeta[2, 2] <- 1L
  groups <- rep(seq_len(ntau), length.out = p - 2L)
  for (k in seq_len(p - 2L)) DpBeta[k + 2L, nfixed + groups[k]] <- 1L
  features <- strsplit(variant, "+", fixed = TRUE)[[1]]
  ncross <- 0L
  verbose <- 0L
  stauCrosses <- NULL
  sAsym <- c(0, 1)
  if ("crosses" %in% features) {
    verbose <- 2L
    stauCrosses <- rep(1, numj * length(sAsym))
    ncross <- length(stauCrosses)
  }
  ncol <- p + ntau + ncross + 1L
  a <- list(
    snumj = numj, sX = X, sY = Y, sXtX = crossprod(X), sXtY = as.vector(crossprod(X, Y)),
    sSumYSq = sum(Y^2), sBeta = numeric(p), stau = rep(1, ntau), sSigma = 1, sLikelihood = 0,
    sCodaChain = matrix(0, iters, ncol), sChainLikelihood = numeric(iters),
    sQ = crossprod(X), sInvQ = matrix(0, p, p), sInvSqQ = matrix(0, p, p), sDpBeta = DpBeta,
    sTauFixed = c(100, 100), dftau = rep(2, ntau), mtau = rep(1, ntau), smSigma = 1,
    sdfSigma = 2, MyWantDiag = numeric(p), sCrossModel = 0L, sBetaHybridLevel = 0L,
    stauCrosses = stauCrosses, sAsymNotASym = sAsym,
    jCross = seq_len(numj * (numj + 1L) / 2L), kCross = seq_len(numj * (numj + 1L) / 2L),
    jCrossO = seq_len(numj * (numj - 1L) / 2L), kCrossO = seq_len(numj * (numj - 1L) / 2L),
    VecOWeights = NULL, sfW = numeric(max(n, p)), dfTNoise = NULL, sSpare1 = NULL,
    sSpare2 = NULL, sSpare3 = NULL, sVerbose = verbose, sVecOWeightsSum = NULL,
    sVecOWeightsChain = NULL, sFixNonFinite = 0L, sStartIter = 0L, sPrintIter = NULL,
    ListUnknownGender = NULL, GXX = NULL, ImputedGender = NULL, sGenderPrior = NULL,
    ImputedGenderChain = NULL, Wanted = NULL, Extractor = NULL, sState = NULL,
    NamesSpace = NULL, OldBeta = NULL, sTolerance = NULL, MissingYIndices = NULL,
    LowCensorBound = NULL, UpCensorBound = NULL, ImputedYChain = NULL)
  tnoise <- "tnoise" %in% features
  for (feature in features) switch(feature,
    gaussian = NULL,
    crosses = NULL,
    tnoise = {
      a$dfTNoise <- 4
      a$VecOWeights <- rep(1, n)
      a$sVecOWeightsSum <- numeric(n)
      a$sVecOWeightsChain <- matrix(0, iters, n)
    },
    missing = {
      a$MissingYIndices <- c(0L, 3L, 5L)
      a$ImputedYChain <- matrix(0, iters, 3L)
    },
    censored = {
      a$MissingYIndices <- c(1, 4)
      a$LowCensorBound <- min(Y)
      a$UpCensorBound <- max(Y) + 1
      a$ImputedYChain <- matrix(0, iters, 2L)
    },
    sex = {
      unknown <- c(1L, 4L, 7L)
      GXX <- matrix(0, length(unknown), p)
      GXX[, 2] <- 0.5
      a$ListUnknownGender <- unknown
      a$GXX <- GXX
      a$ImputedGender <- as.integer(X[unknown + 1L, 2] > 0)
      a$sGenderPrior <- 0.5
      a$ImputedGenderChain <- matrix(0L, iters, length(unknown))
    },
    wanted = {
      a$Wanted <- c(0L, p, p + ntau, if (tnoise) p + ntau + 1L)
      a$sCodaChain <- matrix(0, iters, length(a$Wanted))
    },
    extractor = {
      a$Extractor <- function(state) state[c(1L, 2L, length(state))]
      a$sState <- numeric(p + ntau + 1L + if (tnoise) n else 0L)
      a$NamesSpace <- new.env()
      if (is.null(a$Wanted)) a$sCodaChain <- matrix(0, iters, 3L)
    },
    fixedpoint = {
      a$OldBeta <- numeric(p)
      a$sTolerance <- if (stats::runif(1) < 0.5) 1e-8 else c(1e-8, 0)
    },
    block = {
      # Blocks of m coefficients, with a shorter last block when m does not divide p.
      m <- sample(c(1L, 2L, 3L, 4L, p - 1L), 1L)
      a$sInvQ <- matrix(0, m, m)
      a$sInvSqQ <- matrix(0, m, m)
    },
    fixnonfinite = {
      a$sFixNonFinite <- 1
      a$sPrintIter <- c(2, 1)
    },
    startiter = {
      a$sStartIter <- 2
    },
    verbose = {
      a$sVerbose <- sample(c(1L, 3L, 5L), 1L)
      a$sPrintIter <- 1L
    },
    reals = {
      # Every integer-valued argument as a double, which the entries read the same way.
      for (k in names(a)) if (is.integer(a[[k]])) storage.mode(a[[k]]) <- "double"
    },
    stop("unknown sampler feature ", feature))
  fresh_copies(a)
}

# The entries write into their arguments in place; a literal in a builder's body is one object
# shared by every call of the builder, so every value handed out is a fresh copy.
fresh_copies <- function(args) {
  lapply(args, function(v) if (is.function(v) || is.environment(v) || is.null(v)) v else
    unserialize(serialize(v, NULL)))
}

# The arguments each variant brings into play: a mutation picks among them half of the time.
sampler_focus <- list(
  gaussian = c("sX", "sY", "sXtX", "sXtY", "sBeta", "stau", "sSigma", "sDpBeta", "sTauFixed",
               "sCodaChain", "sChainLikelihood", "MyWantDiag", "sfW", "snumj"),
  tnoise = c("dfTNoise", "VecOWeights", "sfW", "sVecOWeightsSum", "sVecOWeightsChain", "sY"),
  missing = c("MissingYIndices", "ImputedYChain", "LowCensorBound", "UpCensorBound", "sY"),
  censored = c("MissingYIndices", "ImputedYChain", "LowCensorBound", "UpCensorBound",
               "dfTNoise", "VecOWeights"),
  sex = c("ListUnknownGender", "GXX", "ImputedGender", "sGenderPrior", "ImputedGenderChain",
          "sX", "sXtX", "VecOWeights"),
  wanted = c("Wanted", "sCodaChain", "sSigma", "stau"),
  extractor = c("Extractor", "sState", "NamesSpace", "sCodaChain", "sSigma"),
  fixedpoint = c("OldBeta", "sTolerance", "sBeta"),
  block = c("sInvQ", "sInvSqQ", "sXtX", "sQ"),
  crosses = c("stauCrosses", "sAsymNotASym", "sVerbose", "sCodaChain", "snumj", "jCross",
              "kCross", "jCrossO", "kCrossO"),
  fixnonfinite = c("sFixNonFinite", "sPrintIter", "sBeta", "stau", "sSigma", "stauCrosses"),
  startiter = c("sStartIter", "sChainLikelihood", "sCodaChain", "sPrintIter"))

sampler_variants <- c("gaussian", "tnoise", "missing", "censored", "sex", "wanted", "extractor",
                      "fixedpoint", "block", "crosses", "fixnonfinite", "startiter")
sampler_features <- c(sampler_variants[-1L], "verbose", "reals")

# A random valid mode: one feature, or several at once ("tnoise+sex+wanted").
random_sampler_variant <- function() {
  if (stats::runif(1) < 0.5) return(sample(sampler_variants, 1L))
  f <- sample(sampler_features, sample(2:4, 1L))
  if (all(c("missing", "censored") %in% f)) f <- setdiff(f, "missing")
  paste(f, collapse = "+")
}

# Valid calls of the other entries, as functions of `big` (long vectors outside R's small pages).
valid_entry_args <- function(entry, big = FALSE) {
  n <- if (big) 40L else 5L
  fresh_copies(switch(entry,
    GiveRandomGamma = list(sDraws = numeric(n), sShape = c(2, 5), sScale = 3),
    rTNorm = list(sDraws = numeric(n), sMean = stats::rnorm(n), sSd = rep(1, n),
                  sLower = c(-1, 0.5, -Inf), sUpper = c(1, 2, Inf)),
    rTT = list(sDraws = numeric(n), sDf = c(3, 10), sMean = 0, sVar = c(1, 4),
               sLower = c(-1, 0.5, 3), sUpper = c(1, 5, Inf)),
    CCalculateDIC = {
      rows <- if (big) 30L else 6L
      cols <- if (big) 20L else 4L
      chains <- list(matrix(stats::rnorm(rows * cols), rows, cols),
                     matrix(stats::rnorm(rows * cols), rows, cols))
      list(sCodaChains = chains, meanBeta = numeric(cols - 1L), sMeanSigma = 0, sStart = 2L,
           sEnd = rows, sChainLikelihoods = list(stats::rnorm(rows), stats::rnorm(rows)),
           sMeanLikelihood = 0, sSkipNonFinite = 0L)
    },
    FillSecondDerivative = {
      p <- if (big) 18L else 3L
      list(sX = matrix(stats::rnorm(n * p), n, p), sSpare = NULL, Alpha = stats::rnorm(p) / 4,
           sExp = numeric(n))
    },
    DoMeAMatrixMatch = {
      a <- matrix(as.numeric(sample(0:2, 3L * n, TRUE)), n, 3L)
      list(aX = a, bX = a[rev(seq_len(n)), , drop = FALSE])
    },
    CreateNewVector = {
      p <- if (big) 20L else 3L
      list(OneMat = matrix(stats::rnorm(2L * p), 2L, p), OneVec = stats::rnorm(p))
    },
    RunDiallelSparse = {
      # An intercept, then pairs of columns each on its own rows (blocks of the structured
      # draw), in two sampled groups; two responses redrawn every iteration.
      nb <- if (big) 10L else 3L
      rows <- 4L
      X <- cbind(1, kronecker(diag(nb), matrix(c(1, 1, 1, 1, 0.5, -0.5, 0.5, -0.5), rows, 2)))
      p <- ncol(X); N <- 3L
      list(sX = X, sY = stats::rnorm(nrow(X)), sGroup = c(0L, rep(1:2, nb)),
           sPriorVar = c(100, rep(1, p - 1L)), dftau = c(1, 2), mtau = c(0.5, 1),
           smSigma = 1, sdfSigma = 2, sBeta = numeric(p), stau = c(1, 1), sSigma = 1,
           sLikelihood = 0, sCodaChain = matrix(0, N, p + 3L), sChainLikelihood = numeric(N),
           sStartIter = 0L, sMissing = c(0L, 3L), sLower = NULL, sUpper = NULL,
           sImputedChain = matrix(0, N, 2L), sWeights = NULL, sDf = NULL, sWeightSum = NULL,
           sScaleMove = NULL, sSexReplay = NULL)
    },
    RunDiallelDense = list(sArguments = unname(valid_sampler_args("gaussian", big = big)),
                           sScaleMove = 1L),
    SparseChainState = list(),
    RunDiallelSparseChain = list(sArguments = unname(valid_entry_args("RunDiallelSparse", big)),
                                 sState = fuzz_chain_state()),
    stop("no valid call for ", entry)))
}

# Other valid forms of an entry's call (types and optional arguments the entry accepts).
entry_forms <- function(entry, big = FALSE) {
  base <- valid_entry_args(entry, big)
  forms <- switch(entry,
    rTNorm = list(base, local({ b <- base; b["sMean"] <- list(NULL); b["sSd"] <- list(NULL); b })),
    rTT = list(base, local({ b <- base; b["sMean"] <- list(NULL); b["sVar"] <- list(NULL); b })),
    DoMeAMatrixMatch = list(base, lapply(base, function(m) { storage.mode(m) <- "integer"; m })),
    CreateNewVector = list(base, list(OneMat = base$OneVec, OneVec = base$OneVec * 2),
                           list(OneMat = NULL, OneVec = base$OneVec)),
    CCalculateDIC = list(base, modifyList(base, list(sSkipNonFinite = 1, sStart = 1))),
    RunDiallelDense = list(base,
                           list(sArguments = unname(valid_sampler_args("tnoise+missing", big)),
                                sScaleMove = 1L),
                           list(sArguments = unname(valid_sampler_args("sex", big)),
                                sScaleMove = c(1L, 0L)),
                           modifyList(base, list(sScaleMove = 0L))),
    RunDiallelSparse = list(base, local({ b <- base; b$sLower <- -1; b$sUpper <- 1; b }),
                            local({ b <- base; n <- nrow(b$sX); b$sWeights <- rep(1, n)
                                    b$sDf <- 4; b$sWeightSum <- numeric(n); b }),
                            local({ b <- base; b$sScaleMove <- 1L; b }),
                            # rows 1 and 2 of unknown sex, column 3 their sex column (-0.5 and
                            # 0.5: codes 0 and 1), with the move
                            local({ b <- base; G <- matrix(0, 2L, ncol(b$sX)); G[, 3] <- 0.5
                                    b$sScaleMove <- 1L
                                    b$sSexReplay <- list(1:2, Corvane:::design_columns(G),
                                                         c(0, 1), 0.4, matrix(0, 3L, 2L)); b }),
                            local({ b <- base; b["sMissing"] <- list(NULL)
                                    b["sImputedChain"] <- list(NULL); b$sStartIter <- 1L; b }),
                            local({ b <- base; X <- b$sX; nz <- which(X != 0)  # nonzero values
                                    b$sX <- list(rows = as.integer((nz - 1L) %% nrow(X)),
                                                 start = c(0L, cumsum(as.integer(colSums(X != 0)))),
                                                 values = X[nz], dim = dim(X)); b })),
    # Every form of the structured sampler handed over as one list, each with a state of its
    # own (a fresh copy's state is empty: it is made by the call).
    RunDiallelSparseChain = lapply(entry_forms("RunDiallelSparse", big), function(f)
      list(sArguments = unname(f), sState = fuzz_chain_state())),
    list(base))
  lapply(forms, fresh_copies)
}

# A small diallel data set in plain R: every cross of `J` strains `reps` times, a response, a
# covariate, a sex column (with unknown sexes when `na_sex`) and a censoring flag.
fuzz_diallel_data <- function(J = 3L, reps = 2L, na_sex = FALSE, na_y = FALSE) {
  g <- expand.grid(mother = LETTERS[seq_len(J)], father = LETTERS[seq_len(J)])
  g <- g[rep(seq_len(nrow(g)), reps), ]
  n <- nrow(g)
  d <- data.frame(mother = factor(g$mother), father = factor(g$father),
                  y = round(stats::rnorm(n, 10, 2), 2), weight = round(stats::rnorm(n), 2),
                  sex = factor(rep(c("F", "M"), length.out = n)), row.names = NULL)
  if (na_sex) d$sex[c(2L, 5L)] <- NA
  if (na_y) d$y[c(1L, 4L)] <- NA
  d$cens <- d$y > 11 & !is.na(d$y)
  d
}

# Valid calls of exported R functions. Functions not listed here are fuzzed from their formals.
valid_function_args <- function(fun, big = FALSE, variant = NULL) {
  n <- if (big) 40L else 5L
  f <- function(text) stats::as.formula(text, env = globalenv())
  base <- list(chains = 1, iter = 12, warmup = 6, progress = FALSE, seed = 1,
               priors = forged_priors())
  fresh_copies(switch(fun,
    rtnorm = list(n = n, mean = 0, sd = 1, lower = -1, upper = 2),
    rtt = list(n = n, df = 4, mean = 0, sd = 1, lower = -1, upper = 2),
    corvane_example = list(n_strains = 3, n_per_cross = 2, chains = 1, iter = 20, seed = 1,
                           core = FALSE),
    simulate_diallel = list(n_strains = 3, n_per_cross = 2, sex = TRUE),
    diallel_priors = list(fixed_sd = 5, group_df = 2, group_scale = 0.5, sigma_df = 2,
                          sigma_scale = 1, sex_prob = 0.5),
    diallel = switch(if (is.null(variant)) sample(diallel_variants, 1L) else variant,
      plain = c(list(formula = f("y ~ 1"), data = fuzz_diallel_data()), base),
      covariate = c(list(formula = f("y ~ weight"), data = fuzz_diallel_data(na_y = TRUE),
                         effects = "additive"), base),
      sex = c(list(formula = f("y ~ 1"), data = fuzz_diallel_data(na_sex = TRUE), sex = "sex",
                   sex_effects = TRUE), base),
      student = c(list(formula = f("y ~ 1"), data = fuzz_diallel_data(na_y = TRUE),
                       noise = "student", df = 4), base),
      censored = c(list(formula = f("y ~ 1"), data = fuzz_diallel_data(), censor = "cens",
                        censor_limits = c(11, Inf)), base),
      mode = list(formula = f("y ~ 1"), data = fuzz_diallel_data(), method = "mode",
                  chains = 1, iter = 50, progress = FALSE),
      sparse = c(list(formula = f("y ~ weight"), data = fuzz_diallel_data(na_y = TRUE),
                      draw = "sparse", noise = sample(c("gaussian", "student"), 1L)), base)),
    NULL))
}

# The priors object of diallel_priors() with its default values, built by hand: its fields can
# then be changed behind the back of diallel_priors()'s checks.
forged_priors <- function() {
  structure(list(fixed_sd = 10, group_df = 1, group_scale = 0.25, sigma_df = 1,
                 sigma_scale = 0.5, sex_prob = NULL), class = "diallel_priors")
}

diallel_variants <- c("plain", "covariate", "sex", "student", "censored", "mode", "sparse")

# Fits that the method cases are called on: built once in the child process from a valid call.
# `change`: list(k, value) replaces element k of the fit (counted modulo its length) by value,
# a fit corrupted behind the back of diallel().
fuzz_fit_ref <- function(which, change = NULL)
  structure(list(which = which, change = change), class = "fuzz_fit_ref")

resolve_fit <- function(ref) {
  f <- fuzz_fit(ref$which)
  if (!is.null(ref$change) && is.list(f) && length(f)) {
    k <- (ref$change$k - 1L) %% length(f) + 1L
    v <- ref$change$value
    if (is.null(v)) f[k] <- list(NULL) else f[[k]] <- if (isTRUE(ref$change$like)) mutate_like(f[[k]]) else v
  }
  f
}
fuzz_fit_variants <- c("plain", "sex")

# Generics with a method for fitted diallels, and a valid call of each beyond the fit itself.
fit_generics <- list(
  print = list(digits = 3), summary = list(probs = c(0.1, 0.9)), coef = list(),
  fitted = list(), residuals = list(), nobs = list(), as.matrix = list(),
  predict = list(newdata = data.frame(mother = c("A", "B"), father = c("B", "C")), level = 0.9),
  plot = list(type = "effects"), dic = list(), as.mcmc.list = list(), as_draws_df = list())

generic_function <- function(name) {
  switch(name, print = base::print, summary = base::summary, coef = stats::coef,
         fitted = stats::fitted, residuals = stats::residuals, nobs = stats::nobs,
         as.matrix = base::as.matrix, predict = stats::predict, plot = graphics::plot,
         dic = getExportedValue("Corvane", "dic"),
         as.mcmc.list = getExportedValue("coda", "as.mcmc.list"),
         as_draws_df = getExportedValue("posterior", "as_draws_df"))
}

# An empty chain state for RunDiallelSparseChain; where the library is not loaded (the process
# that generates the cases) a stand-in that run_case() replaces by one.
fuzz_chain_state <- function() {
  if (is.loaded("SparseChainState", PACKAGE = "Corvane"))
    .Call("SparseChainState", PACKAGE = "Corvane")
  else structure(list(), class = "fuzz_chain_state")
}

# RunDiallelSparse's arguments, in their order (RunDiallelSparseChain takes them as one list).
sparse_argument_names <- c(
  "sX", "sY", "sGroup", "sPriorVar", "dftau", "mtau", "smSigma", "sdfSigma", "sBeta", "stau",
  "sSigma", "sLikelihood", "sCodaChain", "sChainLikelihood", "sStartIter", "sMissing", "sLower",
  "sUpper", "sImputedChain", "sWeights", "sDf", "sWeightSum", "sScaleMove", "sSexReplay")

entry_names <- c("RunDiallelAlgorithmNoNet", "GiveRandomGamma", "rTNorm", "rTT", "CCalculateDIC",
                 "FillSecondDerivative", "DoMeAMatrixMatch", "CreateNewVector",
                 "RunDiallelSparse", "RunDiallelDense", "RunDiallelSparseChain",
                 "SparseChainState")

# ---------------------------------------------------------------------------------------------
# Bad values

# Values of every kind that an argument should not hold. Functions and environments are built
# fresh so that a case that changes them changes no other case.
bad_values <- function() {
  list(
    NULL, numeric(0), integer(0), logical(0), character(0), list(),
    NA, NA_integer_, NA_real_, NaN, Inf, -Inf, 0, -1, -1L, 0.5, -0.5, 2.9, -2.9,
    1e300, -1e300, 2^31, -2^31, 2^53, .Machine$integer.max, -.Machine$integer.max,
    1e10, -1e10, 65536, 65537, 46341L, 1e-300, .Machine$double.xmin,
    c(NA, 1), c(1, NaN, 2), c(Inf, -Inf), rep(NA_real_, 20), rep(-1, 25),
    "a", c("1", "2"), TRUE, c(TRUE, FALSE), 1i, as.raw(1:3),
    factor(c("a", "b")), list(1), list(1, 2, 3), list(NULL), list(list(1)),
    function(x) x, function(...) stop("boom"), function(x) 1:3, function(x) "a",
    function(x) rep(1, 1000), function(x) NULL, function(x) numeric(0), function(x) list(1),
    function(x) { x[] <- NaN; x }, quote(x), quote(f(x)), as.name("y"), sum,
    new.env(), globalenv(), emptyenv(), expression(1),
    1:3, 3:1, seq(1, 100, by = 1), 0:50, rep(1L, 30),
    matrix(1, 1, 1), matrix(0, 0, 0), matrix(0, 0, 3), matrix(0, 3, 0), matrix(1, 2, 3),
    matrix(1L, 3, 3), matrix(NA_real_, 3, 3), matrix(NaN, 20, 20), matrix(-1, 5, 5),
    array(1, c(2, 2, 2)), array(1, 4), matrix("a", 2, 2), matrix(list(1), 1, 1),
    matrix(TRUE, 2, 2), data.frame(a = 1:3), structure(1:4, class = "weird"),
    structure(c(1, 2), dim = 2L), structure(numeric(6), dim = c(3L, 2L), dimnames = list(NULL, letters[1:2])),
    rep(0, 200), rep(1e308, 50), stats::rnorm(33))
}

# Callbacks that misbehave: wrong result types and lengths, errors, non-finite values, results
# longer than a chain row, and changes to their argument.
bad_functions <- function() {
  list(function(x) x, function(x) stop("callback failed"), function(x) NULL, function(x) numeric(0),
       function(x) 1:3, function(x) c(1L, NA), function(x) "a", function(x) list(1, 2),
       function(x) rep(1, 1000), function(x) rep(NaN, 3), function(x) c(Inf, -Inf, NA),
       function(x) { x[] <- NaN; x[1:3] }, function(x) matrix(1, 2, 2), function(x) x[1],
       function(x) x[0], function() 1, function(x, y) x[1:3], function(...) ..1[1:3],
       function(x) complex(3), function(x) as.raw(1:3), function(x) TRUE, sum, max,
       function(x) { gc(); x[1:3] }, function(x) invisible(x[1:3] * 2),
       function(x) structure(x[1:3], class = "weird"), function(x) quote(y), new.env(),
       # Callbacks that re-enter the library or tamper with R's random-number state while the
       # sampler holds it.
       function(x) .Call("GiveRandomGamma", numeric(3), 2, 1, PACKAGE = "Corvane"),
       function(x) .Call("rTNorm", NULL, NULL, NULL, NULL, NULL, PACKAGE = "Corvane"),
       function(x) { stats::rnorm(5); x[1:3] },
       function(x) { set.seed(1); x[1:3] },
       function(x) { assign(".Random.seed", "garbage", envir = globalenv()); x[1:3] },
       function(x) { if (exists(".Random.seed", globalenv())) rm(".Random.seed", envir = globalenv()); stats::runif(3) },
       function(x) { RNGkind("Wichmann-Hill"); on.exit(RNGkind("default")); stats::runif(3) })
}

# Integer-like bad values for an argument that holds counts or 0-based positions.
bad_indices <- function(len) {
  list(-1L, -1, len, len + 1L, as.numeric(len), -len, NA_integer_, NA_real_, NaN, Inf, -Inf,
       .Machine$integer.max, -.Machine$integer.max, 2^31, 1e15, -1e15, 2.9, -0.5, 65536L,
       46341L, 8L, 9L, 10L, 11L, 12L, 13L, 26L, 27L, 28L, 39L, 40L, 41L, 67L, 68L, 100L, 1000L)
}

# A value of the same kind as `x` but changed in its length, shape, type or content.
mutate_like <- function(x) {
  if (is.null(x)) {
    return(sample(list(numeric(1), numeric(3), 1L, -1, NA_real_, integer(0), rep(1, 40),
                       matrix(0, 2, 2), "x", list(1), function(s) s), 1L)[[1L]])
  }
  if (is.function(x)) return(sample(bad_functions(), 1L)[[1L]])
  if (is.environment(x)) return(sample(list(emptyenv(), baseenv(), list(), NULL, 1, "env",
                                            as.environment(list(x = 1))), 1L)[[1L]])
  if (is.list(x)) {
    ops <- c("drop", "add_null", "add_bad", "elem_bad", "empty", "unlist")
    op <- sample(ops, 1L)
    return(switch(op,
      drop = x[-length(x)],
      add_null = c(x, list(NULL)),
      add_bad = c(x, sample(bad_values(), 1L)),
      elem_bad = { if (length(x)) x[[sample.int(length(x), 1L)]] <- sample(bad_values(), 1L)[[1L]]; x },
      empty = list(),
      unlist = unlist(x)))
  }
  len <- length(x)
  d <- dim(x)
  ops <- c("shorter", "longer", "empty", "single", "double_len", "na_elem", "nan_elem",
           "inf_elem", "neg_elem", "huge_elem", "to_integer", "to_double", "to_character",
           "to_logical", "to_list", "drop_dim", "transpose", "wrong_dim", "add_dim", "array3",
           "zero_all", "neg_all", "index_elem", "int_na_elem", "to_complex", "fewer_cols",
           "more_cols", "membership")
  op <- sample(ops, 1L)
  pick <- function() if (len) sample.int(len, 1L) else 0L
  setel <- function(v, value) {
    if (len == 0L) return(value)
    i <- pick()
    if (is.integer(v) && !is.integer(value)) v <- as.numeric(v)
    v[i] <- value
    v
  }
  switch(op,
    shorter = if (len > 1L) { y <- x[-len]; if (!is.null(d) && length(d) == 2L && d[1] > 1L) x[-d[1], , drop = FALSE] else y } else x[0],
    longer = if (!is.null(d) && length(d) == 2L) rbind(x, x[1, , drop = FALSE][rep(1L, 1L), , drop = FALSE]) else c(x, if (len) x[len] else 1),
    empty = x[0],
    single = if (len) x[1] else 1,
    double_len = c(x, x),
    na_elem = setel(x, NA),
    nan_elem = setel(x, NaN),
    inf_elem = setel(x, sample(c(Inf, -Inf), 1L)),
    neg_elem = setel(x, -sample(c(1, 2.5, 1e9), 1L)),
    huge_elem = setel(x, sample(c(1e300, 2^31, 1e15, .Machine$integer.max), 1L)),
    to_integer = { y <- suppressWarnings(as.integer(x)); dim(y) <- d; y },
    to_double = { y <- suppressWarnings(as.numeric(x)); dim(y) <- d; y },
    to_character = { y <- as.character(x); dim(y) <- d; y },
    to_logical = { y <- suppressWarnings(as.logical(x)); dim(y) <- d; y },
    to_complex = { y <- suppressWarnings(as.complex(x)); dim(y) <- d; y },
    to_list = as.list(x),
    drop_dim = as.vector(x),
    transpose = if (!is.null(d) && length(d) == 2L) t(x) else matrix(x, nrow = 1L),
    wrong_dim = if (len > 1L) { y <- x; dim(y) <- c(1L, len); if (identical(dim(x), dim(y))) dim(y) <- c(len, 1L); y } else matrix(x, 1L, 1L),
    add_dim = if (is.null(d) && len) matrix(x, len, 1L) else if (len) array(x, c(len, 1L, 1L)) else matrix(x, 0L, 0L),
    array3 = if (len) array(x, c(len, 1L, 1L)) else array(x, c(0L, 0L, 0L)),
    zero_all = { y <- x; if (is.numeric(y)) y[] <- 0; y },
    neg_all = { y <- x; if (is.numeric(y)) y[] <- -abs(y) - 1; y },
    index_elem = setel(x, sample(bad_indices(len), 1L)[[1L]]),
    fewer_cols = if (length(d) == 2L && d[2] > 0L) x[, -d[2], drop = FALSE] else x[-1],
    more_cols = if (length(d) == 2L) cbind(x, x[, 1L]) else c(x, x),
    membership = setel(x, sample(list(2L, -1L, 0.9, 1.5, NA, 1e10, 65536L, -2147483647L), 1L)[[1L]]),
    int_na_elem = { y <- x; if (is.integer(y) && len) y[pick()] <- NA_integer_ else y <- setel(y, NA_real_); y })
}

# A data frame changed in one column's content or type, in its rows or in its columns.
mutate_data <- function(d) {
  op <- sample(c("column", "column", "column", "rows0", "rows1", "rows2", "drop_col", "one_strain",
                 "na_parent", "all_na_y", "list"), 1L)
  switch(op,
    column = {
      i <- sample.int(ncol(d), 1L)
      v <- mutate_like(d[[i]])
      if (length(v) == nrow(d) && is.atomic(v) && is.null(dim(v))) d[[i]] <- v else
        d[[i]] <- sample(list(rep(NA, nrow(d)), rep("x", nrow(d)), rep(Inf, nrow(d)),
                              rep(-1L, nrow(d)), seq_len(nrow(d)), rep(1e300, nrow(d))), 1L)[[1L]]
      d
    },
    rows0 = d[0, , drop = FALSE],
    rows1 = d[1, , drop = FALSE],
    rows2 = d[1:2, , drop = FALSE],
    drop_col = d[, -sample.int(ncol(d), 1L), drop = FALSE],
    one_strain = { d$mother[] <- d$mother[1]; d$father[] <- d$mother[1]; d },
    na_parent = { d$mother[1] <- NA; d },
    all_na_y = { d$y <- NA_real_; d },
    list = as.list(d))
}

# One changed value for argument `x`: most often of the same kind, otherwise any bad value.
mutate_value <- function(x) {
  r <- stats::runif(1)
  if (inherits(x, "fuzz_fit_ref")) return(sample(bad_values(), 1L)[[1L]])
  if (is.data.frame(x) && r < 0.8) return(tryCatch(mutate_data(x), error = function(e) NULL))
  if (r < 0.55) tryCatch(mutate_like(x), error = function(e) sample(bad_values(), 1L)[[1L]])
  else sample(bad_values(), 1L)[[1L]]
}

# ---------------------------------------------------------------------------------------------
# Aliasing: the buffers each entry writes in every mode of its valid calls. One of them given as
# the same object as another argument must be refused.

written_buffers <- list(
  RunDiallelAlgorithmNoNet = c("sXtX", "sXtY", "sSumYSq", "sBeta", "stau", "sSigma",
                               "sLikelihood", "sCodaChain", "sChainLikelihood", "sQ", "sInvQ",
                               "sInvSqQ", "MyWantDiag", "sfW"),
  RunDiallelSparse = c("sBeta", "stau", "sSigma", "sLikelihood", "sCodaChain",
                       "sChainLikelihood", "sImputedChain", "sWeights", "sWeightSum"),
  rTNorm = "sDraws", rTT = "sDraws", GiveRandomGamma = NULL,
  CCalculateDIC = c("meanBeta", "sMeanSigma", "sMeanLikelihood"),
  FillSecondDerivative = "sExp")

# The inputs each entry reads while it writes (settings read once before anything is written
# may share an object with a buffer: they are read before it changes).
read_while_writing <- list(
  RunDiallelAlgorithmNoNet = c("sX", "sY", "sDpBeta", "sTauFixed", "dftau", "mtau", "smSigma",
                               "sdfSigma"),
  RunDiallelSparse = c("sX", "sY", "sGroup", "sPriorVar", "dftau", "mtau", "sMissing"),
  rTNorm = c("sMean", "sSd", "sLower", "sUpper"),
  rTT = c("sDf", "sMean", "sVar", "sLower", "sUpper"),
  FillSecondDerivative = c("sX", "Alpha"))

# c(a written buffer, another buffer or an input read while writing, each holding a non-empty
# vector), in a random order; NULL when the call has no such pair.
alias_pair <- function(entry, args) {
  holds <- function(v) !is.null(v) && is.atomic(v) && length(v) > 0L
  written <- Filter(function(k) holds(args[[k]]), intersect(written_buffers[[entry]], names(args)))
  others <- Filter(function(k) holds(args[[k]]),
                   intersect(c(written_buffers[[entry]], read_while_writing[[entry]]), names(args)))
  if (!length(written)) return(NULL)
  w <- written[sample.int(length(written), 1L)]
  others <- setdiff(others, w)
  if (!length(others)) return(NULL)
  o <- others[sample.int(length(others), 1L)]
  if (stats::runif(1) < 0.5) c(w, o) else c(o, w)
}

# ---------------------------------------------------------------------------------------------
# Case generation

make_case <- function(target, kind, args, variant, mutation) {
  list(target = target, kind = kind, args = args, variant = variant, mutation = mutation)
}

# Changes one to three arguments of `args`, or replaces all of them by random values. Half of
# the time the arguments come from `focus` (names), when given.
mutate_args <- function(args, focus = NULL) {
  nm <- names(args)
  r <- stats::runif(1)
  if (r < 0.7) {
    k <- 1L
  } else if (r < 0.95) {
    k <- sample(2:3, 1L)
  } else {
    k <- length(args)
  }
  k <- min(k, length(args))
  which <- sort(sample.int(length(args), k))
  focus <- match(intersect(focus, nm), nm)
  if (length(focus) && k < length(args) && stats::runif(1) < 0.5)
    which <- sort(unique(focus[sample.int(length(focus), min(k, length(focus)))]))
  for (i in which) {
    v <- mutate_value(args[[i]])
    if (is.null(v)) args[i] <- list(NULL) else args[[i]] <- v
  }
  list(args = args, mutation = paste(nm[which], collapse = ","))
}

entry_case <- function(entry) {
  big <- stats::runif(1) < 0.3
  if (entry == "RunDiallelDense") {
    # The sampler's own arguments in one of its modes, mutated as the sampler's are, handed
    # over as one list with the scale move on (sometimes a mutated switch instead).
    variant <- random_sampler_variant()
    inner <- valid_sampler_args(variant, big = big)
    mutation <- "none"
    if (stats::runif(1) >= 0.04) {
      m <- mutate_args(inner, focus = unique(c(sampler_focus$gaussian, unlist(
        sampler_focus[strsplit(variant, "+", fixed = TRUE)[[1]]]))))
      inner <- m$args
      mutation <- m$mutation
    }
    move <- 1L
    if (stats::runif(1) < 0.15) {
      move <- mutate_value(1L)
      mutation <- paste(c(if (mutation != "none") mutation, "sScaleMove"), collapse = ",")
    }
    if (big) variant <- paste0(variant, "-big")
    return(make_case(entry, "call", list(sArguments = unname(inner), sScaleMove = move),
                     variant, mutation))
  }
  if (entry == "RunDiallelSparseChain") {
    # A form of the structured sampler's arguments, mutated as that entry's are, handed over as
    # one list with a chain state (sometimes a mutated state instead).
    forms <- entry_forms("RunDiallelSparse", big)
    i <- sample.int(length(forms), 1L)
    inner <- forms[[i]]
    mutation <- "none"
    if (stats::runif(1) >= 0.04) {
      m <- mutate_args(inner)
      inner <- m$args
      mutation <- m$mutation
    }
    state <- fuzz_chain_state()
    if (stats::runif(1) < 0.1) {
      state <- mutate_value(state)
      mutation <- paste(c(if (mutation != "none") mutation, "sState"), collapse = ",")
    }
    return(make_case(entry, "call", list(sArguments = unname(inner), sState = state),
                     paste0("form", i, if (big) "-big"), mutation))
  }
  if (entry == "RunDiallelAlgorithmNoNet") {
    variant <- random_sampler_variant()
    args <- valid_sampler_args(variant, big = big)
  } else {
    forms <- entry_forms(entry, big)
    i <- sample.int(length(forms), 1L)
    variant <- paste0("form", i)
    args <- forms[[i]]
  }
  if (big) variant <- paste0(variant, "-big")
  if (stats::runif(1) < 0.04) {
    return(make_case(entry, "call", args, variant, "none"))
  }
  if (!is.null(written_buffers[[entry]]) && stats::runif(1) < 0.1) {
    # One object given as a buffer the entry always writes and as another of its arguments:
    # the object cannot be serialized as shared, so the child makes it so (run_case).
    pair <- alias_pair(entry, args)
    if (!is.null(pair)) {
      case <- make_case(entry, "call", args, variant, paste0("alias:", pair[1], "=", pair[2]))
      case$alias <- pair
      return(case)
    }
  }
  if (entry == "RunDiallelAlgorithmNoNet" && stats::runif(1) < 0.06) {
    # A longer valid run stopped by an elapsed-time limit, which R raises as an error at the
    # sampler's next interrupt check: the unwind path through the sampler's clean-up.
    v <- sub("-big$", "", variant)
    case <- make_case(entry, "call", valid_sampler_args(v, big = big, iters = 20000L), variant,
                      "interrupted")
    case$timelimit <- stats::runif(1, 0.001, 0.03)
    return(case)
  }
  m <- mutate_args(args, focus = if (entry == "RunDiallelAlgorithmNoNet")
    unique(c(sampler_focus$gaussian,
             unlist(sampler_focus[strsplit(sub("-big$", "", variant), "+", fixed = TRUE)[[1]]]))))
  make_case(entry, "call", m$args, variant, m$mutation)
}

# R functions take sizes as plain numbers (chains, iterations, strains): a large valid size is
# only slow, not bad, so their cases get non-finite or negative sizes instead.
not_merely_large <- function(args) {
  lapply(args, function(v) {
    if (is.numeric(v) && !is.object(v) && length(v) >= 1L && length(v) <= 3L &&
        any(is.finite(v) & abs(v) > 1e4))
      return(sample(list(-1e10, Inf, NA_real_, -Inf), 1L)[[1L]])
    v
  })
}

function_case <- function(fun, formals_of) {
  big <- stats::runif(1) < 0.3
  variant <- "valid"
  if (fun == "diallel") {
    variant <- sample(diallel_variants, 1L)
    args <- valid_function_args(fun, big, variant)
  } else {
    args <- valid_function_args(fun, big)
  }
  if (is.null(args)) {
    # No valid call known: set every argument that has no default, then change them.
    fm <- formals_of[[fun]]
    nodefault <- names(fm)[vapply(fm, function(v) identical(v, quote(expr = )), logical(1))]
    nodefault <- setdiff(nodefault, "...")
    args <- not_merely_large(stats::setNames(
      lapply(nodefault, function(i) sample(bad_values(), 1L)[[1L]]), nodefault))
    optional <- setdiff(names(fm), c(nodefault, "..."))
    if (length(optional) && stats::runif(1) < 0.7) {
      o <- sample(optional, 1L)
      v <- sample(bad_values(), 1L)[[1L]]
      if (is.null(v)) args[o] <- list(NULL) else args[[o]] <- v
    }
    variant <- "formals"
    return(make_case(paste0("R:", fun), "function", args, variant,
                     paste(names(args), collapse = ",")))
  }
  if (length(args) == 0L || stats::runif(1) < 0.04)
    return(make_case(paste0("R:", fun), "function", args, variant, "none"))
  m <- mutate_args(args)
  make_case(paste0("R:", fun), "function", not_merely_large(m$args), variant, m$mutation)
}

# A method call on a fitted diallel: the fit (built in the child) with changed arguments, or a
# bad value in place of the fit.
method_case <- function(generic) {
  fit <- sample(fuzz_fit_variants, 1L)
  args <- c(list(fuzz_fit_ref(fit)), fresh_copies(fit_generics[[generic]]))
  if (stats::runif(1) < 0.1) return(make_case(paste0("M:", generic), "method", args, fit, "none"))
  if (length(args) > 1L && stats::runif(1) < 0.75) {
    rest <- mutate_args(args[-1L])
    args <- c(args[1L], rest$args)
    mutation <- rest$mutation
  } else if (stats::runif(1) < 0.5) {
    # The fit with one of its elements changed: of the same kind, or any bad value.
    like <- stats::runif(1) < 0.5
    args[[1L]] <- fuzz_fit_ref(fit, list(k = sample.int(60L, 1L), like = like,
                                         value = if (like) 0 else sample(bad_values(), 1L)[[1L]]))
    mutation <- "fit element"
  } else if (stats::runif(1) < 0.5) {
    # An argument the method does not know, or a second positional one.
    args <- c(args, list(sample(bad_values(), 1L)[[1L]]))
    mutation <- "extra"
  } else {
    v <- sample(bad_values(), 1L)[[1L]]
    if (is.null(v)) args[1L] <- list(NULL) else args[[1L]] <- v
    mutation <- "object"
  }
  make_case(paste0("M:", generic), "method", not_merely_large(args), fit, mutation)
}

# A call of a test shim (a .Call wrapper of an internal routine, for the package's own tests)
# with `nargs` arguments that are each plausible or bad. Internal routines are reached by users
# only through the entries, which check the arguments first; shim cases are therefore run only
# on request (fuzz.R --shims).
plausible_value <- function() {
  k <- sample(c(1L, 2L, 3L, 6L, 12L, 40L), 1L)
  sample(list(numeric(k), stats::rnorm(k), abs(stats::rnorm(k)) + 0.1, diag(k) + 0,
              crossprod(matrix(stats::rnorm(k * k), k, k)) + diag(k), sample.int(k) - 1L,
              as.numeric(sample.int(k) - 1L), 1, 0.5, 2L, NULL, matrix(0, k, 2L),
              matrix(0.5, k, k)), 1L)[[1L]]
}

shim_case <- function(name, nargs) {
  args <- lapply(seq_len(nargs), function(i)
    if (stats::runif(1) < 0.8) plausible_value() else sample(bad_values(), 1L)[[1L]])
  make_case(name, "call", args, "random", "all")
}

# Cases for the .Call entries `entries` and the exported functions `functions` (with their formals
# in `formals_of`, a named list), in a fixed order from `seed`. `weights` gives each target's share
# (named by target; the sampler by default gets a third of all cases, since it has most arguments).
generate_cases <- function(n, seed, entries = entry_names, functions = character(0),
                           formals_of = list(), weights = NULL, methods = character(0),
                           shims = integer(0)) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv()) else NULL
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  prefixed <- function(p, x) if (length(x)) paste0(p, x) else character(0)
  targets <- c(entries, prefixed("R:", functions), prefixed("M:", methods), names(shims))
  if (is.null(weights)) {
    weights <- stats::setNames(rep(1, length(targets)), targets)
    if ("RunDiallelAlgorithmNoNet" %in% targets)
      weights["RunDiallelAlgorithmNoNet"] <- max(1, (length(targets) - 1) / 2)
  }
  w <- weights[targets]
  w[is.na(w)] <- 1
  # Spread deterministically: each target gets its share, the order is shuffled.
  counts <- floor(n * w / sum(w))
  rest <- n - sum(counts)
  if (rest > 0) counts[order(-(n * w / sum(w) - counts))[seq_len(rest)]] <-
    counts[order(-(n * w / sum(w) - counts))[seq_len(rest)]] + 1
  order_targets <- sample(rep(targets, counts))
  cases <- vector("list", n)
  for (i in seq_len(n)) {
    t <- order_targets[i]
    cases[[i]] <- suppressWarnings(
      if (startsWith(t, "R:")) function_case(substring(t, 3L), formals_of) else
      if (startsWith(t, "M:")) method_case(substring(t, 3L)) else
      if (startsWith(t, "test_")) shim_case(t, shims[[t]]) else entry_case(t))
    cases[[i]]$id <- i
    cases[[i]]$seed <- (as.numeric(seed) * 100003 + i) %% 2147483647
  }
  cases
}

# ---------------------------------------------------------------------------------------------
# Running one case (in the child process)

# Runs a case and returns list(outcome = "error" | "result" | "invalid", message).
# A result is valid when R can walk it (serialize) and it is what the entry returns: one of its
# arguments, or a new object of the entry's result type.
run_case <- function(case, package = "Corvane") {
  set.seed(as.integer(case$seed %% .Machine$integer.max))
  args <- case$args
  if (case$kind == "selftest") {
    # Cases that check the harness itself: each must be counted as what it does.
    switch(args$action,
      segv = tools::pskill(Sys.getpid(), 11L),
      abort = tools::pskill(Sys.getpid(), 6L),
      exit = quit(save = "no", status = 3L),
      hang = Sys.sleep(1e6),
      invalid = return(list(outcome = "invalid", message = "selftest")))
  }
  if (!is.null(case$alias)) args[[case$alias[2]]] <- args[[case$alias[1]]]
  # The samplers write into their arguments: what they were given, for the checks of values.
  before <- if (case$target %in% c("RunDiallelAlgorithmNoNet", "RunDiallelSparse"))
    lapply(args, function(v) if (is.atomic(v) && !is.null(v)) unserialize(serialize(v, NULL)) else v)
  out <- tryCatch(withCallingHandlers({
    if (!is.null(case$timelimit)) setTimeLimit(elapsed = case$timelimit, transient = TRUE)
    res <- if (case$kind == "call") {
      args <- lapply(args, function(a) if (inherits(a, "fuzz_chain_state"))
        .Call("SparseChainState", PACKAGE = package) else a)
      do.call(.Call, c(list(case$target), args, list(PACKAGE = package)), quote = TRUE)
    } else if (case$kind == "method") {
      args <- lapply(args, function(a) if (inherits(a, "fuzz_fit_ref")) resolve_fit(a) else a)
      do.call(generic_function(substring(case$target, 3L)), args, quote = TRUE)
    } else {
      f <- getExportedValue(package, substring(case$target, 3L))
      do.call(f, args, quote = TRUE)
    }
    list(outcome = "result", value = res)
  }, warning = function(w) invokeRestart("muffleWarning")),
  error = function(e) list(outcome = "error", message = conditionMessage(e)),
  finally = if (!is.null(case$timelimit)) setTimeLimit())
  if (out$outcome == "result") {
    problem <- check_result(case, args, out$value, before)
    if (!is.null(problem)) return(list(outcome = "invalid", message = problem))
    return(list(outcome = "result", message = ""))
  }
  list(outcome = "error", message = out$message)
}

# The fit of a method case, built on first use from a valid call and kept for the process.
fuzz_fit <- function(which) {
  cache <- getOption("corvane.fuzz.fits", list())
  if (is.null(cache[[which]])) {
    set.seed(99)
    args <- valid_function_args("diallel", variant = which)
    cache[[which]] <- suppressMessages(do.call(getExportedValue("Corvane", "diallel"), args))
    options(corvane.fuzz.fits = cache)
  }
  cache[[which]]
}

check_result <- function(case, args, res, before = NULL) {
  ok <- tryCatch({ serialize(res, NULL); TRUE }, error = function(e) FALSE)
  if (!ok) return("result cannot be serialized")
  if (!is.null(case$alias))
    return(sprintf("one object given as %s and %s was accepted", case$alias[1], case$alias[2]))
  problem <- check_values(case, args, res, before)
  if (!is.null(problem)) return(problem)
  same_as <- function(names) any(vapply(args[names], function(a) identical(a, res), logical(1)))
  switch(case$target,
    RunDiallelAlgorithmNoNet =
      if (!same_as(c("sBeta", "sTolerance", "sSigma"))) "result is not sBeta, sTolerance or sSigma",
    RunDiallelDense =
      if (!any(vapply(args$sArguments[c(7L, 53L, 9L)], function(a) identical(a, res), logical(1))))
        "result is not sBeta, sTolerance or sSigma",
    RunDiallelSparse = sparse_result_problem(res, console = FALSE),
    RunDiallelSparseChain = sparse_result_problem(res, console = TRUE),
    GiveRandomGamma = , rTNorm = , rTT =
      if (!identical(res, args[[1L]]) || !is.double(res)) "result is not the filled sDraws",
    CCalculateDIC = if (!identical(res, args[[2L]])) "result is not meanBeta",
    FillSecondDerivative = if (!identical(res, args[[4L]])) "result is not sExp",
    DoMeAMatrixMatch = {
      nA <- if (!is.null(dim(args[[1L]]))) dim(args[[1L]])[1L] else NA
      nB <- if (!is.null(dim(args[[2L]]))) dim(args[[2L]])[1L] else NA
      if (!is.integer(res) || length(res) != nA) "result is not an integer vector of nrow(aX)"
      else if (any(res != -1L & (res < 1L | res > nB))) "result holds a row number outside bX"
    },
    CreateNewVector =
      if (!(is.null(res) || identical(res, args[[2L]]) || (is.double(res) && length(dim(res)) == 2L)))
        "result is not NULL, OneVec or a numeric matrix",
    NULL)
}

# ---------------------------------------------------------------------------------------------
# Values: what a returned result holds, beyond its type. Variates lie within their bounds and are
# finite where the parameters are; a sampler run that ends without the failure flag, from a
# state and data that are finite, leaves a finite state with positive variances.

# The parameters of draw i as the entries read them: element i, or past a vector's end its last
# element; NULL (or empty) keeps the default.
carried <- function(x, n, default) {
  if (is.null(x) || !length(x)) return(rep(default, n))
  x <- as.double(x)
  if (length(x) >= n) x[seq_len(n)] else c(x, rep(x[length(x)], n - length(x)))
}

# The draws outside [lower, upper], or not finite, where the parameters make a proper
# distribution (finite location, positive finite scale, ordered bounds; df positive and finite).
variate_problem <- function(x, mean, scale, lower, upper, df = rep(1, length(x))) {
  proper <- is.finite(mean) & is.finite(scale) & scale > 0 & !is.na(lower) & !is.na(upper) &
    lower <= upper & is.finite(df) & df > 0 & !(lower == upper & is.infinite(lower))
  bad <- proper & !(is.finite(x) & x >= lower & x <= upper)
  if (!any(bad)) return(NULL)
  i <- which(bad)[1]
  sprintf("draw %d is %s, outside [%g, %g] or not finite (mean %g, scale %g, df %g)", i,
          format(x[i], digits = 17), lower[i], upper[i], mean[i], scale[i], df[i])
}

# Whether every named argument is a finite double vector (positive where `positive`).
all_finite <- function(args, names, positive = character(0)) {
  for (k in names) {
    v <- args[[k]]
    if (is.null(v) || !length(v)) next
    if (!is.double(v) || !all(is.finite(v))) return(FALSE)
    if (k %in% positive && !all(v > 0)) return(FALSE)
  }
  TRUE
}

# The state of a sampler run that ended without the failure flag: finite, variances positive.
state_problem <- function(args, likelihood_rows) {
  for (k in c("sBeta", "stau", "sSigma", "sLikelihood")) {
    v <- args[[k]]
    if (k %in% c("sSigma", "sLikelihood")) v <- v[1]  # only the first element is state
    if (!is.null(v) && !all(is.finite(v)))
      return(sprintf("the run ended without the failure flag but %s is not finite", k))
  }
  if (!all(args$stau > 0) || !(args$sSigma[1] > 0))
    return("the run ended without the failure flag but a variance is not positive")
  lik <- args$sChainLikelihood[likelihood_rows]
  if (!all(is.finite(lik)))
    return("the run ended without the failure flag but the likelihood chain is not finite")
  NULL
}

# What is wrong with a result of the structured sampler: list(status, stage, iteration), with
# `console` a fourth element console (the line of a failure, none after a run that filled
# every row); NULL when nothing is.
sparse_result_problem <- function(res, console) {
  fields <- c("status", "stage", "iteration", if (console) "console")
  ok <- is.list(res) && identical(names(res), fields) &&
    (identical(res[1:3], list(status = 0L, stage = "", iteration = -1L)) ||
       (identical(res$status, -1L) && is.character(res$stage) && nzchar(res$stage) &&
          is.integer(res$iteration) && res$iteration >= 0L)) &&
    (!console || (is.character(res$console) &&
                    length(res$console) == as.integer(identical(res$status, -1L))))
  if (!ok) sprintf("result is not list(%s)", paste(fields, collapse = ", "))
}

check_values <- function(case, args, res, before) {
  a <- args
  switch(case$target,
    rTNorm = {
      n <- length(res)
      if (!is.double(a[[4L]]) || !is.double(a[[5L]])) return(NULL)
      variate_problem(res, carried(a[[2L]], n, 0), carried(a[[3L]], n, 1),
                      carried(a[[4L]], n, NA), carried(a[[5L]], n, NA))
    },
    rTT = {
      n <- length(res)
      if (!is.double(a[[5L]]) || !is.double(a[[6L]])) return(NULL)
      variate_problem(res, carried(a[[3L]], n, 0), sqrt(pmax(carried(a[[4L]], n, 1), 0)),
                      carried(a[[5L]], n, NA), carried(a[[6L]], n, NA), carried(a[[2L]], n, 1))
    },
    GiveRandomGamma = {
      shape <- a[[2L]][1]; scale <- a[[3L]][1]
      if (is.finite(shape) && shape > 0 && is.finite(scale) && scale > 0 &&
          !all(is.finite(res) & res >= 0))
        "a gamma draw with a positive finite shape and scale is negative or not finite"
    },
    `R:rtnorm` = , `R:rtt` = {
      t <- case$target == "R:rtt"
      n <- length(res)
      p <- function(k, default) {
        v <- if (k %in% names(a)) a[[k]] else default
        if (!is.numeric(v) || !length(v)) return(rep(NA_real_, n))
        rep_len(as.double(v), n)
      }
      if (!is.double(res)) return("the draws are not a double vector")
      variate_problem(res, p("mean", 0), p("sd", 1), p("lower", -Inf), p("upper", Inf),
                      if (t) p("df", NA) else rep(1, n))
    },
    RunDiallelAlgorithmNoNet = {
      failed <- is.double(a$sSigma) && length(a$sSigma) && identical(a$sSigma[1], -1)
      inputs <- c("sX", "sY", "sXtX", "sXtY", "sSumYSq", "sBeta", "stau", "sSigma",
                  "sTauFixed", "dftau", "mtau", "smSigma", "sdfSigma", "stauCrosses",
                  "VecOWeights", "GXX")
      sane <- all_finite(before, inputs, c("stau", "sSigma", "sTauFixed", "mtau", "dftau",
                                              "smSigma", "VecOWeights")) &&
        is.double(a$sCodaChain) && length(dim(a$sCodaChain)) == 2L
      if (failed || !sane) return(NULL)
      iters <- nrow(a$sCodaChain)
      start <- suppressWarnings(as.integer(a$sStartIter[1]))
      if (is.na(start) || start < 0L || start > length(a$sChainLikelihood)) start <- 0L
      rows <- if (start < iters) seq.int(start + 1L, min(iters, length(a$sChainLikelihood)))
              else integer(0)
      # Fixed-point runs that settled stop early: their later rows were never filled.
      if (!is.null(a$OldBeta)) rows <- integer(0)
      state_problem(a, rows)
    },
    RunDiallelSparseChain = if (is.list(a$sArguments) &&
                                length(a$sArguments) == length(sparse_argument_names))
      check_values(modifyList(case, list(target = "RunDiallelSparse")),
                   stats::setNames(a$sArguments, sparse_argument_names), res, before),
    RunDiallelSparse = {
      if (!is.list(res) || !identical(res$status, 0L)) return(NULL)
      start <- a$sStartIter[1]
      iters <- nrow(a$sCodaChain)
      state_problem(a, if (start < iters) seq.int(start + 1L, iters) else integer(0))
    },
    NULL)
}
