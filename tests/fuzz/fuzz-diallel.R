# Fuzz of diallel() with random data: every case a tiny random diallel (2 to 5 strains, a random
# subset of the crosses, one to three offspring per cross, responses on a random location and
# scale) fitted with random options (effect classes, sex and sex-specific effects, covariates,
# a random block, an environment, missing and censored responses with one interval or limits
# per response, Gaussian or Student-t noise, the dense or structured draw, the posterior mode)
# on short chains. A case passes when the fit is refused with a message of
# diallel()'s own (an error raised without a call), or when it returns a fit on which
#   - every draw is finite and every variance draw positive,
#   - predict() on the training rows gives fitted(),
#   - summary() works and, for sampled fits, dic() is finite.
# It fails on any other error (one raised inside a helper, a numerical failure), a broken
# invariant, or when its process dies or runs past the time limit.
#
#   Rscript tests/fuzz/fuzz-diallel.R --lib=<library with Corvane> [--cases=1000] [--seed=1]
#       [--jobs=2] [--out=<folder>] [--case-timeout=60]
#
# Prints the failing cases (each saved as <out>/diallel-<id>.rds: the data and the arguments, to
# replay with do.call(diallel, readRDS(f)$args)), the most frequent refusals, and the line
# "N passed, N failed". Exit status 0 when every case passed.

opts <- list(cases = 1000L, seed = 1L, jobs = 2L, out = NULL, lib = "", `case-timeout` = 60,
             child = NULL)
for (a in commandArgs(trailingOnly = TRUE)) {
  m <- regmatches(a, regexec("^--([a-z-]+)=(.*)$", a))[[1]]
  if (length(m) != 3L || !m[2] %in% names(opts)) stop("unknown argument ", a)
  opts[[m[2]]] <- m[3]
}
lib <- if (nzchar(opts$lib)) normalizePath(opts$lib) else ""
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))

# ---------------------------------------------------------------------------------------------
# One random case, drawn from its own seed: the data and the arguments of diallel().

random_case <- function(seed) {
  set.seed(seed)
  J <- sample(2:5, 1L)
  strains <- sample(c(LETTERS[1:8], "s1", "s10", "x-y"), J)
  cells <- expand.grid(mother = strains, father = strains, stringsAsFactors = FALSE)
  keep <- stats::runif(nrow(cells)) < stats::runif(1, 0.6, 1)
  if (stats::runif(1) < 0.2) keep <- keep & cells$mother != cells$father          # no selfs
  if (stats::runif(1) < 0.2) keep <- keep & cells$mother <= cells$father          # no reciprocals
  if (sum(keep) < 2L) keep[seq_len(min(3L, nrow(cells)))] <- TRUE
  cells <- cells[keep, , drop = FALSE]
  reps <- sample(1:3, nrow(cells), replace = TRUE)
  d <- cells[rep(seq_len(nrow(cells)), reps), , drop = FALSE]
  n <- nrow(d)
  rownames(d) <- NULL
  location <- stats::runif(1, -5, 5) * 10^sample(-2:3, 1L)
  scale <- 10^stats::runif(1, -2, 2)
  effect <- stats::rnorm(length(strains), sd = scale)
  names(effect) <- strains
  d$y <- location + effect[d$mother] + 0.5 * effect[d$father] +
    scale * stats::rnorm(n, sd = stats::runif(1, 0.3, 1.5))
  if (stats::runif(1) < 0.2) d$y <- d$y * stats::rexp(n)  # skewed noise
  args <- list(formula = y ~ 1, data = d, chains = sample(1:2, 1L), iter = sample(20:60, 1L),
               progress = FALSE, seed = sample.int(1e6, 1L))
  args$effects <- sample(list("full", "full", "none", "general", "epistatic", "reciprocal",
                              "additive", c("additive", "inbred"), c("maternal", "symmetric")),
                         1L)[[1L]]
  if (stats::runif(1) < 0.3) {
    d$x <- round(stats::rnorm(n), 2)
    factor_covariate <- stats::runif(1) < 0.3
    if (factor_covariate)  # both levels present
      d$f <- factor(sample(rep_len(c("u", "v"), n)), levels = c("u", "v"))
    args$formula <- if (factor_covariate) y ~ x + f else y ~ x
  }
  if (stats::runif(1) < 0.3) {
    d$sex <- factor(sample(c("F", "M"), n, replace = TRUE))
    if (stats::runif(1) < 0.3) d$sex[sample.int(n, min(n, sample(1:3, 1L)))] <- NA
    args$sex <- "sex"
    if (stats::runif(1) < 0.3) args$sex_effects <- TRUE
  }
  if (stats::runif(1) < 0.15 && n > 4L) d$y[sample.int(n, sample(1:2, 1L))] <- NA
  if (stats::runif(1) < 0.15 && !anyNA(d$y)) {
    limit <- unname(stats::quantile(d$y, 0.8))
    d$cens <- d$y >= limit
    d$y[d$cens] <- limit
    args$censor <- "cens"
    args$censor_limits <- c(limit, Inf)
  }
  if (stats::runif(1) < 0.25) {
    args$noise <- "student"
    args$df <- sample(c(3, 8), 1L)
  }
  r <- stats::runif(1)
  if (r < 0.15) {
    args$draw <- "sparse"
  } else if (r < 0.25) {
    args$method <- "mode"
    args$chains <- NULL
    args$seed <- NULL
    args$iter <- 200L
  }
  if (!is.null(args$iter) && is.null(args$method)) args$warmup <- args$iter %/% 2L
  # The model's other terms: a random block, an environment, censoring limits per response
  # (drawn last, so that the choices above stay those of earlier batches for a seed).
  if (stats::runif(1) < 0.2) {
    d$blk <- sample(c("b1", "b2", "b3"), n, replace = TRUE)
    args$formula <- stats::as.formula(paste(deparse(args$formula), "+ (1 | blk)"))
  }
  if (stats::runif(1) < 0.2) {
    d$site <- sample(c("north", "south"), n, replace = TRUE)
    args$environment <- "site"
  }
  if (stats::runif(1) < 0.15 && is.null(args$censor)) {
    lim <- matrix(NA_real_, n, 2)
    rows <- sample.int(n, max(1L, n %/% 4L))
    rows <- rows[!is.na(d$y[rows])]
    width <- stats::sd(d$y, na.rm = TRUE) * stats::runif(length(rows), 0.1, 1)
    lim[rows, ] <- cbind(d$y[rows] - width, ifelse(stats::runif(length(rows)) < 0.5, Inf,
                                                   d$y[rows] + width))
    args$censor <- lim
  }
  args$data <- d
  args
}

