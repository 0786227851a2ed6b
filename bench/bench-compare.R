# Corvane against MCMCglmm and BGLR on simulated diallels (run by hand; results in README.md).
#
#   Rscript bench/bench-compare.R                        # R's reference BLAS
#   bench/openblas.sh Rscript bench/bench-compare.R      # OpenBLAS, single-threaded
#
# Environment: CORVANE_LIB (library holding an installed Corvane; default: R's library path),
# BENCH_LIB (private library with MCMCglmm and BGLR, installed from CRAN for this benchmark
# only; default /work/bench-lib), BENCH_J (parent counts, default "4,8,16,32"), BENCH_SECONDS
# (sampling time budget per sampler and size, default 40), BENCH_OUT (an .rds file for the
# results).
#
# Model, the same for the three samplers: the full diallel model with sex interactions.
# Fixed: intercept, sex (z = -1/2, +1/2), inbreeding [j = k] and sex x inbreeding, each with a
# N(0, 1e4) prior (BGLR: flat). Ten sampled groups, each coefficient N(0, tau_g):
# additive, inbred, maternal, symmetric and asymmetric epistatic effects, and each of the five
# times z. tau_g ~ inverse-gamma(shape 1, scale 0.1), sigma^2 ~ inverse-gamma(1, 0.1), i.e.
# MCMCglmm list(V = 0.1, nu = 2) and BGLR df0 = 2, S0 = 0.2. n = 10 observations (5 of each
# sex) per cell of the J x J diallel (reciprocals and selfs included).
#
# "Corvane" is the dense draw (RunDiallelAlgorithmNoNet), "Corvane sparse" the structured draw
# (RunDiallelSparse); BENCH_SAMPLERS (comma-separated) picks among the four.
#
# Every (sampler, size) runs in a fresh R process (callr), so that its peak resident memory
# (VmHWM) is its own. Each sampler first runs a short pilot to estimate its speed, then as
# many iterations as fit in the time budget (at least 60, at most 20000); the first 20% are
# dropped as burn-in before the effective sample sizes (coda::effectiveSize) are taken.
# ESS/s = ESS of the kept draws / seconds spent on them.
#
# It calls test shims (internal routines), which a library holds only when it was installed
# with CORVANE_TEST_SHIMS=1 in the environment: CORVANE_TEST_SHIMS=1 R CMD INSTALL -l <lib> .

corvane_lib <- Sys.getenv("CORVANE_LIB", "")
bench_lib <- Sys.getenv("BENCH_LIB", "/work/bench-lib")
sizes <- as.integer(strsplit(Sys.getenv("BENCH_J", "4,8,16,32"), ",")[[1]])
budget <- as.numeric(Sys.getenv("BENCH_SECONDS", "40"))
out_file <- Sys.getenv("BENCH_OUT", "")

# ----------------------------------------------------------------------------------------------
# The diallel design, its groups and a simulated response.
make_diallel <- function(J, per_cell = 10, seed = 1) {
  set.seed(seed)
  cells <- expand.grid(j = seq_len(J), k = seq_len(J))
  j <- rep(cells$j, each = per_cell)
  k <- rep(cells$k, each = per_cell)
  z <- rep(c(-0.5, 0.5), length.out = length(j))
  n <- length(j)
  pairs <- if (J >= 2) t(utils::combn(J, 2)) else matrix(0L, 0, 2)
  ind <- function(cond) as.numeric(cond)
  add <- sapply(seq_len(J), function(s) ind(j == s) + ind(k == s))
  inb <- sapply(seq_len(J), function(s) ind(j == s & k == s))
  mat <- sapply(seq_len(J), function(s) (ind(j == s) - ind(k == s)) / 2)
  sym <- apply(pairs, 1, function(st) ind((j == st[1] & k == st[2]) | (j == st[2] & k == st[1])))
  asy <- apply(pairs, 1, function(st) (ind(j == st[1] & k == st[2]) -
                                         ind(j == st[2] & k == st[1])) / 2)
  main <- list(additive = add, inbred = inb, maternal = mat, symmetric = sym, asymmetric = asy)
  blocks <- c(main, setNames(lapply(main, function(B) B * z), paste0("sex:", names(main))))
  fixed <- cbind(1, z, ind(j == k), z * ind(j == k))
  X <- cbind(fixed, do.call(cbind, blocks))
  group <- c(rep(0L, 4), rep(seq_along(blocks), vapply(blocks, ncol, 1L)))
  tau <- c(0.5, 0.3, 0.2, 0.1, 0.1, 0.05, 0.05, 0.05, 0.05, 0.05)
  beta <- c(10, 0.5, -1, 0.1, rnorm(length(group) - 4, sd = sqrt(tau[group])))
  y <- drop(X %*% beta) + rnorm(n)
  list(X = X, y = y, group = group, groups = names(blocks), J = J, n = n, p = ncol(X),
       fixed = 4L, sizes = vapply(blocks, ncol, 1L))
}

