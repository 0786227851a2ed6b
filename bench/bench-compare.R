# Corvane against MCMCglmm and BGLR on simulated diallels (run by hand; results in README.md).
#
#   CORVANE_LIB=<library> Rscript bench/bench-compare.R                     # reference BLAS
#   CORVANE_LIB=<library> bench/openblas.sh Rscript bench/bench-compare.R   # OpenBLAS, 1 thread
#
# Rscript reads this file as it runs it: run a copy if you may edit it meanwhile.
#
# Environment:
#   CORVANE_LIB     library holding the installed Corvane (default: R's library path)
#   BENCH_LIB       private library with MCMCglmm and BGLR, installed for this benchmark only
#                   (default /work/bench-lib)
#   BENCH_J         parent counts (default "8,16,32")
#   BENCH_SAMPLERS  among "Corvane dense,Corvane sparse,MCMCglmm,BGLR" (default all four)
#   BENCH_SKIP      (sampler, size) pairs left out, e.g. "Corvane dense@32"
#   BENCH_REPEATS   repeats of every (sampler, size) (default 3)
#   BENCH_WORKERS   runs at the same time (default 1; each run is one single-threaded process)
#   BENCH_MAX_SECONDS  longest run allowed (default 900): a sampler that would need longer for
#                   ESS 400 runs that long and is reported with the ESS it reached
#   BENCH_OUT       an .rds file for the results (written after every run)
#   BENCH_WITH      .rds files of earlier runs whose results join the tables for the (sampler,
#                   size) pairs this run leaves out
#
# Model, the same for every sampler: Corvane's full diallel model with sex effects,
# `diallel(y ~ 1, sex = "sex", sex_effects = TRUE)`. Fixed: intercept, sex (z = -1/2, +1/2),
# inbreeding [j = k] and sex x inbreeding, each N(0, 1e4). Ten sampled groups, each coefficient
# N(0, tau_g): additive, inbred, maternal, symmetric and asymmetric epistatic, and each of the
# five times z. tau_g ~ inverse-gamma(shape 1, scale 0.1), sigma^2 ~ inverse-gamma(1, 0.1):
# Corvane diallel_priors(fixed_sd = 100, group_df = 2, group_scale = sqrt(0.1), sigma_df = 2,
# sigma_scale = sqrt(0.1)), MCMCglmm idv() terms with list(V = 0.1, nu = 2), BGLR BRR terms
# with df0 = 2, S0 = 0.2 (BGLR's fixed effects: flat). The response is simulated from the
# model and standardised (mean 0, sd 1) before any sampler sees it, so that Corvane's priors
# (in response standard deviations) and the others' (on the data's scale) are the same. The
# contenders get the design matrix Corvane builds for the fit (its columns, their coding),
# made outside their timing. n = 10 observations (5 of each sex) per cell of the J x J diallel
# (reciprocals and selfs included).
#
# "Corvane dense" is `diallel(draw = "dense")`, "Corvane sparse" `diallel(draw = "sparse")`,
# both with the scale move (the default) and one chain, timed as a user runs them: the call to
# diallel() whole (set-up, the chain, the fit's convergence summary). MCMCglmm() and BGLR() are
# timed likewise (BGLR also writes its samples to files, which it needs to report them). Each
# timed call follows an untimed call of 10 iterations of the same sampler in the same process,
# so that the one-off loading of namespaces (future, posterior, ape, ...) that a session pays
# on its first call is left out of every sampler's time.
#
# Run length. Every run keeps its last 80% (Corvane `warmup`, MCMCglmm `burnin`; BGLR's first
# 20% of saved samples are dropped). A pilot run per (sampler, size) (run again 5 x longer
# while its weakest component has ESS under 50) gives the ESS per iteration of the weakest
# variance component; every repeat then runs 1.25 x the iterations
# that give it ESS 400 (coda::effectiveSize of the kept draws), and a repeat that falls short
# runs again, longer, until every component has ESS >= 400 (or the run would pass
# BENCH_MAX_SECONDS). ESS/s = the weakest of the 11 variance components' ESS (ten groups and
# sigma^2) / the wall seconds of the whole call.
#
# Each pilot and each repeat runs in a fresh R process (callr), so that its peak resident
# memory (VmHWM) is its own. The repeats of a size run in rotated order of the samplers
# (repeat r starts with the r-th); medians over the repeats are reported.

