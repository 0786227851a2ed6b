# Wall time of many traits of one diallel: diallel_traits() against separate diallel() calls,
# and diallel_traits() with its traits on 4 and 8 multisession workers. An 8-strain full
# diallel with sex and sex effects, 4 chains x 2,000 iterations per trait; every contender
# fits the same traits with the same seed (the draws are checked equal); contenders in rotated
# order, medians over the repeats.
#
#   R CMD INSTALL -l /tmp/lib-bench . && Rscript bench/bench-traits.R /tmp/lib-bench [traits] [repeats]
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) .libPaths(c(args[1], .libPaths()))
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
time_it <- function(expr) {
  gc()
  unname(system.time(expr)[["elapsed"]])
}
workers_plan <- function(w) {
  if (w == 1) future::plan("sequential") else future::plan("multisession", workers = w)
  invisible(future.apply::future_lapply(seq_len(w), function(i) i))   # start the workers
}
contenders <- list(
  separate = function() {
    workers_plan(1)
    lapply(traits, function(t)
      do.call(diallel, c(list(stats::as.formula(paste(t, "~ 1")), d), settings,
                         list(seed = 1, progress = FALSE)))$draws)
  },
  batch = function() { workers_plan(1); batch_draws() },
  batch_4 = function() { workers_plan(4); batch_draws() },
  batch_8 = function() { workers_plan(8); batch_draws() })
batch_draws <- function() {
  b <- do.call(diallel_traits, c(list(traits, d), settings, list(seed = 1, progress = FALSE)))
  lapply(traits, function(t) b[[t]]$draws)
}

times <- matrix(NA_real_, repeats, length(contenders), dimnames = list(NULL, names(contenders)))
reference <- NULL
for (r in seq_len(repeats)) {
  order <- (seq_along(contenders) + r - 2) %% length(contenders) + 1
  for (i in order) {
    nm <- names(contenders)[i]
    out <- NULL
    workers_plan(if (nm == "batch_4") 4 else if (nm == "batch_8") 8 else 1)
    times[r, nm] <- time_it(out <- suppressMessages(contenders[[i]]()))
    if (is.null(reference)) reference <- out else stopifnot(identical(out, reference))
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
# ESS of the variances in one trait's fit, to confirm the chains are long enough.
f <- do.call(diallel, c(list(stats::as.formula(paste(traits[1], "~ 1")), d), settings,
                        list(seed = 1, progress = FALSE)))
st <- Corvane:::convergence_stats(f$draws)
cat(sprintf("min bulk ESS of the variances of %s: %.0f\n", traits[1],
            min(st[grepl("^var\\(|^scale2", rownames(st)), "ess_bulk"])))
