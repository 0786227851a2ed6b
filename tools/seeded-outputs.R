# Records the seeded outputs of the entries and of diallel() on a table of cases, so that a
# refactoring of the core can be checked to leave every random stream as it was:
#
#   Rscript tools/seeded-outputs.R LIB OUT.rds          # record with the library in LIB
#   Rscript tools/seeded-outputs.R LIB OUT.rds REF.rds  # and compare with an earlier record
#
# LIB must hold a build with the test shims (CORVANE_TEST_SHIMS=1).
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) >= 2)
.libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(Corvane, lib.loc = args[1]))
here <- normalizePath(".")
for (f in c("helper-sampler.R", "helper-augment.R", "helper-diallel.R", "helper-scale-move.R"))
  sys.source(file.path(here, "tests", "testthat", f), envir = globalenv())

quiet <- function(expr) {
  out <- utils::capture.output(value <- expr)
  list(value = value, console = out)
}
entry <- function(...) {
  a <- sampler_args(...)
  set.seed(11)
  r <- quiet(run_sampler(a))
  list(result = r$value, console = r$console, seed = .Random.seed)
}
cases <- list(
  entry_standard = function() entry(iters = 30),
  entry_blocked = function() entry(n = 30, groups = c(2, 3, 2), block = 3, iters = 20),
  entry_blocked_even = function() entry(n = 30, groups = c(2, 3), block = 3, iters = 20),
  entry_tnoise = function() entry(tnoise = 4, iters = 25),
  entry_tnoise_blocked = function() entry(tnoise = 4, block = 2, iters = 20),
  entry_missing = function() entry(missing_y = c(1L, 5L, 9L), iters = 20),
  entry_missing_t = function() entry(missing_y = c(1L, 5L), tnoise = 3, iters = 20),
  entry_sex = function() entry(unknown_sex = 6, iters = 20),
  entry_sex_t = function() entry(unknown_sex = 4, tnoise = 5, iters = 20),
  entry_mean = function() entry(fixed_point = TRUE, iters = 40),
  entry_mode = function() entry(fixed_point = TRUE, tolerance = c(1e-10, 1), iters = 40),
  entry_mode_t = function() entry(fixed_point = TRUE, tolerance = c(1e-10, 1), tnoise = 4,
                                  iters = 40),
  entry_verbose = function() entry(verbose = 2L, cross_variances = TRUE, iters = 5),
  scale_dense = function() {
    m <- scale_geweke_model(tnoise = 4)
    set.seed(5); scale_geweke_chain(m, 30, "dense")
  },
  scale_sparse = function() {
    m <- scale_geweke_model(tnoise = 4)
    set.seed(5); scale_geweke_chain(m, 30, "sparse")
  },
  fit_dense = function() {
    d <- sim_diallel(61, 4, n_per_cross = 3, sex = TRUE, effects = "full")
    unclass(diallel(y ~ 1, d, sex = "sex", chains = 2, iter = 60, seed = 7, draw = "dense",
                    progress = FALSE))$draws
  },
  fit_sparse = function() {
    d <- sim_diallel(5, 4, n_per_cross = 3, sex = TRUE, sex_effects = TRUE)
    unclass(diallel(y ~ 1, d, sex = "sex", sex_effects = TRUE, chains = 2, iter = 60, seed = 7,
                    draw = "sparse", progress = FALSE))$draws
  },
  fit_student = function() {
    d <- sim_diallel(64, 4, n_per_cross = 4, effects = "additive")
    f <- diallel(y ~ 1, d, effects = "additive", noise = "student", df = 3, chains = 2,
                 iter = 60, seed = 10, draw = "dense", progress = FALSE)
    list(f$draws, f$weights)
  },
  fit_student_sparse = function() {
    d <- sim_diallel(64, 4, n_per_cross = 4, effects = "additive")
    f <- diallel(y ~ 1, d, effects = "additive", noise = "student", df = 3, chains = 2,
                 iter = 60, seed = 10, draw = "sparse", progress = FALSE)
    list(f$draws, f$weights)
  },
  fit_censored_sex = function() {
    d <- sim_diallel(64, 3, n_per_cross = 6, sex = TRUE, sex_effect = 3, effects = "additive")
    limit <- quantile(d$y, 0.75)
    cens <- d$y > limit
    d$y[cens] <- NA
    d$sex[c(which(cens)[1:3], which(!cens)[2:4])] <- NA
    f <- diallel(y ~ 1, d, sex = "sex", effects = "additive", censor = cens,
                 censor_limits = c(limit, Inf), chains = 2, iter = 60, seed = 3,
                 draw = "dense", progress = FALSE)
    list(f$draws, f$imputed)
  },
  fit_missing_sparse = function() {
    d <- sim_diallel(61, 4, n_per_cross = 4, effects = "general")
    d$y[c(2, 9, 17)] <- NA
    f <- diallel(y ~ 1, d, effects = "general", chains = 2, iter = 60, seed = 7,
                 draw = "sparse", progress = FALSE)
    list(f$draws, f$imputed)
  },
  fit_mode = function() {
    d <- sim_diallel(61, 4, n_per_cross = 3, effects = "full")
    f <- diallel(y ~ 1, d, method = "mode", iter = 200, draw = "dense", progress = FALSE)
    unclass(f)$draws
  },
  fit_mode_student = function() {
    d <- sim_diallel(61, 4, n_per_cross = 3, effects = "additive")
    f <- diallel(y ~ 1, d, effects = "additive", method = "mode", noise = "student", df = 4,
                 iter = 200, draw = "dense", progress = FALSE)
    unclass(f)$draws
  },
  # What the methods of a fit compute from its design: an environment, a random term, a
  # covariate and sex effects, on the structured and the dense draw.
  fit_methods = function() {
    d <- sim_diallel(62, 4, n_per_cross = 2, sex = TRUE, sex_effects = TRUE)
    set.seed(63)
    d$w <- rnorm(nrow(d)); d$block <- factor(sample(1:3, nrow(d), TRUE))
    d$env <- factor(sample(c("e1", "e2"), nrow(d), TRUE))
    nd <- data.frame(mother = d$mother[1:4], father = d$father[c(2, 3, 1, 4)],
                     sex = c("F", "M", NA, "F"), w = 0.3, env = c("e1", "e2", NA, "e1"),
                     block = c(1, 2, NA, 3))
    lapply(c("sparse", "dense"), function(draw) {
      f <- suppressMessages(diallel(y ~ w + (1 | block), d, sex = "sex", sex_effects = TRUE,
                                    environment = "env", chains = 2, iter = 40, seed = 7,
                                    draw = draw, progress = FALSE))
      list(draws = unclass(f)$draws, fitted = fitted(f), predict = predict(f, nd),
           prediction = predict(f, interval = "prediction"), epred = posterior_epred(f, nd),
           log_lik = log_lik(f), shares = as.data.frame(variance_shares(f)),
           table = as.data.frame(diallel_table(f)), model_matrix = model.matrix(f))
    })
  },
  simulate = function() {
    set.seed(64)
    list(simulate_diallel(6, 2, sex = TRUE, sex_effects = TRUE, sex_effect = 0.5, inbred = 0.3),
         simulate_diallel(5, 1, selfs = FALSE, effects = "griffing"))
  }
)
record <- lapply(names(cases), function(nm) {
  tryCatch(cases[[nm]](), error = function(e) paste("error:", conditionMessage(e)))
})
names(record) <- names(cases)
saveRDS(record, args[2])
if (length(args) >= 3) {
  ref <- readRDS(args[3])
  same <- vapply(names(ref), function(nm) identical(ref[[nm]], record[[nm]]), logical(1))
  for (nm in names(ref))
    cat(sprintf("%-28s %s\n", nm, if (same[[nm]]) "identical" else
      paste("DIFFERS:", paste(utils::head(all.equal(ref[[nm]], record[[nm]]), 3), collapse = "; "))))
  cat(sprintf("%d of %d identical\n", sum(same), length(same)))
  if (!all(same)) quit(status = 1)
} else {
  errs <- vapply(record, is.character, logical(1))
  cat(sprintf("%d cases recorded, errors in: %s\n", length(record),
              paste(names(record)[errs], collapse = ", ")))
}