peak_mb <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", s, value = TRUE))) / 1024
}

# ----------------------------------------------------------------------------------------------
# One sampler on one design, in the current process. Returns timings and ESS.
run_corvane <- function(d, iters, seed = 2) {
  suppressMessages(library(Corvane))
  X <- d$X; y <- d$y; p <- d$p; n <- d$n; ntau <- length(d$groups)
  XtX <- crossprod(X)
  DpBeta <- matrix(0L, p, d$fixed + ntau)
  for (i in seq_len(d$fixed)) DpBeta[i, i] <- 1L
  for (g in seq_len(ntau)) DpBeta[d$group == g, d$fixed + g] <- 1L
  J <- d$J
  fresh <- function(x) x + 0
  args <- list(
    snumj = as.integer(J), sX = fresh(X), sY = fresh(y), sXtX = XtX, sXtY = drop(crossprod(X, y)),
    sSumYSq = sum(y^2), sBeta = rep(0.1, p), stau = rep(0.1, ntau), sSigma = 1,
    sLikelihood = 0, sCodaChain = matrix(0, iters, p + ntau + 1),
    sChainLikelihood = numeric(iters), sQ = XtX + 0, sInvQ = matrix(0, p, p),
    sInvSqQ = matrix(0, p, p), sDpBeta = DpBeta, sTauFixed = rep(1e4, d$fixed),
    dftau = rep(1, ntau), mtau = rep(0.1, ntau), smSigma = 0.2, sdfSigma = 2,
    MyWantDiag = numeric(p), sCrossModel = 0L, sBetaHybridLevel = 0L, stauCrosses = NULL,
    sAsymNotASym = c(0, 1), jCross = integer(J * (J + 1) / 2), kCross = integer(J * (J + 1) / 2),
    jCrossO = integer(J * (J - 1) / 2), kCrossO = integer(J * (J - 1) / 2),
    VecOWeights = NULL, sfW = numeric(max(n, p)), dfTNoise = NULL, sSpare1 = NULL,
    sSpare2 = NULL, sSpare3 = NULL, sVerbose = 0L, sVecOWeightsSum = NULL,
    sVecOWeightsChain = NULL, sFixNonFinite = 0L, sStartIter = 0L, sPrintIter = NULL,
    ListUnknownGender = NULL, GXX = NULL, ImputedGender = NULL, sGenderPrior = NULL,
    ImputedGenderChain = NULL, Wanted = NULL, Extractor = NULL, sState = NULL,
    NamesSpace = NULL, OldBeta = NULL, sTolerance = NULL, MissingYIndices = NULL,
    LowCensorBound = NULL, UpCensorBound = NULL, ImputedYChain = NULL)
  # The sampler writes its arguments in place: hand it copies, never constants of this code.
  args <- lapply(args, function(a) if (is.atomic(a) && !is.null(a)) unserialize(serialize(a, NULL)) else a)
  set.seed(seed)
  t <- system.time(res <- do.call(.Call, c(list("RunDiallelAlgorithmNoNet"), unname(args),
                                           list(PACKAGE = "Corvane"))))[["elapsed"]]
  stopifnot(identical(res, args$sBeta))  # a completed run
  chain <- args$sCodaChain
  Q <- args$sQ
  floor <- .Call("test_fast_floor_seconds", Q, args$sXtY, max(3L, min(50L, as.integer(2 / max(t / iters, 1e-4)))),
                 PACKAGE = "Corvane")
  list(seconds = t, iters = iters, beta = chain[, seq_len(p)],
       tau = chain[, p + seq_len(ntau)], sigma2 = chain[, p + ntau + 1], floor = floor)
}

