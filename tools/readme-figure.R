# Draws the README's picture (man/figures/README-effects.png) from the README's example:
#   Rscript tools/readme-figure.R            # with Corvane installed
#   CORVANE_LIB=/tmp/lib Rscript tools/readme-figure.R
lib <- Sys.getenv("CORVANE_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
if (!file.exists("DESCRIPTION")) stop("run tools/readme-figure.R from the package's top folder")
library(Corvane)
set.seed(1)
d <- simulate_diallel(n_strains = 5, n_per_cross = 6, sex = TRUE, sex_effect = 1)
fit <- diallel(y ~ 1, d, sex = "sex", chains = 4, iter = 2000, seed = 42)
dir.create(file.path("man", "figures"), showWarnings = FALSE, recursive = TRUE)
out <- file.path("man", "figures", "README-effects.png")
ggplot2::ggsave(out, plot(fit), width = 8, height = 5.5, dpi = 90)
cat("wrote", out, "\n")
