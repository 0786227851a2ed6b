# Mixing of the variance components with and without the scale move (run by hand; results in
# README.md): effective draws per iteration of every variance and the time per iteration of
# diallel() as a user runs it (set-up included), with scale_move = FALSE and TRUE.
#
#   R CMD INSTALL -l /tmp/lib-bench . && Rscript bench/bench-mixing.R /tmp/lib-bench
#
# Environment: BENCH_J (parent counts, default "8,16,32"), BENCH_REPEATS (default 3),
# BENCH_ITER (iterations per fit by J, default "8=20000,16=20000,32=20000"), BENCH_OUT (an .rds
# file for the results).
#
# Data: J x J diallels (selfs and reciprocals) with 10 observations per cross, sex effects for
# every class, simulated with the variances of the sex classes small (the funnel where plain
# Gibbs mixes slowly); and agridat::hayman.tobacco, year 1951 (8 parents, 2 blocks; days to
# flowering, block as a covariate). The priors are the peers' of bench-compare.R: every group
# variance and the noise variance inverse-gamma(1, 0.1) (diallel_priors(group_df = 2,
# group_scale = sqrt(0.1), sigma_df = 2, sigma_scale = sqrt(0.1))). The structured draw at
# J >= 16 (the dense draw's cost there is the big-diallel issue's), both draws at J = 8 and on
# hayman 1951. Each (data, draw) runs BENCH_REPEATS times, the two settings in alternating
# order, one chain of BENCH_ITER iterations (a fifth of them warmup) per fit; ESS is
# coda::effectiveSize of the kept draws; medians over the repeats.
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) .libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(Corvane))

sizes <- as.integer(strsplit(Sys.getenv("BENCH_J", "8,16,32"), ",")[[1]])
repeats <- as.integer(Sys.getenv("BENCH_REPEATS", "3"))
iter_spec <- strsplit(strsplit(Sys.getenv("BENCH_ITER", "8=20000,16=20000,32=20000"),
                               ",")[[1]], "=")
iters <- setNames(as.integer(vapply(iter_spec, `[`, "", 2)), vapply(iter_spec, `[`, "", 1))
out_file <- Sys.getenv("BENCH_OUT", "")
priors <- diallel_priors(group_df = 2, group_scale = sqrt(0.1), sigma_df = 2,
                         sigma_scale = sqrt(0.1))

simulated <- function(J) {
  set.seed(J)
  sd <- c(additive = 0.6, inbred = 0.5, maternal = 0.4, symmetric = 0.3, asymmetric = 0.3,
          "sex:additive" = 0.2, "sex:inbred" = 0.15, "sex:maternal" = 0.15,
          "sex:symmetric" = 0.1, "sex:asymmetric" = 0.05)
  simulate_diallel(J, n_per_cross = 10, sex = TRUE, sex_effects = TRUE, effect_sd = sd,
                   sex_effect = 0.5, mean = 10)
}

one_fit <- function(cfg, move, seed) {
  t <- system.time(fit <- suppressMessages(do.call(diallel, c(cfg$args, list(
    chains = 1, iter = cfg$iter, warmup = cfg$iter %/% 5, seed = seed, progress = FALSE,
    draw = cfg$draw, scale_move = move, priors = priors)))))[["elapsed"]]
  M <- fit$draws[[1]]
  v <- grep("^var\\(", colnames(M))
  list(seconds_per_iter = t / cfg$iter,
       ess_per_iter = coda::effectiveSize(M[, v, drop = FALSE]) / nrow(M))
}

configs <- list()
for (J in sizes) {
  d <- simulated(J)
  draws <- if (J <= 8) c("dense", "sparse") else "sparse"
  for (draw in draws)
    configs[[sprintf("J = %d, %s", J, draw)]] <- list(
      args = list(formula = y ~ 1, data = d, sex = "sex", sex_effects = TRUE), draw = draw,
      iter = if (as.character(J) %in% names(iters)) iters[[as.character(J)]] else 20000L)
}
if (requireNamespace("agridat", quietly = TRUE)) {
  h <- agridat::hayman.tobacco
  h <- h[h$year == 1951, ]
  for (draw in c("dense", "sparse"))
    configs[[sprintf("hayman 1951, %s", draw)]] <- list(
      args = list(formula = day ~ block, data = h, mother = "female", father = "male"),
      draw = draw, iter = 20000L)
}

results <- list()
for (name in names(configs)) {
  cfg <- configs[[name]]
  runs <- list(off = list(), on = list())
  for (r in seq_len(repeats)) {
    order <- if (r %% 2) c(FALSE, TRUE) else c(TRUE, FALSE)
    for (move in order) {
      key <- if (move) "on" else "off"
      runs[[key]][[length(runs[[key]]) + 1]] <- one_fit(cfg, move, seed = r)
    }
  }
  med <- function(key, what) {
    x <- do.call(rbind, lapply(runs[[key]], `[[`, what))
    if (is.null(dim(x)) || ncol(x) == 1) median(x) else apply(x, 2, median)
  }
  res <- list(off = med("off", "ess_per_iter"), on = med("on", "ess_per_iter"),
              t_off = med("off", "seconds_per_iter"), t_on = med("on", "seconds_per_iter"))
  results[[name]] <- res
  ratio <- res$on / res$off
  weakest <- which.min(res$off)
  cat(sprintf("\n%s: %d iterations, %d repeats\n", name, cfg$iter, repeats))
  cat(sprintf("  ms / iteration: off %.4f, on %.4f (x %.3f)\n", 1000 * res$t_off,
              1000 * res$t_on, res$t_on / res$t_off))
  cat(sprintf("  weakest without the move: %s, %.4f -> %.4f ESS / iteration (x %.2f)\n",
              names(res$off)[weakest], res$off[weakest], res$on[weakest], ratio[weakest]))
  cat(sprintf("  weakest with the move: %s, %.4f; smallest ratio %.3f (%s)\n",
              names(res$on)[which.min(res$on)], min(res$on), min(ratio),
              names(ratio)[which.min(ratio)]))
  tab <- data.frame(component = sub("^var\\((.*)\\)$", "\\1", names(res$off)),
                    off = signif(res$off, 3), on = signif(res$on, 3), ratio = round(ratio, 2))
  print(tab, row.names = FALSE)
}
if (nzchar(out_file)) saveRDS(results, out_file)
cat(sprintf("\nR %s, %s, %s\n", getRversion(), La_library(), format(Sys.time())))
