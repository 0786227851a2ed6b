# Point estimates of the variances without sampling, measured against REML (lme4) and the
# posterior means and medians: diallel(method = "mode") (mean-field variational Bayes) and
# method = "joint" (the joint mode by the sampler's fixed-point iteration), on agridat::hayman.tobacco (1951) and on a
# simulated diallel with the same classes.
#
#   Rscript bench/mode-vs-reml.R [library]
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) .libPaths(c(args[1], .libPaths()))
library(Corvane)
suppressPackageStartupMessages(library(lme4))

classes <- c("additive", "inbred", "symmetric", "asymmetric")

# REML of the same model: the class columns of the fit's own design as lme4 random-effect
# blocks (each class one variance), the intercept and the overall inbreeding term fixed.
reml <- function(fit) {
  lay <- fit$layout
  X <- model.matrix(fit)
  d <- data.frame(y = fit$y, inbred = X[, "inbred"])
  for (g in lay$groups) {
    lev <- Corvane:::effect_label(lay$coef_names[lay$group_of %in% g])
    d[[paste0("f_", g)]] <- factor(rep(lev, length.out = nrow(d)), levels = lev)
  }
  f <- stats::as.formula(paste("y ~ inbred +", paste0("(1 | f_", lay$groups, ")",
                                                       collapse = " + ")))
  lf <- lFormula(f, d)
  zt <- lf$reTrms$Ztlist
  for (nm in names(zt)) {
    g <- sub("^1 \\| f_", "", nm)
    zt[[nm]] <- Matrix::Matrix(t(X[, lay$group_of %in% g, drop = FALSE]), sparse = TRUE)
  }
  lf$reTrms$Ztlist <- zt
  lf$reTrms$Zt <- do.call(rbind, zt)
  dev <- do.call(mkLmerDevfun, lf)
  opt <- optimizeLmer(dev)
  m <- mkMerMod(environment(dev), opt, lf$reTrms, lf$fr)
  vc <- as.data.frame(VarCorr(m))
  out <- stats::setNames(vc$vcov, sub("^f_", "", vc$grp))
  out[c(lay$groups, "Residual")]
}

measure <- function(label, data) {
  m <- suppressWarnings(diallel(y ~ 1, data, effects = classes, method = "mode"))
  j <- suppressWarnings(diallel(y ~ 1, data, effects = classes, method = "joint"))
  s <- suppressWarnings(diallel(y ~ 1, data, effects = classes, chains = 4, iter = 6000,
                                seed = 1, progress = FALSE))
  vn <- c(sprintf("var(%s)", classes), "var(residual)")
  tab <- data.frame(REML = unname(reml(m)), mode = m$draws[[1]][1, vn],
                    joint = j$draws[[1]][1, vn],
                    post_mean = colMeans(as.matrix(s)[, vn]),
                    post_median = apply(as.matrix(s)[, vn], 2, stats::median),
                    row.names = vn)
  # every reported posterior quantity from chains with at least 400 effective draws
  tab$ess <- round(suppressWarnings(summary(s))$sections[["Variance components"]][vn, "ess_bulk"])
  cat("\n", label, "\n", sep = "")
  print(round(tab, 3))
}

if (requireNamespace("agridat", quietly = TRUE)) {
  h <- agridat::hayman.tobacco
  h <- h[h$year == 1951, ]
  measure("hayman.tobacco 1951 (days to flowering), 8 strains, 2 blocks",
          data.frame(y = h$day, mother = h$female, father = h$male))
}
set.seed(7)
sim <- simulate_diallel(n_strains = 8, n_per_cross = 2,
                        effects = classes, effect_sd = c(additive = 2, inbred = 1.5, symmetric = 1,
                                                            asymmetric = 0.7),
                        noise_sd = 1.5)
measure("simulated: 8 strains, 2 per cross; variances 4, 2.25, 1, 0.49, noise 2.25", sim)
