# Speed of the sampler with Student-t noise, and the share of each iteration spent recomputing
# the weighted cross products X'WX, X'WY and sum w y^2.
#
# Run by hand from the package's top folder after installing it:
#   CORVANE_TEST_SHIMS=1 R CMD INSTALL -l /tmp/lib-bench . && Rscript bench/bench-tnoise.R /tmp/lib-bench
# Prints one table row per n (p = 100) for bench/README.md.
#
# It calls test shims (internal routines), which a library holds only when it was installed
# with CORVANE_TEST_SHIMS=1 in the environment: CORVANE_TEST_SHIMS=1 R CMD INSTALL -l <lib> .
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else NULL
library(Corvane, lib.loc = lib)
source(file.path("tests", "testthat", "helper-sampler.R"))

p <- 100
sizes <- c(1e3, 1e4, 1e5)
iterations <- c(200, 40, 6)

time_of <- function(expr) {
  gc()
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}

cat("| n | p | iterations | seconds | iterations / s | X'WX recomputation, s / iteration | share |\n")
cat("|---|---|---|---|---|---|---|\n")
for (i in seq_along(sizes)) {
  n <- sizes[i]
  iters <- iterations[i]
  a <- sampler_args(n = n, n_fixed = 1, groups = c(49, 50), p = p, iters = iters, tnoise = 4,
                    seed = 1)
  a <- copy_args(a)
  run <- time_of(do.call(.Call, c(list("RunDiallelAlgorithmNoNet"), unname(a),
                                  list(PACKAGE = "Corvane"))))
  # The same recomputation alone, on the run's final weights.
  reps <- max(3, iters)
  cp <- time_of(for (k in seq_len(reps))
    .Call("test_CalculateWeightedXtXandXtY", a$sY, a$sX, a$VecOWeights, a$sfW, a$sXtY,
          a$sXtX, a$sSumYSq, PACKAGE = "Corvane")) / reps
  per_iter <- run / iters
  cat(sprintf("| %s | %d | %d | %.2f | %.1f | %.4f | %.0f%% |\n", formatC(n, format = "d", big.mark = ","), p,
              iters, run, iters / run, cp, 100 * cp / per_iter))
}
