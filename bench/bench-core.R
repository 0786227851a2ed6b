# Seconds per coefficient draw (DrawABayesRegression through its test shim), run by hand from
# the package's top folder:
#   Rscript bench/bench-core.R [library]
#   bench/openblas.sh Rscript bench/bench-core.R [library]     # the same with OpenBLAS
# For p = 50, 200, 1000 coefficients (n = 5p observations) it times the standard draw (one
# factorisation and inversion of the p x p precision) and the blocked draw with block lengths
# B = 25, 50 and 100 (B < p). Each cell is the median of seven timed runs after a warm-up run;
# a run repeats the draw until it has taken at least 0.2 s.
#
# It calls test shims (internal routines), which a library holds only when it was installed
# with CORVANE_TEST_SHIMS=1 in the environment: CORVANE_TEST_SHIMS=1 R CMD INSTALL -l <lib> .
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) .libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(Corvane))

model <- function(p) {
  set.seed(p)
  n <- 5 * p
  X <- matrix(rnorm(n * p), n) + rnorm(n)
  y <- drop(X %*% rnorm(p)) + rnorm(n)
  XtX <- crossprod(X)
  list(p = p, XtX = XtX, Q = XtX + diag(p), XtY = drop(crossprod(X, y)))
}

secondsPerCall <- function(draw) {
  draw()
  reps <- 1
  repeat {
    t <- system.time(for (i in seq_len(reps)) draw())[["elapsed"]]
    if (t >= 0.2) break
    reps <- reps * 2
  }
  times <- vapply(1:7, function(i) system.time(for (j in seq_len(reps)) draw())[["elapsed"]],
                  numeric(1))
  median(times) / reps
}

rows <- list()
for (p in c(50, 200, 1000)) {
  m <- model(p)
  sigma <- 1.3
  beta <- numeric(p)
  C <- matrix(0, p, p); I <- matrix(0, p, p)
  standard <- secondsPerCall(function()
    .Call("test_DrawABayesRegression", m$Q, m$XtY, sigma, C, I, beta, PACKAGE = "Corvane"))
  rows[[length(rows) + 1]] <- data.frame(p = p, form = "standard", B = p, seconds = standard)
  for (B in c(25, 50, 100)) {
    if (B >= p) next
    resid <- numeric(B); miniC <- matrix(0, B, B); miniI <- matrix(0, B, B)
    len <- c(0L, 0L); start <- c(0L, 0L)
    blocked <- secondsPerCall(function()
      .Call("test_DrawABayesRegressionBlocked", m$XtX, m$Q, m$XtY, sigma, resid, miniC, miniI,
            beta, len, start, PACKAGE = "Corvane"))
    rows[[length(rows) + 1]] <- data.frame(p = p, form = "blocked", B = B, seconds = blocked)
  }
}
res <- do.call(rbind, rows)
cat("BLAS:", extSoftVersion()[["BLAS"]], "\n")
cat("| p | form | B | seconds per draw |\n|---:|---|---:|---:|\n")
for (i in seq_len(nrow(res)))
  cat(sprintf("| %d | %s | %d | %.3g |\n", res$p[i], res$form[i], res$B[i], res$seconds[i]))
