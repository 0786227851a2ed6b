# Wall time of many traits of one diallel: diallel_traits() against separate diallel() calls,
# and diallel_traits() with its traits on 4 and 8 multisession workers. An 8-strain full
# diallel with sex and sex effects, 4 chains x 2,000 iterations per trait; every contender
# fits the same traits with the same seed (the draws are checked equal); contenders in rotated
# order, medians over the repeats. Also the CPU time of this process per trait (the sequential
# contenders), the set-up the separate calls repeat (diallel_setup() per trait), the load of
# the machine (uptime) before and after each run, and the machine's own ceiling: 4 and 8
# separate R processes at once, each fitting its part of the traits.
#
#   R CMD INSTALL -l /tmp/lib-bench . && Rscript bench/bench-traits.R /tmp/lib-bench [traits] [repeats]
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) {
  if (!dir.exists(file.path(args[1], "Corvane")))
    stop(sprintf("no Corvane installed in %s", args[1]))
  .libPaths(c(args[1], .libPaths()))
}
n_traits <- if (length(args) >= 2) as.integer(args[2]) else 100L
repeats <- if (length(args) >= 3) as.integer(args[3]) else 3L
library(Corvane)

set.seed(2024)
d <- simulate_diallel(n_strains = 8, n_per_cross = 4, sex = TRUE, sex_effect = 1,
                      sex_effects = TRUE, effect_sd = 0.5)
base <- d$y
traits <- sprintf("trait%03d", seq_len(n_traits))
for (t in traits) d[[t]] <- base * stats::runif(1, 0, 1) + stats::rnorm(nrow(d))
d$y <- NULL
cat(sprintf("observations %d, strains 8, traits %d, 4 chains x 2000\n", nrow(d), n_traits))

settings <- list(sex = "sex", sex_effects = TRUE, chains = 4, iter = 2000)
load_now <- function() sub(".*load average: ", "", system("uptime", intern = TRUE))
cpu <- matrix(NA_real_, repeats, 4, dimnames = list(NULL, c("separate", "batch", "batch_4",
                                                            "batch_8")))
time_it <- function(expr, r = NULL, nm = NULL) {
  gc()
  st <- system.time(expr)
  if (!is.null(r)) cpu[r, nm] <<- st[["user.self"]] + st[["sys.self"]]
  unname(st[["elapsed"]])
}
workers_plan <- function(w) {
  if (w == 1) future::plan("sequential") else future::plan("multisession", workers = w)
  # start the workers, with the package loaded in each
  invisible(future.apply::future_lapply(seq_len(w), function(i) loadNamespace("Corvane")))
}
# Each contender runs on the plan set (and its workers started) before its timing begins.
contenders <- list(
  separate = function() {
    lapply(traits, function(t)
      do.call(diallel, c(list(stats::as.formula(paste(t, "~ 1")), d), settings,
                         list(seed = 1, progress = FALSE)))$draws)
  },
  batch = function() batch_draws(),
  batch_4 = function() batch_draws(),
  batch_8 = function() batch_draws())
batch_draws <- function() {
  b <- do.call(diallel_traits, c(list(traits, d), settings, list(seed = 1, progress = FALSE)))
  lapply(traits, function(t) b[[t]]$draws)
}

# What the machine itself allows (machine_4, machine_8, in the rotation with the others, as
# the machine's speed drifts): w R processes started at once, each fitting 1/w of the traits
# with diallel_traits() on its own; the slowest one's time inside its process (R's start-up
# and loading the package left out).
machine <- function(w) {
  parts <- split(traits, rep_len(seq_len(w), length(traits)))
  ps <- lapply(parts, function(tr) callr::r_bg(function(lib, tr, d, settings) {
    if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
    library(Corvane)
    st <- system.time(do.call(diallel_traits, c(list(tr, d), settings,
                                                list(seed = 1, progress = FALSE))))
    st[["elapsed"]]
  }, args = list(if (length(args)) args[1] else "", tr, d, settings)))
  for (p in ps) p$wait()
  max(vapply(ps, function(p) p$get_result(), 0))
}
contenders$machine_4 <- function() machine(4)
contenders$machine_8 <- function() machine(8)
times <- matrix(NA_real_, repeats, length(contenders), dimnames = list(NULL, names(contenders)))
reference <- NULL
for (r in seq_len(repeats)) {
  order <- (seq_along(contenders) + r - 2) %% length(contenders) + 1
  for (i in order) {
    nm <- names(contenders)[i]
    out <- NULL
    workers_plan(if (nm == "batch_4") 4 else if (nm == "batch_8") 8 else 1)
    before <- load_now()
    if (startsWith(nm, "machine")) {
      times[r, nm] <- contenders[[i]]()
    } else {
      times[r, nm] <- time_it(out <- suppressMessages(contenders[[i]]()), r, nm)
      if (is.null(reference)) reference <- out else stopifnot(identical(out, reference))
    }
    cat(sprintf("repeat %d %-9s %7.1f s  (load before %s, after %s)\n", r, nm, times[r, nm],
                before, load_now()))
  }
}
future::plan("sequential")
med <- apply(times, 2, stats::median)
print(times)
cat("\nmedian seconds:\n")
print(round(med, 1))
cat(sprintf("\nspeed-up on 4 workers %.2f (%.0f%% of linear), on 8 workers %.2f (%.0f%%)\n",
            med[["batch"]] / med[["batch_4"]], 100 * med[["batch"]] / med[["batch_4"]] / 4,
            med[["batch"]] / med[["batch_8"]], 100 * med[["batch"]] / med[["batch_8"]] / 8))
cat(sprintf(paste0("the machine's own ceiling (w processes at once, the slowest): %.2f on 4 ",
                   "(%.0f%% of linear), %.2f on 8 (%.0f%%); the batch's workers reach %.0f%% ",
                   "and %.0f%% of it\n"),
            med[["batch"]] / med[["machine_4"]], 100 * med[["batch"]] / med[["machine_4"]] / 4,
            med[["batch"]] / med[["machine_8"]], 100 * med[["batch"]] / med[["machine_8"]] / 8,
            100 * med[["machine_4"]] / med[["batch_4"]],
            100 * med[["machine_8"]] / med[["batch_8"]]))
cat("\nCPU seconds of this process per trait (sequential contenders):\n")
print(round(apply(cpu[, c("separate", "batch"), drop = FALSE], 2, stats::median) / n_traits, 3))
setup_time <- time_it(for (t in traits) suppressMessages(do.call(
  Corvane:::diallel_setup, list(stats::as.formula(paste(t, "~ 1")), d, sex = "sex",
                                sex_effects = TRUE))))
cat(sprintf("set-up the separate calls repeat: %.2f s for %d traits\n", setup_time, n_traits))
# ESS of the variances in one trait's fit, to confirm the chains are long enough.
f <- do.call(diallel, c(list(stats::as.formula(paste(traits[1], "~ 1")), d), settings,
                        list(seed = 1, progress = FALSE)))
st <- Corvane:::convergence_stats(f$draws)
cat(sprintf("min bulk ESS of the variances of %s: %.0f\n", traits[1],
            min(st[grepl("^var\\(|^scale2", rownames(st)), "ess_bulk"])))