corvane_lib <- Sys.getenv("CORVANE_LIB", "")
bench_lib <- Sys.getenv("BENCH_LIB", "/work/bench-lib")
sizes <- as.integer(strsplit(Sys.getenv("BENCH_J", "8,16,32"), ",")[[1]])
samplers <- strsplit(Sys.getenv("BENCH_SAMPLERS",
                                "Corvane dense,Corvane sparse,MCMCglmm,BGLR"), ",")[[1]]
skip <- strsplit(Sys.getenv("BENCH_SKIP", ""), ",")[[1]]
repeats <- as.integer(Sys.getenv("BENCH_REPEATS", "3"))
workers <- as.integer(Sys.getenv("BENCH_WORKERS", "1"))
max_seconds <- as.numeric(Sys.getenv("BENCH_MAX_SECONDS", "900"))
out_file <- Sys.getenv("BENCH_OUT", "")
target_ess <- 400
burn_share <- 0.2

# ----------------------------------------------------------------------------------------------
# The data: a J x J diallel, 10 per cell, 5 of each sex, simulated from the model's groups.
make_data <- function(J, per_cell = 10, seed = 1) {
  set.seed(seed)
  cells <- expand.grid(mother = seq_len(J), father = seq_len(J))
  d <- cells[rep(seq_len(nrow(cells)), each = per_cell), ]
  rownames(d) <- NULL
  d$sex <- factor(rep(c("F", "M"), length.out = nrow(d)))
  j <- d$mother; k <- d$father; z <- ifelse(d$sex == "M", 0.5, -0.5)
  a <- rnorm(J, sd = sqrt(0.5)); b <- rnorm(J, sd = sqrt(0.3)); m <- rnorm(J, sd = sqrt(0.2))
  v <- matrix(rnorm(J * J, sd = sqrt(0.1)), J); v[lower.tri(v)] <- t(v)[lower.tri(v)]
  w <- matrix(rnorm(J * J, sd = sqrt(0.1)), J); w <- (w - t(w)) / 2
  sa <- rnorm(J, sd = sqrt(0.05)); sm <- rnorm(J, sd = sqrt(0.05))
  y <- 10 + 0.5 * z - (j == k) + a[j] + a[k] + ifelse(j == k, b[j], 0) + (m[j] - m[k]) / 2 +
    ifelse(j == k, 0, v[cbind(j, k)] + w[cbind(j, k)]) + z * (sa[j] + sa[k] + (sm[j] - sm[k]) / 2) +
    rnorm(nrow(d))
  d$y <- (y - mean(y)) / stats::sd(y)
  d
}

bench_priors <- function() Corvane::diallel_priors(fixed_sd = 100, group_df = 2,
                                                   group_scale = sqrt(0.1), sigma_df = 2,
                                                   sigma_scale = sqrt(0.1))

peak_mb <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", s, value = TRUE))) / 1024
}

# Corvane's design for the fit (columns, groups), for the contenders.
contender_design <- function(d) {
  s <- Corvane:::diallel_setup(y ~ 1, d, sex = "sex", sex_effects = TRUE,
                               priors = bench_priors())
  X <- s$X; dimnames(X) <- NULL
  L <- length(s$layout$fixed)
  list(X = X, fixed = L, groups = s$layout$groups,
       group = match(s$layout$group_of, s$layout$groups))
}

# ----------------------------------------------------------------------------------------------
# One run of one sampler, in the current process: wall seconds of the call, the kept draws of
# the 11 variance components (ten groups, then sigma^2).
run_corvane <- function(d, iters, seed, draw) {
  warmup <- floor(burn_share * iters)
  t <- system.time(fit <- Corvane::diallel(y ~ 1, d, sex = "sex", sex_effects = TRUE,
                                           priors = bench_priors(), chains = 1, iter = iters,
                                           warmup = warmup, seed = seed, progress = FALSE,
                                           draw = draw))[["elapsed"]]
  dr <- fit$draws[[1]]
  nv <- length(fit$layout$groups) + 1
  list(seconds = t, var = dr[, ncol(dr) - nv + seq_len(nv), drop = FALSE])
}

