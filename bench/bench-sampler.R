# Speed and memory of the sampler entry RunDiallelAlgorithmNoNet, run by hand from the package's
# top folder:
#
#   R CMD INSTALL -l /tmp/lib-bench . && Rscript bench/bench-sampler.R /tmp/lib-bench
#   bench/openblas.sh Rscript bench/bench-sampler.R /tmp/lib-bench      # with OpenBLAS
#
# For p = 50, 200, 1000 coefficients (n = 5p observations; one fixed coefficient, the others in
# groups of 10 with sampled variances, Gaussian noise) it times the standard draw (sInvQ p x p)
# and the blocked draw (sInvQ B x B) and reports iterations per second (median of 3 timings),
# the R heap's peak during a run (beyond what the buffers take before it) and the process's
# peak resident memory. It then counts R heap allocations during runs of 1 and of 200
# iterations (Rprofmem): the loop allocates nothing per iteration, so the counts are equal.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else NULL
suppressMessages(library(Corvane, lib.loc = lib))
source(file.path("tests", "testthat", "helper-sampler.R"))

bench_args <- function(p, iters, block = NULL) {
  groups <- c(rep(10, (p - 10) / 10), 9)
  sampler_args(n = 5 * p, n_fixed = 1, groups = groups, p = p, iters = iters, block = block,
               seed = p)
}

time_run <- function(a) {
  b <- copy_args(a)
  call <- c(list("RunDiallelAlgorithmNoNet"), unname(b), list(PACKAGE = "Corvane"))
  gc()
  system.time(do.call(.Call, call))[["elapsed"]]
}

peak_rss_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE))) / 1024
}

cases <- list(
  list(p = 50, block = NULL, iters = 4000), list(p = 50, block = 25L, iters = 4000),
  list(p = 200, block = NULL, iters = 200), list(p = 200, block = 50L, iters = 1000),
  list(p = 1000, block = NULL, iters = 6), list(p = 1000, block = 100L, iters = 60))

cat(sprintf("BLAS: %s\n", extSoftVersion()[["BLAS"]]))
cat(sprintf("LAPACK: %s\n\n", La_library()))
cat("| p | n | draw | iterations/s | R heap growth during run (MB) | process peak RSS (MB) |\n")
cat("|---|---|---|---|---|---|\n")
set.seed(1)
for (case in cases) {
  a <- bench_args(case$p, case$iters, case$block)
  times <- replicate(3, time_run(a))
  b <- copy_args(a)
  call <- c(list("RunDiallelAlgorithmNoNet"), unname(b), list(PACKAGE = "Corvane"))
  before <- gc(reset = TRUE)
  do.call(.Call, call)
  after <- gc()
  heap <- sum(after[, 6]) - sum(before[, 2])  # "max used" (MB) during the run minus used before
  draw <- if (is.null(case$block)) "standard" else sprintf("blocked, B = %d", case$block)
  cat(sprintf("| %d | %d | %s | %.1f | %.1f | %.0f |\n", case$p, 5 * case$p, draw,
              case$iters / median(times), heap, peak_rss_mb()))
}

# Allocations on the R heap during a run, for 1 and 200 iterations of the same model (every
# recording mode). Rprofmem records every vector allocation (threshold 0).
count_allocations <- function(iters, mode) {
  a <- bench_args(50, iters)
  if (mode == "Extractor") {
    a$Extractor <- function(s) s
    a$sState <- numeric(ncol(a$sCodaChain))
    a$NamesSpace <- globalenv()
  }
  if (mode == "Wanted") a$Wanted <- 0:10
  if (mode == "fixed-point") a$OldBeta <- numeric(50)
  b <- copy_args(a)
  call <- c(list("RunDiallelAlgorithmNoNet"), unname(b), list(PACKAGE = "Corvane"))
  f <- tempfile()
  Rprofmem(f, threshold = 0)
  do.call(.Call, call)
  Rprofmem(NULL)
  n <- length(readLines(f))
  unlink(f)
  n
}
cat("\n| recording mode | allocations, 1 iteration | allocations, 200 iterations |\n")
cat("|---|---|---|\n")
for (mode in c("direct", "Wanted", "fixed-point", "Extractor")) {
  cat(sprintf("| %s | %d | %d |\n", mode, count_allocations(1, mode),
              count_allocations(200, mode)))
}
