# Wall time of diallel() on an 8-parent full diallel with 2,000 observations and sex effects,
# 4 chains x 2,000 iterations, sequential and on 4 multisession workers, and the share of the
# time spent outside the sampler (design, segmenting, assembling, summaries).
#
#   R CMD INSTALL -l /tmp/lib-bench . && Rscript bench/bench-diallel.R /tmp/lib-bench
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) .libPaths(c(args[1], .libPaths()))
library(Corvane)

set.seed(2024)
d <- simulate_diallel(n_strains = 8, n_per_cross = 32, sex = TRUE, sex_effect = 1,
                      sex_effects = TRUE, effect_sd = 0.5)
d <- d[sample(nrow(d), 2000), ]
cat(sprintf("observations %d, strains 8, cells %d\n", nrow(d),
            nrow(unique(d[c("mother", "father")]))))

time_it <- function(expr) {
  gc()
  t <- system.time(expr)
  unname(t[["elapsed"]])
}

fit_args <- list(formula = y ~ 1, data = d, sex = "sex", sex_effects = TRUE, chains = 4,
                 iter = 2000, seed = 1, progress = FALSE)
future::plan("sequential")
t_seq <- time_it(fit <- do.call(diallel, fit_args))
cat(sprintf("coefficients %d, groups %d\n", length(fit$layout$coef_names),
            length(fit$layout$groups)))
future::plan("multisession", workers = 4)
invisible(future.apply::future_lapply(1:4, function(i) i))   # start the workers
t_par <- time_it(fit2 <- do.call(diallel, fit_args))
future::plan("sequential")
stopifnot(identical(fit$draws, fit2$draws))

# The sampler alone: one call per chain over the whole chain, no segmenting or conversion.
setup <- suppressMessages(Corvane:::diallel_setup(y ~ 1, d, sex = "sex", sex_effects = TRUE))
t_core <- time_it(for (i in 1:4) {
  ch <- Corvane:::new_chain(setup, rows = 2000)
  Corvane:::run_segment(ch, 0)
})
t_setup <- time_it(for (i in 1:4) suppressMessages(Corvane:::diallel_setup(
  y ~ 1, d, sex = "sex", sex_effects = TRUE))) / 4
t_summary <- time_it(s <- summary(fit))
t_dic <- time_it(ic <- dic(fit))

cat(sprintf("%-44s %8.2f s\n", "diallel(), sequential", t_seq))
cat(sprintf("%-44s %8.2f s\n", "diallel(), multisession (4 workers)", t_par))
cat(sprintf("%-44s %8.2f s\n", "sampler alone, 4 chains in one call each", t_core))
cat(sprintf("%-44s %8.1f %%\n", "share outside the sampler (sequential)",
            100 * (t_seq - t_core) / t_seq))
cat(sprintf("%-44s %8.3f s\n", "design and setup (once)", t_setup))
cat(sprintf("%-44s %8.2f s\n", "summary()", t_summary))
cat(sprintf("%-44s %8.2f s\n", "dic()", t_dic))
