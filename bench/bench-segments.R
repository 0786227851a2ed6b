# What cutting a chain into segments costs (run by hand; results in README.md).
#
#   CORVANE_LIB=<library> Rscript bench/bench-segments.R
#
# diallel(iter = 2000, draw = "sparse") with sex effects and 3 offspring per cross, J = 8, 16, 32
# (BENCH_J), one chain, timed through diallel() as a user runs it: with the segments diallel()
# uses (50 iterations each at iter = 2000) against the same chain in one segment (segment_size()
# replaced for the run). Both give the same draws; the difference over the extra segments is the
# cost of one segment call, reported with its share of the one-segment fit's time. Medians of
# 3 rotated repeats.

lib <- Sys.getenv("CORVANE_LIB", "")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressMessages(library(Corvane))
ns <- asNamespace("Corvane")
sizes <- as.integer(strsplit(Sys.getenv("BENCH_J", "8,16,32"), ",")[[1]])
iter <- 2000L
default_size <- ns$segment_size
one_segment <- function(iter) as.integer(iter)

fit <- function(d, size_fun) {
  unlockBinding("segment_size", ns)
  assign("segment_size", size_fun, envir = ns)
  on.exit({ assign("segment_size", default_size, envir = ns); lockBinding("segment_size", ns) })
  t <- system.time(f <- suppressMessages(
    diallel(y ~ 1, d, sex = "sex", sex_effects = TRUE, chains = 1, iter = iter, seed = 1,
            progress = FALSE, draw = "sparse")))[["elapsed"]]
  list(time = t, draws = f$draws)
}

cat(sprintf("%3s %6s %9s %12s %12s %14s %8s\n", "J", "n", "segments", "segmented s",
            "one call s", "ms / segment", "share"))
for (J in sizes) {
  set.seed(1)
  d <- simulate_diallel(J, n_per_cross = 3, sex = TRUE)
  contenders <- list(segmented = default_size, one = one_segment)
  times <- matrix(NA_real_, 3, 2, dimnames = list(NULL, names(contenders)))
  draws <- list()
  for (r in 1:3) for (nm in names(contenders)[(seq_along(contenders) + r) %% 2 + 1]) {
    res <- fit(d, contenders[[nm]])
    times[r, nm] <- res$time
    draws[[nm]] <- res$draws
  }
  stopifnot(identical(draws$segmented, draws$one))
  nseg <- ceiling(iter / default_size(iter))
  med <- apply(times, 2, stats::median)
  per <- (med[["segmented"]] - med[["one"]]) / (nseg - 1)
  cat(sprintf("%3d %6d %9d %12.3f %12.3f %14.2f %7.1f%%\n", J, nrow(d), nseg,
              med[["segmented"]], med[["one"]], 1000 * per,
              100 * (med[["segmented"]] - med[["one"]]) / med[["one"]]))
}