run_mcmcglmm <- function(d, iters, seed) {
  .libPaths(c(bench_lib, .libPaths()))
  suppressMessages(library(MCMCglmm))
  des <- contender_design(d)
  X <- des$X
  colnames(X) <- c(paste0("f", seq_len(des$fixed)), paste0("c", seq_len(ncol(X) - des$fixed)))
  df <- data.frame(y = d$y, X[, -1])
  terms <- lapply(seq_along(des$groups), function(g) colnames(X)[which(des$group == g)])
  random <- as.formula(paste("~", paste(vapply(terms, function(tt)
    sprintf("idv(-1 + %s)", paste(tt, collapse = " + ")), ""), collapse = " + ")))
  fixed <- as.formula(paste("y ~", paste(colnames(X)[2:des$fixed], collapse = " + ")))
  G <- setNames(rep(list(list(V = 0.1, nu = 2)), length(terms)), paste0("G", seq_along(terms)))
  prior <- list(B = list(mu = rep(0, des$fixed), V = diag(des$fixed) * 1e4),
                R = list(V = 0.1, nu = 2), G = G)
  set.seed(seed)
  t <- system.time(m <- MCMCglmm(fixed, random = random, data = df, prior = prior,
                                 nitt = iters, burnin = floor(burn_share * iters), thin = 1,
                                 verbose = FALSE))[["elapsed"]]
  list(seconds = t, var = as.matrix(m$VCV))
}

run_bglr <- function(d, iters, seed) {
  .libPaths(c(bench_lib, .libPaths()))
  suppressMessages(library(BGLR))
  des <- contender_design(d)
  at <- file.path(tempdir(), "bglr_")
  ETA <- c(list(list(X = des$X[, 2:des$fixed], model = "FIXED")),
           lapply(seq_along(des$groups), function(g)
             list(X = des$X[, which(des$group == g), drop = FALSE], model = "BRR", df0 = 2,
                  S0 = 0.2)))
  set.seed(seed)
  t <- system.time({
    fit <- BGLR(y = d$y, ETA = ETA, nIter = iters, burnIn = floor(burn_share * iters),
                thin = 1, saveAt = at, df0 = 2, S0 = 0.2, verbose = FALSE)
    var <- cbind(sapply(seq_along(des$groups), function(g)
      scan(paste0(at, "ETA_", g + 1, "_varB.dat"), quiet = TRUE)),
      scan(paste0(at, "varE.dat"), quiet = TRUE))
  })[["elapsed"]]
  # BGLR saves every sample, burn-in included.
  keep <- seq(floor(burn_share * iters) + 1, nrow(var))
  list(seconds = t, var = var[keep, , drop = FALSE])
}

# One (sampler, size, seed, iterations) in the current process.
one_run <- function(sampler, J, iters, seed, corvane_lib, bench_lib, helpers) {
  list2env(helpers, globalenv())
  assign("bench_lib", bench_lib, globalenv())
  if (nzchar(corvane_lib)) .libPaths(c(corvane_lib, .libPaths()))
  suppressMessages(library(Corvane))
  d <- make_data(J)
  run <- function(it) switch(sampler,
                             `Corvane dense` = run_corvane(d, it, seed, "dense"),
                             `Corvane sparse` = run_corvane(d, it, seed, "sparse"),
                             MCMCglmm = run_mcmcglmm(d, it, seed),
                             BGLR = run_bglr(d, it, seed))
  # An untimed call of 10 iterations first loads what every call needs once per session
  # (namespaces such as future's, posterior's, ape's), for every sampler alike.
  warm <- run(10)$seconds
  r <- run(iters)
  ess <- as.numeric(coda::effectiveSize(coda::as.mcmc(r$var)))
  list(sampler = sampler, J = J, n = nrow(d), iters = iters, seed = seed, seconds = r$seconds,
       ess = ess, min_ess = min(ess), weakest = which.min(ess), peak_mb = peak_mb(), warm = warm,
       blas = extSoftVersion()[["BLAS"]], lapack = La_library(),
       corvane = as.character(utils::packageVersion("Corvane")))
}

