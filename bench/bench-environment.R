# Environments and random terms: a two-environment 16-strain diallel with sex effects and a
# random block against the one-environment fit of the same size (the same observations, one
# environment, the same random block), both through diallel(draw = "sparse"), set-up included.
#
#   Rscript bench/bench-environment.R [iterations (default 80000)] [repeats (default 3)]
#
# Set-up is the time of diallel()'s preparation (model frame, classes, design, the design's
# nonzero values); time per iteration is the rest of a one-chain fit divided by its iterations.
# Contenders run in rotated order, `repeats` times each; medians are reported, with the smallest
# bulk ESS over the variance components of the last run (each run long enough for ESS >= 400).
args <- commandArgs(trailingOnly = TRUE)
iter <- if (length(args) >= 1) as.integer(args[1]) else 80000L
repeats <- if (length(args) >= 2) as.integer(args[2]) else 3L
thin <- max(1L, iter %/% 4000L)
suppressPackageStartupMessages(library(Corvane))

set.seed(2026)
# One set of strain effects grown in two environments (two offspring per cross and sex in each):
# the second environment shifts the mean and moves the additive effects, and each environment
# has two blocks.
d <- simulate_diallel(16, n_per_cross = 4, sex = TRUE, sex_effect = 0.5, sex_effects = TRUE)
d$env <- rep(c("E1", "E2"), length.out = nrow(d))
dev <- stats::setNames(stats::rnorm(16, 0, 0.5), levels(d$mother))
e2 <- d$env == "E2"
d$y[e2] <- d$y[e2] + 1 + dev[as.character(d$mother[e2])] + dev[as.character(d$father[e2])]
d$block <- rep(c("b1", "b1", "b2", "b2"), length.out = nrow(d))
d$y <- d$y + stats::rnorm(4, 0, 0.5)[as.integer(interaction(d$env, d$block))]

contenders <- list(
  `one environment` = list(formula = y ~ (1 | env:block), environment = NULL),
  `two environments` = list(formula = y ~ (1 | env:block), environment = "env"))

time_setup <- function(cn) {
  t <- system.time({
    s <- Corvane:::diallel_setup(cn$formula, d, "mother", "father", "sex", "full", TRUE,
                                 "gaussian", NULL, NULL, NULL, diallel_priors(), "mcmc",
                                 cn$environment)
    s <- Corvane:::sparse_setup(s)
  })[["elapsed"]]
  list(time = t, p = s$p, groups = s$ntau)
}

time_fit <- function(cn) {
  fit <- NULL
  t <- system.time(fit <- diallel(cn$formula, d, sex = "sex", sex_effects = TRUE,
                                  environment = cn$environment, chains = 1, iter = iter,
                                  thin = thin, seed = 1, progress = FALSE,
                                  draw = "sparse"))[["elapsed"]]
  vc <- suppressWarnings(summary(fit))$sections[["Variance components"]]
  list(time = t, ess = min(vc[, "ess_bulk"]))
}

res <- list()
for (r in seq_len(repeats)) {
  ord <- names(contenders)[(seq_along(contenders) + r - 2) %% length(contenders) + 1]
  for (nm in ord) {
    su <- time_setup(contenders[[nm]])
    ft <- time_fit(contenders[[nm]])
    res[[length(res) + 1]] <- data.frame(contender = nm, setup = su$time, fit = ft$time,
                                         p = su$p, groups = su$groups, ess = ft$ess)
  }
}
res <- do.call(rbind, res)
out <- do.call(rbind, lapply(split(res, res$contender), function(x) data.frame(
  contender = x$contender[1], n = nrow(d), p = x$p[1], groups = x$groups[1],
  setup_s = stats::median(x$setup),
  ms_per_iter = 1000 * stats::median((x$fit - x$setup) / iter),
  fit_s = stats::median(x$fit), min_ess = round(x$ess[nrow(x)]))))
rownames(out) <- NULL
cat(sprintf("%d iterations (thin %d), %d repeats, BLAS: %s\n", iter, thin, repeats,
            basename(sessionInfo()$BLAS)))
print(out, digits = 3)
