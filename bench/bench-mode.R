# The modes through diallel() by diallel size, dense against structured (run by hand; results in
# README.md).
#
#   CORVANE_LIB=<library> Rscript bench/bench-mode.R
#
# For J parents, all J x J crosses with 3 offspring each and sex effects on every class
# (simulate_diallel(), seed J), method = "mode" (variational) and "joint" (fixed point) with
# draw = "sparse" and draw = "dense", each run in a fresh process (callr): the wall time of
# diallel() as a user calls it (set-up included), the iterations it ran and the process's peak
# RSS (VmHWM). The contenders run in rotated order within each round, BENCH_REPEATS rounds
# (default 3), medians reported. BENCH_J (default 16,32,64) sets the sizes. A dense run whose
# design has more than BENCH_DENSE_P coefficients (default 1000 for "mode", whose dense
# iteration forms the p x p inverse and an n x p product, and 2500 for "joint") is capped at
# BENCH_CAP iterations (default 3): its time per iteration is reported, and the time it would
# take for the structured run's iteration count (the two run the same iterations) is
# extrapolated from it.

lib <- Sys.getenv("CORVANE_LIB", "")
sizes <- as.integer(strsplit(Sys.getenv("BENCH_J", "16,32,64"), ",")[[1]])
repeats <- as.integer(Sys.getenv("BENCH_REPEATS", "3"))
dense_p <- as.integer(strsplit(Sys.getenv("BENCH_DENSE_P", "1000,2500"), ",")[[1]])
names(dense_p) <- c("mode", "joint")
cap <- as.integer(Sys.getenv("BENCH_CAP", "3"))

make_data <- function(J, file, lib) {
  if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
  suppressMessages(library(Corvane))
  set.seed(J)
  saveRDS(simulate_diallel(J, n_per_cross = 3, sex = TRUE, sex_effects = TRUE), file)
  invisible(NULL)
}

one_fit <- function(file, method, draw, iter, lib) {
  if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
  suppressMessages(library(Corvane))
  hwm <- function() {
    status <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
  }
  d <- readRDS(file)
  gc()
  t0 <- proc.time()[["elapsed"]]
  fit <- suppressWarnings(suppressMessages(
    diallel(y ~ 1, d, sex = "sex", sex_effects = TRUE, method = method, draw = draw,
            iter = iter, progress = FALSE)))
  t1 <- proc.time()[["elapsed"]]
  c(n = nrow(d), p = length(fit$layout$coef_names), wall = t1 - t0, iterations = fit$iter,
    converged = fit$converged, peak_mb = hwm(), estimates = list(fit$draws[[1]][1, ]))
}

rows <- list()
for (J in sizes) {
  file <- tempfile(fileext = ".rds")
  callr::r(make_data, list(J, file, lib))
  n <- 3L * J * J
  contenders <- expand.grid(method = c("mode", "joint"), draw = c("sparse", "dense"),
                            stringsAsFactors = FALSE)
  est <- list()
  for (r in seq_len(repeats)) {
    order <- (seq_len(nrow(contenders)) + r - 2L) %% nrow(contenders) + 1L
    for (k in order) {
      m <- contenders$method[k]; dr <- contenders$draw[k]
      # the dense design's size decides the cap (p is known after the first structured run)
      p_known <- Filter(function(x) x$J == J, rows)
      capped <- dr == "dense" && length(p_known) && p_known[[1]]$p > dense_p[[m]]
      res <- callr::r(one_fit, list(file, m, dr, if (capped) cap else 5000L, lib))
      est[[paste(m, dr)]] <- res$estimates
      rows[[length(rows) + 1L]] <- data.frame(J = J, n = res$n, p = res$p, method = m,
                                              draw = dr, round = r, capped = capped,
                                              wall = res$wall, iterations = res$iterations,
                                              converged = res$converged, peak_mb = res$peak_mb)
      cat(sprintf("J = %d %s %s round %d: %.2f s, %d iterations%s, peak %.0f MB\n", J, m, dr,
                  r, res$wall, as.integer(res$iterations), if (capped) " (capped)" else "",
                  res$peak_mb))
    }
  }
  for (m in c("mode", "joint")) {
    a <- est[[paste(m, "sparse")]]; b <- est[[paste(m, "dense")]]
    if (!is.null(a) && !is.null(b) && !any(Filter(function(x) x$J == J & x$method == m &
                                                   x$draw == "dense", rows)[[1]]$capped))
      cat(sprintf("J = %d %s: largest difference of the estimates, sparse - dense: %.2g\n",
                  J, m, max(abs(a - b))))
  }
  unlink(file)
}
res <- do.call(rbind, rows)
med <- aggregate(cbind(wall, iterations, peak_mb) ~ J + n + p + method + draw + capped, res,
                 stats::median)
med$per_iter_ms <- 1000 * med$wall / med$iterations
# dense runs that were capped: the time for the structured run's iterations
for (i in which(med$capped)) {
  s <- med[med$J == med$J[i] & med$method == med$method[i] & med$draw == "sparse", ]
  med$wall_full_est[i] <- med$wall[i] / med$iterations[i] * s$iterations
}
if (is.null(med$wall_full_est)) med$wall_full_est <- NA_real_
med$wall_full_est[!med$capped] <- NA_real_
print(med[order(med$J, med$method, med$draw), ], row.names = FALSE, digits = 4)