# ---------------------------------------------------------------------------------------------
# Running one case: "pass", "refused" (with the message) or "fail" (with what went wrong).

check_fit <- function(fit, args) {
  draws <- fit$draws
  for (M in draws) {
    if (!all(is.finite(M))) return("a draw is not finite")
    v <- startsWith(colnames(M), "var(")
    if (any(v) && !all(M[, v] > 0)) return("a variance draw is not positive")
  }
  p <- stats::predict(fit, newdata = args$data)
  f <- stats::fitted(fit)
  known <- if (!is.null(args$sex)) !is.na(args$data[[args$sex]]) else rep(TRUE, nrow(args$data))
  if (length(f) != nrow(args$data)) return("fitted() is not one value per row")
  gap <- abs(p$fit - f)[known]
  if (any(!is.finite(gap)) || any(gap > 1e-8 * (1 + abs(f[known]))))
    return("predict() on the training rows differs from fitted()")
  s <- summary(fit)
  utils::capture.output(print(s))
  if (identical(fit$method, "mcmc")) {
    dv <- dic(fit)
    if (!all(is.finite(dv))) return("dic() is not finite")
  }
  NULL
}

run_one <- function(id, seed, timeout) {
  args <- random_case(seed)
  on.exit(setTimeLimit(), add = TRUE)
  setTimeLimit(elapsed = timeout, transient = TRUE)
  out <- tryCatch(withCallingHandlers({
    fit <- do.call(Corvane::diallel, args)
    problem <- check_fit(fit, args)
    if (is.null(problem)) list(outcome = "pass", message = "") else
      list(outcome = "fail", message = problem)
  }, message = function(m) invokeRestart("muffleMessage"),
     warning = function(w) invokeRestart("muffleWarning")),
  error = function(e) {
    msg <- conditionMessage(e)
    own <- is.null(conditionCall(e)) && !grepl("numerical failure", msg, fixed = TRUE)
    list(outcome = if (own) "refused" else "fail",
         message = if (own) msg else paste0(msg, " [in ", deparse(conditionCall(e))[1], "]"))
  })
  setTimeLimit()
  out$id <- id
  out
}

