# The identifiability check (which effect classes the crosses present inform) by diallel size,
# and what it leaves of diallel()'s set-up (run by hand; results in README.md).
#
#   CORVANE_LIB=<library> Rscript bench/bench-identifiability.R
#
# For J parents, all J x J crosses (the check reads the distinct crosses only), the full model
# and the sca set: the split check informed_classes() against the decomposition of the whole
# cells' design (the check as first written), each the median of 3 rotated repeats; BENCH_QR_J
# (default 8,16,32,48) sets the sizes at which the decomposition is also timed. Then diallel()
# with sex effects and 3 offspring per cross, iter = 10, draw = "sparse", in a fresh process per
# size: its wall time (set-up and the 10 iterations) and the process's peak RSS
# (BENCH_FIT_J, default 16,32,48,64).

lib <- Sys.getenv("CORVANE_LIB", "")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressMessages(library(Corvane))
ns <- asNamespace("Corvane")
sizes <- as.integer(strsplit(Sys.getenv("BENCH_J", "8,16,32,48,64,96,128"), ",")[[1]])
qr_sizes <- as.integer(strsplit(Sys.getenv("BENCH_QR_J", "8,16,32,48"), ",")[[1]])
fit_sizes <- as.integer(strsplit(Sys.getenv("BENCH_FIT_J", "16,32,48,64"), ",")[[1]])

by_qr <- function(classes, cells, J, levels = list(strains = seq_len(J))) {
  rows <- list(j = cells[, 1], k = cells[, 2])
  base <- matrix(1, length(rows$j), 1)
  rank_of <- function(M) qr(M, tol = 1e-8)$rank
  r0 <- rank_of(base); kept <- character(0)
  for (cl in ns$priority_order(intersect(ns$known_classes, classes))) {
    trial <- cbind(base, ns$identification_columns(ns$class_entry(cl), rows, levels))
    r1 <- rank_of(trial)
    if (r1 > r0) { kept <- c(kept, cl); base <- trial; r0 <- r1 }
  }
  ns$known_classes[ns$known_classes %in% kept]
}

cat(sprintf("%4s %6s %-8s %10s %10s\n", "J", "cells", "classes", "split s", "whole s"))
for (J in sizes) for (set in c("full", "griffing")) {
  classes <- ns$resolve_effects(set)
  cells <- as.matrix(expand.grid(j = seq_len(J), k = seq_len(J)))
  contenders <- list(split = function() ns$informed_classes(classes, cells, J))
  if (J %in% qr_sizes) contenders$whole <- function() by_qr(classes, cells, J)
  times <- matrix(NA_real_, 3, 2, dimnames = list(NULL, c("split", "whole")))
  for (r in 1:3) for (nm in names(contenders)[(seq_along(contenders) + r) %% length(contenders) + 1])
    times[r, nm] <- system.time(res <- contenders[[nm]]())[["elapsed"]]
  if (!is.null(contenders$whole)) stopifnot(identical(contenders$split(), by_qr(classes, cells, J)))
  cat(sprintf("%4d %6d %-8s %10.3f %10s\n", J, nrow(cells), set, stats::median(times[, "split"]),
              if (J %in% qr_sizes) sprintf("%.3f", stats::median(times[, "whole"])) else "-"))
}

cat(sprintf("\n%4s %6s %10s %10s\n", "J", "n", "wall s", "peak MB"))
for (J in fit_sizes) {
  res <- callr::r(function(J, lib) {
    if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
    suppressMessages(library(Corvane))
    set.seed(1)
    d <- simulate_diallel(J, n_per_cross = 3, sex = TRUE)
    t <- system.time(suppressMessages(
      diallel(y ~ 1, d, sex = "sex", sex_effects = TRUE, chains = 1, iter = 10, seed = 1,
              progress = FALSE, draw = "sparse")))[["elapsed"]]
    status <- readLines("/proc/self/status")
    hwm <- as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
    c(n = nrow(d), wall = t, peak = hwm)
  }, list(J = J, lib = lib))
  cat(sprintf("%4d %6d %10.1f %10.0f\n", J, as.integer(res[["n"]]), res[["wall"]], res[["peak"]]))
}