helpers <- list(make_data = make_data, bench_priors = bench_priors, peak_mb = peak_mb,
                contender_design = contender_design, run_corvane = run_corvane,
                run_mcmcglmm = run_mcmcglmm, run_bglr = run_bglr, burn_share = burn_share)

# ----------------------------------------------------------------------------------------------
# A pool of `workers` fresh processes; each job is list(sampler, J, iters, seed, ...).
start_job <- function(job) {
  callr::r_bg(one_run, list(sampler = job$sampler, J = job$J, iters = job$iters, seed = job$seed,
                            corvane_lib = corvane_lib, bench_lib = bench_lib, helpers = helpers),
              env = c(callr::rcmd_safe_env(), R_LD_LIBRARY_PATH = Sys.getenv("R_LD_LIBRARY_PATH"),
                      OPENBLAS_NUM_THREADS = "1", OMP_NUM_THREADS = "1"),
              supervise = TRUE)
}

# Runs `jobs` in order on the pool; `after(job, result)` returns a follow-up job or NULL.
run_pool <- function(jobs, after) {
  running <- list()
  while (length(jobs) || length(running)) {
    while (length(jobs) && length(running) < workers) {
      job <- jobs[[1]]; jobs <- jobs[-1]
      running[[length(running) + 1]] <- list(job = job, proc = start_job(job))
    }
    Sys.sleep(0.2)
    done <- which(!vapply(running, function(x) x$proc$is_alive(), TRUE))
    for (i in rev(done)) {
      x <- running[[i]]; running <- running[-i]
      res <- tryCatch(x$proc$get_result(), error = function(e)
        list(sampler = x$job$sampler, J = x$job$J, iters = x$job$iters,
             error = conditionMessage(e)))
      nxt <- after(x$job, res)
      if (!is.null(nxt)) jobs <- c(list(nxt), jobs)
    }
  }
}

log_run <- function(kind, res) {
  if (!is.null(res$error)) {
    cat(sprintf("%s J = %d %s (%d it): failed: %s\n", kind, res$J, res$sampler, res$iters,
                res$error))
  } else {
    cat(sprintf("%-7s J = %2d %-14s %6d it %8.2f s  min ESS %6.0f (%2d)  ESS/s %8.3g  peak %5.0f MB\n",
                kind, res$J, res$sampler, res$iters, res$seconds, res$min_ess, res$weakest,
                res$min_ess / res$seconds, res$peak_mb))
  }
  flush(stdout())
}

pairs <- expand.grid(sampler = samplers, J = sizes, stringsAsFactors = FALSE)
pairs <- pairs[!paste0(pairs$sampler, "@", pairs$J) %in% skip, , drop = FALSE]
key <- function(sampler, J) paste0(sampler, "@", J)

# Pilots: 2000 iterations, fewer for the samplers that are slow at a size.
pilot_iters <- function(sampler, J) {
  slow <- c(`Corvane dense@16` = 400, `Corvane dense@32` = 60, `MCMCglmm@32` = 600,
            `BGLR@16` = 1000, `BGLR@32` = 400)
  it <- slow[key(sampler, J)]
  if (is.na(it)) 2000 else unname(it)
}
pilots <- list()
run_pool(lapply(seq_len(nrow(pairs)), function(i)
  list(sampler = pairs$sampler[i], J = pairs$J[i], iters = pilot_iters(pairs$sampler[i], pairs$J[i]),
       seed = 1L)),
  function(job, res) {
    log_run("pilot", res)
    # A pilot whose weakest component has ESS under 50 (still leaving its start, or too short
    # to tell) runs again, 5 x longer.
    if (is.null(res$error) && res$min_ess < 50 && 5 * res$seconds < max_seconds) {
      job$iters <- 5L * job$iters
      return(job)
    }
    pilots[[key(job$sampler, job$J)]] <<- res
    NULL
  })

# Iterations for ESS 400 of the weakest component with a margin, from a run's ESS per
# iteration, within the longest run allowed.
plan_iters <- function(res, factor = 1.25) {
  per_it <- max(res$min_ess, 1) / res$iters
  need <- ceiling(factor * target_ess / per_it)
  cap <- floor(max_seconds / (res$seconds / res$iters))
  as.integer(max(100, min(need, cap)))
}