# The structured draw (RunDiallelSparse): same model, same priors, same start.
run_corvane_sparse <- function(d, iters, seed = 2) {
  suppressMessages(library(Corvane))
  p <- d$p; ntau <- length(d$groups)
  group <- c(rep(0L, d$fixed), as.integer(d$group[-seq_len(d$fixed)]))
  state <- list(sBeta = rep(0.1, p), stau = rep(0.1, ntau), sSigma = 1, sLikelihood = 0)
  state <- lapply(state, function(a) unserialize(serialize(a, NULL)))
  chain <- matrix(0, iters, p + ntau + 1)
  lik <- numeric(iters)
  y <- d$y + 0
  set.seed(seed)
  t <- system.time(res <- .Call("RunDiallelSparse", d$X, y, group, c(rep(1e4, d$fixed),
                                rep(1, p - d$fixed)), rep(1, ntau), rep(0.1, ntau), 0.2, 2,
                                state$sBeta, state$stau, state$sSigma, state$sLikelihood,
                                chain, lik, 0L, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                NULL, PACKAGE = "Corvane"))[["elapsed"]]
  stopifnot(identical(res$status, 0L))
  list(seconds = t, iters = iters, beta = chain[, seq_len(p)],
       tau = chain[, p + seq_len(ntau)], sigma2 = chain[, p + ntau + 1])
}

run_mcmcglmm <- function(d, iters, seed = 2) {
  .libPaths(c(bench_lib, .libPaths()))
  suppressMessages(library(MCMCglmm))
  X <- d$X
  colnames(X) <- c("mu", "z", "inb", "zinb", paste0("c", seq_len(d$p - 4)))
  df <- data.frame(y = d$y, X[, -1])
  terms <- lapply(seq_along(d$groups), function(g) colnames(X)[d$group == g])
  random <- as.formula(paste("~", paste(vapply(terms, function(tt)
    sprintf("idv(-1 + %s)", paste(tt, collapse = " + ")), ""), collapse = " + ")))
  G <- setNames(rep(list(list(V = 0.1, nu = 2)), length(terms)), paste0("G", seq_along(terms)))
  prior <- list(B = list(mu = rep(0, 4), V = diag(4) * 1e4), R = list(V = 0.1, nu = 2), G = G)
  set.seed(seed)
  t <- system.time(m <- MCMCglmm(y ~ z + inb + zinb, random = random, data = df, prior = prior,
                                 nitt = iters, burnin = 0, thin = 1, pr = TRUE,
                                 verbose = FALSE))[["elapsed"]]
  vc <- as.matrix(m$VCV)
  list(seconds = t, iters = iters, beta = as.matrix(m$Sol),
       tau = vc[, seq_along(terms), drop = FALSE], sigma2 = vc[, ncol(vc)])
}

run_bglr <- function(d, iters, seed = 2) {
  .libPaths(c(bench_lib, .libPaths()))
  suppressMessages(library(BGLR))
  at <- file.path(tempdir(), "bglr_")
  ETA <- c(list(list(X = d$X[, 2:4], model = "FIXED", saveEffects = TRUE)),
           lapply(seq_along(d$groups), function(g)
             list(X = d$X[, d$group == g, drop = FALSE], model = "BRR", df0 = 2, S0 = 0.2,
                  saveEffects = TRUE)))
  set.seed(seed)
  t <- system.time(fit <- BGLR(y = d$y, ETA = ETA, nIter = iters, burnIn = 0, thin = 1,
                               saveAt = at, df0 = 2, S0 = 0.2, verbose = FALSE))[["elapsed"]]
  tau <- sapply(seq_along(d$groups), function(g)
    scan(paste0(at, "ETA_", g + 1, "_varB.dat"), quiet = TRUE))
  sigma2 <- scan(paste0(at, "varE.dat"), quiet = TRUE)
  beta <- do.call(cbind, c(list(as.matrix(utils::read.table(paste0(at, "ETA_1_b.dat"), skip = 1))),
                           lapply(seq_along(d$groups) + 1, function(k)
                             readBinMat(paste0(at, "ETA_", k, "_b.bin")))))
  list(seconds = t, iters = iters, beta = beta, tau = tau, sigma2 = sigma2)
}

