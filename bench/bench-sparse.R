# The structured draw (RunDiallelSparse) on simulated diallels: the split it finds, its set-up
# time and its marginal time per iteration, with Gaussian and Student-t noise (run by hand;
# results in README.md).
#
#   CORVANE_LIB=<library> Rscript bench/bench-sparse.R
#   CORVANE_LIB=<library> bench/openblas.sh Rscript bench/bench-sparse.R
#
# The designs are those of bench-compare.R: the full model with sex interactions, 10
# observations per cell of the J x J diallel. BENCH_J sets the parent counts (default 8,16,32,48).
#
# It calls test shims (internal routines), which a library holds only when it was installed
# with CORVANE_TEST_SHIMS=1 in the environment: CORVANE_TEST_SHIMS=1 R CMD INSTALL -l <lib> .

lib <- Sys.getenv("CORVANE_LIB", "")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressMessages(library(Corvane))
sizes <- as.integer(strsplit(Sys.getenv("BENCH_J", "8,16,32,48"), ",")[[1]])
here <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(f) else "bench"
})
src <- readLines(file.path(here, "bench-compare.R"))
eval(parse(text = src[grep("^make_diallel <- function", src):(grep("^peak_mb <- function", src) - 1)]))

run <- function(d, iters, student) {
  p <- d$p; ntau <- length(d$groups); n <- d$n
  group <- c(rep(0L, d$fixed), as.integer(d$group[-seq_len(d$fixed)]))
  chain <- matrix(0, iters, p + ntau + 1)
  set.seed(1)
  system.time(.Call("RunDiallelSparse", d$X, d$y + 0, group,
                    c(rep(1e4, d$fixed), rep(1, p - d$fixed)), rep(1, ntau), rep(0.1, ntau),
                    0.2, 2, rep(0.1, p) + 0, rep(0.1, ntau) + 0, 1 + 0, 0 + 0, chain,
                    numeric(iters), 0L, NULL, NULL, NULL, NULL,
                    if (student) rep(1, n) + 0, if (student) 4, NULL, NULL, NULL,
                    PACKAGE = "Corvane"))[["elapsed"]]
}

cat(sprintf("%3s %6s %5s %5s %6s %8s %-9s %10s %10s\n", "J", "n", "p", "k", "blocks",
            "distinct", "noise", "set-up s", "ms / it"))
for (J in sizes) {
  d <- make_diallel(J)
  p <- d$p
  s <- .Call("test_sparse_draw", d$X, rep(1, p), numeric(p), 1, numeric(p), PACKAGE = "Corvane")
  distinct <- nrow(unique(d$X))
  for (student in c(FALSE, TRUE)) {
    many <- if (J >= 32) 1000L else 3000L
    run(d, many, student)  # warm-up: caches, page faults of the first chain buffers
    t1 <- median(replicate(3, run(d, 1L, student)))
    tn <- median(replicate(3, run(d, many, student)))
    cat(sprintf("%3d %6d %5d %5d %6d %8d %-9s %10.3f %10.3f\n", J, d$n, p, sum(s$block < 0),
                max(s$block) + 1L, distinct, if (student) "Student-t" else "Gaussian", t1,
                1000 * (tn - t1) / (many - 1L)))
  }
}
cat("BLAS:", extSoftVersion()[["BLAS"]], "\n")
