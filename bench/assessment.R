# Timings of the chain-average and data-utility entries on sizes a real analysis meets.
# Run by hand from the package's top folder after installing the package:
#   R CMD INSTALL -l /tmp/lib-bench . && Rscript bench/assessment.R /tmp/lib-bench
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else .libPaths()[1]
library(Corvane, lib.loc = lib)

time_it <- function(label, expr, reps = 5) {
  expr <- substitute(expr)
  env <- parent.frame()
  secs <- replicate(reps, system.time(eval(expr, env))[["elapsed"]])
  cat(sprintf("| %-64s | %8.4f |\n", label, median(secs)))
}

set.seed(1)
cat("| call | median seconds |\n|---|---|\n")
for (skip in c(0L, 1L)) {
  chains <- replicate(4, matrix(rnorm(10000 * 60), 10000, 60), simplify = FALSE)
  liks <- replicate(4, rnorm(10000), simplify = FALSE)
  mb <- numeric(50); ms <- numeric(1); ml <- numeric(1)
  time_it(sprintf("CCalculateDIC, 4 chains x 10000 x 60, K = 50, skip = %d", skip),
          .Call("CCalculateDIC", chains, mb, ms, 1001L, 10000L, liks, ml, skip,
                PACKAGE = "Corvane"))
}
a <- matrix(sample(0:3, 2000 * 8, TRUE), 2000, 8)
b <- a[sample(2000), ]
ad <- a + 0
bd <- b + 0
time_it("DoMeAMatrixMatch, 2000 x 8 in a permutation of itself (double)",
        .Call("DoMeAMatrixMatch", ad, bd, PACKAGE = "Corvane"))
storage.mode(a) <- "integer"; storage.mode(b) <- "integer"
time_it("DoMeAMatrixMatch, 2000 x 8 in a permutation of itself (integer)",
        .Call("DoMeAMatrixMatch", a, b, PACKAGE = "Corvane"))
m <- matrix(rnorm(5000 * 200), 5000, 200)
time_it("CreateNewVector, 5000 x 200 matrix plus one row",
        .Call("CreateNewVector", m, rnorm(200), PACKAGE = "Corvane"))
x <- matrix(rnorm(20000 * 50), 20000, 50)
time_it("FillSecondDerivative, 20000 x 50",
        .Call("FillSecondDerivative", x, NULL, rnorm(50), numeric(20000), PACKAGE = "Corvane"))