# ESS per second of the kept draws (the first 20% dropped), timed at the marginal rate per_iter.
summarise <- function(r, groups, per_iter) {
  keep <- seq(floor(0.2 * r$iters) + 1, r$iters)
  kept_seconds <- per_iter * length(keep)
  ess <- function(x) if (length(keep) < 50) NA_real_ else
    as.numeric(coda::effectiveSize(coda::as.mcmc(x)))
  tau <- as.matrix(r$tau)[keep, , drop = FALSE]
  beta <- as.matrix(r$beta)[keep, , drop = FALSE]
  beta <- beta[, apply(beta, 2, function(v) stats::var(v) > 0), drop = FALSE]
  c(sec_per_1000 = 1000 * per_iter,
    setNames(apply(tau, 2, ess) / kept_seconds, groups),
    sigma2 = ess(r$sigma2[keep]) / kept_seconds,
    median_coef = stats::median(apply(beta, 2, ess)) / kept_seconds)
}

one <- function(sampler, J, budget, corvane_lib, bench_lib, helpers) {
  list2env(helpers, globalenv())
  if (nzchar(corvane_lib)) .libPaths(c(corvane_lib, .libPaths()))
  assign("bench_lib", bench_lib, globalenv())
  d <- make_diallel(J)
  run <- switch(sampler, Corvane = run_corvane, `Corvane sparse` = run_corvane_sparse,
                MCMCglmm = run_mcmcglmm, BGLR = run_bglr)
  # Two pilots give the marginal time per iteration and the fixed set-up time of a call.
  n1 <- if (d$p > 1000) 3L else 20L
  r1 <- run(d, n1)
  n2 <- as.integer(min(5000, max(2 * n1, 0.2 * budget / (r1$seconds / n1))))
  r2 <- run(d, n2)
  per <- max((r2$seconds - r1$seconds) / (n2 - n1), 0.05 * r2$seconds / n2)
  setup <- max(0, r2$seconds - n2 * per)
  iters <- as.integer(max(20, min(20000, budget / per)))
  r <- run(d, iters)
  per <- max(r$seconds - setup, 0.5 * r$seconds) / iters
  res <- list(sampler = sampler, J = J, n = d$n, p = d$p, iters = iters, setup = setup,
              summary = summarise(r, d$groups, per), peak_mb = peak_mb(),
              blas = extSoftVersion()[["BLAS"]], lapack = La_library())
  if (!is.null(r$floor)) res$floor_ratio <- per / r$floor
  res$floor <- r$floor
  res
}

# ----------------------------------------------------------------------------------------------
samplers <- strsplit(Sys.getenv("BENCH_SAMPLERS", "Corvane,Corvane sparse,MCMCglmm,BGLR"),
                     ",")[[1]]
helpers <- list(make_diallel = make_diallel, peak_mb = peak_mb, run_corvane = run_corvane,
                run_corvane_sparse = run_corvane_sparse,
                run_mcmcglmm = run_mcmcglmm, run_bglr = run_bglr, summarise = summarise)
results <- list()
for (J in sizes) {
  for (sampler in samplers) {
    res <- tryCatch(
      callr::r(one, list(sampler = sampler, J = J, budget = budget, corvane_lib = corvane_lib,
                         bench_lib = bench_lib, helpers = helpers),
               env = c(callr::rcmd_safe_env(), R_LD_LIBRARY_PATH = Sys.getenv("R_LD_LIBRARY_PATH"),
                       OPENBLAS_NUM_THREADS = "1"),
               timeout = 20 * budget + 600),
      error = function(e) list(sampler = sampler, J = J, error = conditionMessage(e)))
    results[[length(results) + 1]] <- res
    if (!is.null(res$error)) {
      cat(sprintf("J = %d %s: failed: %s\n", J, sampler, res$error))
    } else {
      cat(sprintf("J = %2d (n = %d, p = %d) %-14s %5d iters  %s\n", J, res$n, res$p, sampler,
                  res$iters, paste(sprintf("%s=%.3g", names(res$summary), res$summary),
                                   collapse = " ")))
      cat(sprintf("   set-up %.2f s, peak %.0f MB%s\n", res$setup, res$peak_mb,
                  if (!is.null(res$floor_ratio))
                    sprintf(", floor %.3g ms, per-iteration / floor = %.2f", 1000 * res$floor,
                            res$floor_ratio) else ""))
    }
    flush(stdout())
  }
}
if (length(results)) cat("BLAS:", results[[1]]$blas, " LAPACK:", results[[1]]$lapack, "\n")
if (nzchar(out_file)) saveRDS(results, out_file)
