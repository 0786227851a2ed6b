# Offspring of unknown sex on the structured and the dense draw, through diallel() as a user
# calls it (set-up included): wall time of a fit with a share of the offspring's sex unknown,
# beside the same fit with every sex known, on diallels with sex effects and 3 offspring per
# cross (run by hand; results in README.md).
#
#   CORVANE_LIB=<library> Rscript bench/bench-unknown-sex.R
#
# BENCH_J sets the parent counts (default 8,16,32), BENCH_ITER the iterations of each fit
# (default 1000, one chain), BENCH_SHARE the share of unknown sex (default 0.1); the dense
# draw runs up to BENCH_DENSE_J parents (default 16). Three repeats in rotated order, medians.

lib <- Sys.getenv("CORVANE_LIB", "")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressMessages(library(Corvane))
sizes <- as.integer(strsplit(Sys.getenv("BENCH_J", "8,16,32"), ",")[[1]])
iter <- as.integer(Sys.getenv("BENCH_ITER", "1000"))
share <- as.numeric(Sys.getenv("BENCH_SHARE", "0.1"))
dense_j <- as.integer(Sys.getenv("BENCH_DENSE_J", "16"))

fit_time <- function(d, draw) {
  system.time(suppressMessages(
    diallel(y ~ 1, d, sex = "sex", sex_effects = TRUE, chains = 1, iter = iter, seed = 1,
            progress = FALSE, draw = draw)))[["elapsed"]]
}

cat(sprintf("%3s %6s %8s %-7s %12s %12s %8s\n", "J", "n", "unknown", "draw", "known s",
            "unknown s", "ratio"))
for (J in sizes) {
  set.seed(J)
  known <- simulate_diallel(J, 3, sex = TRUE, sex_effects = TRUE)
  unknown <- known
  hide <- sample(nrow(known), round(share * nrow(known)))
  unknown$sex[hide] <- NA
  draws <- c("sparse", if (J <= dense_j) "dense")
  contenders <- expand.grid(data = c("known", "unknown"), draw = draws,
                            stringsAsFactors = FALSE)
  times <- matrix(NA_real_, nrow(contenders), 3)
  for (r in 1:3) {
    order <- (seq_len(nrow(contenders)) + r - 2) %% nrow(contenders) + 1  # rotated
    for (k in order)
      times[k, r] <- fit_time(if (contenders$data[k] == "known") known else unknown,
                              contenders$draw[k])
  }
  med <- apply(times, 1, stats::median)
  for (draw in draws) {
    a <- med[contenders$draw == draw & contenders$data == "known"]
    b <- med[contenders$draw == draw & contenders$data == "unknown"]
    cat(sprintf("%3d %6d %8d %-7s %12.2f %12.2f %8.2f\n", J, nrow(known), length(hide), draw,
                a, b, b / a))
  }
}
