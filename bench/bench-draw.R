# The coefficient draw and the weighted cross products against their flop floor (run by hand;
# results in README.md).
#
#   Rscript bench/bench-draw.R                       # R's reference BLAS
#   bench/openblas.sh Rscript bench/bench-draw.R     # OpenBLAS, single-threaded
#
# Times are medians over rounds that alternate the variants (the machine may be shared).
#
# CORVANE_LIB: library holding an installed Corvane (default: R's library path).
#
# Per size p: the floor (one dpotrf + two dtrsv, timed in C), the fast draw (copy of sQ, one
# dpotrf, two dtrsv, p normal variates; .Call included), the one-off fill of the inverses, and
# the standard draw (dpotf2, dtrtri, dpotri, dtrmv, dsymv) when it is built. Then one sweep of
# the blocked draw (block length B) in both forms, and X'WX, X'WY and sum w y^2 by the
# column-by-column products and by dsyrk.
#
# It calls test shims (internal routines), which a library holds only when it was installed
# with CORVANE_TEST_SHIMS=1 in the environment: CORVANE_TEST_SHIMS=1 R CMD INSTALL -l <lib> .
lib <- Sys.getenv("CORVANE_LIB", "")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
library(Corvane)

timed <- function(f, min_seconds = 1) {
  reps <- 1L
  repeat {
    t <- system.time(for (i in seq_len(reps)) f())[["elapsed"]]
    if (t >= min_seconds || reps >= 1e5) return(t / reps)
    reps <- reps * if (t < min_seconds / 20) 10L else 2L
  }
}

spd <- function(p) {
  A <- matrix(rnorm(2 * p * p), 2 * p, p)
  crossprod(A) / p + diag(p)
}

standard_built <- tryCatch({
  .Call("test_fast_reference_draw", diag(1), 1, 1, matrix(0, 1, 1), matrix(0, 1, 1), 0,
        PACKAGE = "Corvane")
  TRUE
}, error = function(e) FALSE)

cat("BLAS:", extSoftVersion()[["BLAS"]], " LAPACK:", La_library(), "\n")
cat(sprintf("%6s %11s %11s %8s %11s %13s %9s\n", "p", "floor ms", "fast ms", "fast/fl",
            "fill ms", "standard ms", "std/fl"))
set.seed(1)
for (p in c(200L, 500L, 1000L, 2000L)) {
  Q <- spd(p); xty <- rnorm(p)
  outi <- matrix(0, p, p); inv <- matrix(0, p, p); beta <- numeric(p); state <- c(0L, 0L, 0L)
  reps <- if (p >= 1000) 3L else 30L
  # Rounds of floor, fast and standard in turn; the median of each over the rounds (the machine
  # is shared).
  rounds <- replicate(5, c(
    floor = .Call("test_fast_floor_seconds", Q, xty, reps, PACKAGE = "Corvane"),
    fast = timed(function() .Call("test_fast_draw", Q, xty, 1, outi, inv, beta, state,
                                  PACKAGE = "Corvane"), 0.3),
    standard = if (standard_built)
      timed(function() .Call("test_fast_reference_draw", Q, xty, 1, outi, inv, beta,
                             PACKAGE = "Corvane"), 0.3) else NA))
  m <- apply(rounds, 1, stats::median)
  fill <- system.time(.Call("test_fast_fill_inverses", outi, inv, state,
                            PACKAGE = "Corvane"))[["elapsed"]]
  cat(sprintf("%6d %11.3f %11.3f %8.2f %11.3f %13.3f %9.2f\n", p, 1000 * m[["floor"]],
              1000 * m[["fast"]], m[["fast"]] / m[["floor"]], 1000 * fill, 1000 * m[["standard"]],
              m[["standard"]] / m[["floor"]]))
}

cat(sprintf("\n%6s %6s %14s %13s %8s\n", "p", "B", "blocked ms", "standard ms", "ratio"))
for (size in list(c(1000L, 250L), c(1000L, 300L), c(2000L, 500L))) {
  p <- size[1]; B <- size[2]
  Q <- spd(p); XtX <- Q - diag(p); xty <- rnorm(p)
  o <- matrix(0, B, B); i <- matrix(0, B, B); beta <- numeric(p); resid <- numeric(B)
  len <- c(0L, 0L); at <- c(0L, 0L); state <- c(0L, 0L, 0L)
  rounds <- replicate(3, c(
    fast = timed(function() .Call("test_fast_block_draw", XtX, Q, xty, 1, resid, o, i, beta,
                                  len, at, state, PACKAGE = "Corvane"), 0.3),
    standard = if (standard_built)
      timed(function() .Call("test_fast_reference_block_draw", XtX, Q, xty, 1, resid, o, i,
                             beta, len, at, PACKAGE = "Corvane"), 0.3) else NA))
  fast <- stats::median(rounds["fast", ]); standard <- stats::median(rounds["standard", ])
  cat(sprintf("%6d %6d %14.3f %13.3f %8.2f\n", p, B, 1000 * fast, 1000 * standard,
              standard / fast))
}

cat(sprintf("\n%6s %6s %16s %12s %8s\n", "n", "p", "column-wise ms", "dsyrk ms", "ratio"))
for (size in list(c(5000L, 200L), c(10240L, 580L))) {
  n <- size[1]; p <- size[2]
  X <- matrix(rbinom(n * p, 1, 0.2) + 0, n, p); y <- rnorm(n); w <- rgamma(n, 2, 2)
  fw <- numeric(n); xty <- numeric(p); xtx <- matrix(0, p, p); syy <- 0; work <- numeric(n * p)
  rounds <- replicate(3, c(
    ref = timed(function() .Call("test_fast_reference_weighted", y, X, w, fw, xty, xtx, syy,
                                 PACKAGE = "Corvane"), 0.3),
    fast = timed(function() .Call("test_fast_weighted", y, X, w, fw, xty, xtx, syy, work,
                                  PACKAGE = "Corvane"), 0.3)))
  ref <- stats::median(rounds["ref", ]); fast <- stats::median(rounds["fast", ])
  cat(sprintf("%6d %6d %16.3f %12.3f %8.2f\n", n, p, 1000 * ref, 1000 * fast, ref / fast))
}