# Repeats: size by size, the samplers in rotated order.
jobs <- list()
for (J in sizes) for (r in seq_len(repeats)) {
  s <- pairs$sampler[pairs$J == J]
  s <- s[(seq_along(s) + r - 2) %% length(s) + 1]
  for (sm in s) {
    p <- pilots[[key(sm, J)]]
    if (is.null(p) || !is.null(p$error)) next
    jobs[[length(jobs) + 1]] <- list(sampler = sm, J = J, iters = plan_iters(p),
                                     seed = 100L * r + J, repeat_no = r, tries = 1L)
  }
}
results <- list()
run_pool(jobs, function(job, res) {
  log_run(sprintf("rep %d", job$repeat_no), res)
  if (is.null(res$error) && res$min_ess < target_ess && job$tries < 4 &&
      res$seconds < max_seconds) {
    longer <- plan_iters(res, 1.3)
    if (longer > res$iters) {
      job$iters <- longer; job$tries <- job$tries + 1L
      return(job)
    }
  }
  res$repeat_no <- job$repeat_no
  results[[length(results) + 1]] <<- res
  # Saved after every run, so that a run stopped before its end keeps what it measured.
  if (nzchar(out_file)) saveRDS(list(pilots = pilots, results = results), out_file)
  NULL
})

# ----------------------------------------------------------------------------------------------
# Results of earlier runs (BENCH_WITH, .rds files of BENCH_OUT) for the (sampler, size) pairs
# this run left out, e.g. the contenders' when only Corvane was run again on a newer build.
for (f in strsplit(Sys.getenv("BENCH_WITH", ""), ",")[[1]]) {
  earlier <- readRDS(f)$results
  mine <- vapply(results, function(r) key(r$sampler, r$J), "")
  results <- c(results, Filter(function(r) !key(r$sampler, r$J) %in% mine, earlier))
}
ok <- Filter(function(r) is.null(r$error), results)
if (length(ok)) {
  cat("\nBLAS:", ok[[1]]$blas, " LAPACK:", ok[[1]]$lapack, " Corvane", ok[[1]]$corvane, "\n")
  tab <- do.call(rbind, lapply(ok, function(r)
    data.frame(J = r$J, n = r$n, sampler = r$sampler, rep = r$repeat_no, iters = r$iters,
               seconds = r$seconds, min_ess = r$min_ess, ess_s = r$min_ess / r$seconds,
               peak_mb = r$peak_mb)))
  med <- do.call(rbind, lapply(split(tab, list(tab$J, tab$sampler), drop = TRUE), function(t)
    data.frame(J = t$J[1], n = t$n[1], sampler = t$sampler[1], repeats = nrow(t),
               iters = stats::median(t$iters), seconds = stats::median(t$seconds),
               min_ess = stats::median(t$min_ess), ess_s = stats::median(t$ess_s),
               peak_mb = stats::median(t$peak_mb), all_400 = all(t$min_ess >= target_ess))))
  med <- med[order(med$J, match(med$sampler, samplers)), ]
  cat("\n| J | n | sampler | repeats | iters | seconds | min ESS | min ESS / s | peak MB | ESS >= 400 |\n")
  cat("|---:|---:|---|---:|---:|---:|---:|---:|---:|---|\n")
  for (i in seq_len(nrow(med))) with(med[i, ], cat(sprintf(
    "| %d | %d | %s | %d | %.0f | %.2f | %.0f | %.4g | %.0f | %s |\n", J, n, sampler, repeats,
    iters, seconds, min_ess, ess_s, peak_mb, if (all_400) "yes" else "no")))
  cat("\n| J | Corvane draw | vs MCMCglmm | vs BGLR |\n|---:|---|---:|---:|\n")
  for (J in sizes) for (dr in c("Corvane dense", "Corvane sparse")) {
    e <- function(s) { v <- med$ess_s[med$J == J & med$sampler == s]; if (length(v)) v else NA }
    if (is.na(e(dr))) next
    cat(sprintf("| %d | %s | %.2f | %.2f |\n", J, sub("Corvane ", "", dr), e(dr) / e("MCMCglmm"),
                e(dr) / e("BGLR")))
  }
}
if (nzchar(out_file)) saveRDS(list(pilots = pilots, results = results), out_file)