if (!is.null(opts$child)) {
  # A child: its share of the cases, one outcome line per case in its progress file.
  job <- readRDS(opts$child)
  suppressPackageStartupMessages(library(Corvane))
  future::plan("sequential")
  con <- file(job$progress, open = "a")
  for (k in seq_along(job$ids)) {
    writeLines(paste("S", job$ids[k]), con)
    flush(con)
    r <- run_one(job$ids[k], job$seeds[k], job$timeout)
    writeLines(paste(r$outcome, r$id, gsub("[\r\n\t]+", " ", r$message)), con)
    flush(con)
    gc(verbose = FALSE)
  }
  close(con)
  quit(save = "no", status = 0)
}

# ---------------------------------------------------------------------------------------------
# The parent: the cases split over the jobs, each job a child process.

ncases <- as.integer(opts$cases)
jobs <- max(1L, as.integer(opts$jobs))
timeout <- as.numeric(opts$`case-timeout`)
out <- if (is.null(opts$out)) file.path(tempdir(), "fuzz-diallel") else opts$out
dir.create(out, recursive = TRUE, showWarnings = FALSE)
out <- normalizePath(out)
set.seed(as.integer(opts$seed))
seeds <- sample.int(.Machine$integer.max, ncases)
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
rscript <- file.path(R.home("bin"), "Rscript")
t0 <- proc.time()[["elapsed"]]

outcome <- rep(NA_character_, ncases)
message_of <- rep("", ncases)
pending <- seq_len(ncases)
while (length(pending)) {
  parts <- split(pending, rep_len(seq_len(jobs), length(pending)))
  procs <- lapply(seq_along(parts), function(j) {
    f <- file.path(out, sprintf("job%d.rds", j))
    progress <- file.path(out, sprintf("job%d.progress", j))
    unlink(progress)
    saveRDS(list(ids = parts[[j]], seeds = seeds[parts[[j]]], timeout = timeout,
                 progress = progress), f)
    list(p = processx::process$new(rscript, c(script, paste0("--lib=", lib),
                                              paste0("--child=", f)),
                                   stdout = file.path(out, sprintf("job%d.log", j)),
                                   stderr = "2>&1"),
         progress = progress)
  })
  # A child stuck where the time limit cannot reach is killed after all its cases' limits.
  for (k in seq_along(procs)) {
    procs[[k]]$p$wait(timeout * 1000 * (length(parts[[k]]) + 1))
    if (procs[[k]]$p$is_alive()) procs[[k]]$p$kill()
  }
  for (pr in procs) {
    lines <- if (file.exists(pr$progress)) readLines(pr$progress, warn = FALSE) else character(0)
    started <- integer(0)
    for (ln in lines) {
      parts_ln <- strsplit(ln, " ", fixed = TRUE)[[1]]
      id <- as.integer(parts_ln[2])
      if (parts_ln[1] == "S") { started <- c(started, id); next }
      outcome[id] <- parts_ln[1]
      message_of[id] <- paste(parts_ln[-(1:2)], collapse = " ")
    }
    # A case that started and never ended took its process down: a failure; the rest rerun.
    dead <- setdiff(started, which(!is.na(outcome)))
    if (length(dead)) {
      outcome[dead] <- "fail"
      message_of[dead] <- sprintf("the process ended in this case (exit status %s)",
                                  format(pr$p$get_exit_status()))
    }
  }
  left <- pending[is.na(outcome[pending])]
  if (length(left) == length(pending)) {
    outcome[left] <- "fail"
    message_of[left] <- "the child process could not run"
    left <- integer(0)
  }
  pending <- left
}

bad <- which(outcome == "fail")
for (i in bad) saveRDS(list(id = i, seed = seeds[i], args = random_case(seeds[i])),
                       file.path(out, sprintf("diallel-%05d.rds", i)))
if (length(bad)) {
  cat("Failing cases:\n")
  for (i in head(bad, 50L)) cat(sprintf("  %d: %s\n", i, message_of[i]))
}
refusals <- sort(table(message_of[outcome == "refused"]), decreasing = TRUE)
if (length(refusals)) {
  cat("Most frequent refusals:\n")
  for (k in head(seq_along(refusals), 8L))
    cat(sprintf("  %5d  %s\n", refusals[k], substr(names(refusals)[k], 1, 110)))
}
cat(sprintf("fuzz-diallel: %d cases, %d fits, %d refused, %d failed in %.0fs (%s)\n", ncases,
            sum(outcome == "pass"), sum(outcome == "refused"), length(bad),
            proc.time()[["elapsed"]] - t0, out))
cat(sprintf("%d passed, %d failed\n", ncases - length(bad), length(bad)))
quit(save = "no", status = if (length(bad)) 1L else 0L)
