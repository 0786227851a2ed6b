# Big diallels through diallel(): set-up, time per iteration and peak memory by diallel size
# (run by hand; results in README.md).
#
#   CORVANE_LIB=<library> Rscript bench/bench-big.R
#
# For J parents, all J x J crosses with 3 offspring each (simulate_diallel(), in a process of
# its own), sex effects on every class,
# draw = "sparse", one chain, in a fresh process per run (callr): the wall time of diallel() as a
# user calls it, split by a tracer on the segment calls into set-up (everything before the first
# iteration), sampling (first segment's start to last segment's end) and what follows it (the
# convergence checks and the fit's assembly); the process's peak RSS (VmHWM) at the end; and the
# peak RSS of the same process just before the fit (the data and the package). BENCH_J (default
# 16,32,64,128) sets the sizes, BENCH_ITER (default 200) the iterations at every size,
# BENCH_LONG (default 128) the sizes also run for 1,000 iterations, BENCH_REPEATS (default 3) the
# repeats of the short runs (medians reported). Ends with the growth exponents from the
# smallest to the largest size (least-squares slope of log time or memory on log J).

lib <- Sys.getenv("CORVANE_LIB", "")
sizes <- as.integer(strsplit(Sys.getenv("BENCH_J", "16,32,64,128"), ",")[[1]])
iter <- as.integer(Sys.getenv("BENCH_ITER", "200"))
long <- as.integer(strsplit(Sys.getenv("BENCH_LONG", "128"), ",")[[1]])
repeats <- as.integer(Sys.getenv("BENCH_REPEATS", "3"))

# The data of a J-parent diallel with sex effects on every class, written to `file`.
make_data <- function(J, file, lib) {
  if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
  suppressMessages(library(Corvane))
  set.seed(J)
  saveRDS(simulate_diallel(J, n_per_cross = 3, sex = TRUE, sex_effects = TRUE), file)
  invisible(NULL)
}

one_fit <- function(file, iter, lib) {
  if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
  suppressMessages(library(Corvane))
  ns <- asNamespace("Corvane")
  hwm <- function() {
    status <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
  }
  d <- readRDS(file)
  gc()
  before <- hwm()
  marks <- new.env()
  marks$first <- NULL; marks$last <- NULL
  assign(".bench_marks", marks, envir = globalenv())
  # the time at each segment call's start and end
  trace("run_segment", where = ns, print = FALSE,
        tracer = quote(if (is.null(.GlobalEnv$.bench_marks$first))
          .GlobalEnv$.bench_marks$first <- proc.time()[["elapsed"]]),
        exit = quote(.GlobalEnv$.bench_marks$last <- proc.time()[["elapsed"]]))
  t0 <- proc.time()[["elapsed"]]
  fit <- suppressMessages(diallel(y ~ 1, d, sex = "sex", sex_effects = TRUE, chains = 1,
                                  iter = iter, seed = 1, progress = FALSE, draw = "sparse"))
  t1 <- proc.time()[["elapsed"]]
  untrace("run_segment", where = ns)
  c(n = nrow(d), p = length(fit$layout$coef_names), wall = t1 - t0, setup = marks$first - t0,
    sampling = marks$last - marks$first, after = t1 - marks$last, before_mb = before,
    peak_mb = hwm())
}

data_files <- list()
run <- function(J, iter) {
  file <- data_files[[as.character(J)]]
  if (is.null(file)) {
    file <- tempfile(sprintf("diallel-%d-", J), fileext = ".rds")
    callr::r(make_data, list(J = J, file = file, lib = lib))
    data_files[[as.character(J)]] <<- file
  }
  callr::r(one_fit, list(file = file, iter = iter, lib = lib))
}

cat(sprintf("%4s %6s %6s %5s %9s %9s %11s %9s %10s %9s\n", "J", "n", "p", "iter", "setup s",
            "wall s", "ms per iter", "after s", "data MB", "peak MB"))
rows <- list()
show <- function(J, it, r) {
  cat(sprintf("%4d %6d %6d %5d %9.2f %9.2f %11.2f %9.2f %10.0f %9.0f\n", J,
              as.integer(r[["n"]]), as.integer(r[["p"]]), it, r[["setup"]], r[["wall"]],
              1000 * r[["sampling"]] / it, r[["after"]], r[["before_mb"]], r[["peak_mb"]]))
}
for (J in sizes) {
  # repeats of one size are interleaved with nothing else: each is a fresh process
  res <- sapply(seq_len(repeats), function(i) run(J, iter))
  med <- apply(res, 1, stats::median)
  show(J, iter, med)
  rows[[length(rows) + 1]] <- c(J = J, med)
}
for (J in long) show(J, 1000L, run(J, 1000L))

tab <- do.call(rbind, rows)
slope <- function(y) unname(stats::coef(stats::lm(log(y) ~ log(tab[, "J"])))[2])
cat(sprintf("\ngrowth from J = %d to %d: set-up J^%.2f, time per iteration J^%.2f, peak RSS J^%.2f, peak RSS above the process before the fit J^%.2f\n",
            min(tab[, "J"]), max(tab[, "J"]), slope(tab[, "setup"]), slope(tab[, "sampling"]),
            slope(tab[, "peak_mb"]), slope(tab[, "peak_mb"] - tab[, "before_mb"])))
