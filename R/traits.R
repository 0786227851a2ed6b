# diallel_traits(): one design, many response columns.
#
# Every trait is fitted with the same right-hand side, settings and seed, so a trait's fit is the
# fit of `diallel(<trait> ~ <rhs>, data, ..., seed = seed)` draw for draw. The model (design,
# classes, identifiability check, the sampler's inputs that do not read the response and the
# structured split) is built once for the traits that share their rows (all of them, unless
# `missing = "drop"` drops rows of some), and each trait redoes only what reads its response:
# its model frame, missing and censored rows, standardisation and the sampler's response inputs.
# The traits are futures (future.apply, one future per worker's share of the traits, so a shared
# model reaches each worker once), each fitting its chains under the next level of the plan; a
# finished trait is written to `dir` (when given) from inside its future, under a temporary name
# in that folder and then renamed, so a file in `dir` with the final name is always whole. A
# rerun reads the stored fits back after checking their fingerprint (data, model, settings and
# seed of that trait).

diallel_traits <- function(traits, data, formula = ~ 1, ..., missing = c("impute", "drop"),
                           seed = NULL, dir = NULL, progress = interactive()) {
  cl <- match.call()
  missing <- match.arg(missing)
  check_flag(progress, "progress")
  if (!is.data.frame(data)) stop("`data` must be a data frame", call. = FALSE)
  if (!is.character(traits) || !length(traits) || anyNA(traits) || any(!nzchar(traits)))
    stop("`traits` must name one or more columns of `data`", call. = FALSE)
  if (anyDuplicated(traits))
    stop(sprintf("`traits` names \"%s\" more than once", traits[duplicated(traits)][1]),
         call. = FALSE)
  absent <- setdiff(traits, names(data))
  if (length(absent))
    stop(sprintf("`data` has no column %s (named by `traits`)",
                 paste0('"', absent, '"', collapse = ", ")), call. = FALSE)
  numeric_col <- vapply(traits, function(t) is.numeric(data[[t]]) && !is.matrix(data[[t]]),
                        logical(1))
  if (!all(numeric_col))
    stop(sprintf("trait column%s %s of `data` must be numeric",
                 if (sum(!numeric_col) > 1) "s" else "",
                 paste0('"', traits[!numeric_col], '"', collapse = ", ")), call. = FALSE)
  if (!inherits(formula, "formula") || length(formula) != 2)
    stop("`formula` must be a one-sided formula such as `~ 1` or `~ weight`", call. = FALSE)
  # The default `~ 1` belongs to the caller, as a formula written in the call would: made here,
  # it would carry this function's frame (the data and every job) into each fit's terms, and so
  # into every stored file and every result a worker sends back.
  if (missing(formula)) formula <- stats::as.formula("~ 1", env = parent.frame())
  if ("." %in% all.vars(formula))
    stop("`formula` must name its terms: `.` would take the other traits as covariates",
         call. = FALSE)
  used <- intersect(all.vars(formula), traits)
  if (length(used))
    stop(sprintf("trait \"%s\" is also a term of `formula`", used[1]), call. = FALSE)
  args <- list(...)
  if (length(args) && (is.null(names(args)) || any(!nzchar(names(args)))))
    stop("arguments in `...` must be named (they are passed to diallel())", call. = FALSE)
  unknown <- setdiff(names(args), names(formals(diallel)))
  if (length(unknown))
    stop(sprintf("`...` holds %s, not an argument of diallel()",
                 paste0("`", unknown, "`", collapse = ", ")), call. = FALSE)
  if (is.null(seed)) {
    seed <- sample.int(.Machine$integer.max, 1)
  } else if (!is.numeric(seed) || length(seed) != 1 || !is.finite(seed) ||
             seed != round(seed) || abs(seed) > .Machine$integer.max) {
    stop("`seed` must be NULL or one whole number", call. = FALSE)
  }
  seed <- as.integer(seed)
  # The batch's own seed leaves the caller's random-number stream where it was.
  restore_stream <- stream_keeper()
  on.exit(restore_stream(), add = TRUE)
  if (!is.null(dir)) {
    if (!is.character(dir) || length(dir) != 1 || is.na(dir) || !nzchar(dir))
      stop("`dir` must be NULL or the path of one folder", call. = FALSE)
    dir.create(dir, showWarnings = FALSE, recursive = TRUE)
    if (!dir.exists(dir)) stop(sprintf("`dir` \"%s\" cannot be created", dir), call. = FALSE)
    # left by a batch that was killed while writing
    unlink(list.files(dir, pattern = "^\\.partial-", full.names = TRUE, all.files = TRUE))
  }

  jobs <- lapply(seq_along(traits), function(i)
    trait_job(traits[i], traits, data, formula, args, missing, seed, dir))
  stored <- lapply(jobs, read_stored_trait)
  todo <- which(vapply(stored, is.null, logical(1)))
  results <- stored
  if (length(todo)) {
    groups <- trait_groups(jobs[todo], data, traits, args, seed)
    settings <- Filter(Negate(is.null), lapply(groups, `[[`, "settings"))
    bar <- traits_progress(length(traits), length(traits) - length(todo), progress,
                           if (length(settings)) settings[[1]]$chains,
                           if (length(settings)) settings[[1]]$iter)
    fitted <- withCallingHandlers(
      future.apply::future_lapply(jobs[todo], run_trait_job, groups = groups,
                                  progress = progress, future.seed = seed,
                                  future.packages = "Corvane"),
      diallel_traits_progress = bar$report)
    bar$finish()
    results[todo] <- fitted
  }
  reused <- seq_along(traits) %in% setdiff(seq_along(traits), todo)
  traits_result(cl, traits, results, reused, seed, missing)
}

# One trait's call: its formula, its rows (a key naming the rows it drops), its fingerprint and
# its file.
trait_job <- function(trait, traits, data, formula, args, missing, seed, dir) {
  rows <- if (missing == "drop") !is.na(data[[trait]]) else rep(TRUE, nrow(data))
  d <- data[rows, setdiff(names(data), setdiff(traits, trait)), drop = FALSE]
  f <- stats::as.formula(call("~", as.name(trait), formula[[2]]), env = environment(formula))
  print_formula <- paste(deparse(f), collapse = " ")
  list(trait = trait, formula = f, args = args, seed = seed, dir = dir,
       rows = paste(c("drop", which(!rows)), collapse = " "),
       fingerprint = fingerprint(list(data = d, formula = print_formula, args = args,
                                      missing = missing, seed = seed)),
       path = if (!is.null(dir)) trait_path(dir, trait))
}

# The model shared by the traits of each set of rows (named by the jobs' `rows`), built with the
# formula of the first of them whose model frame can be made: the data of those rows, diallel()'s
# settings, the model and what the responses reuse (the sampler's inputs that do not read the
# response, the identification of the variances with every response observed and the structured
# split). An error in the model is the batch's error: it would be every trait's.
trait_groups <- function(jobs, data, traits, args, seed) {
  keys <- unique(vapply(jobs, `[[`, "", "rows"))
  groups <- lapply(keys, function(key) {
    mine <- Filter(function(job) job$rows == key, jobs)
    drop <- as.integer(strsplit(key, " ", fixed = TRUE)[[1]][-1])
    d <- if (length(drop)) data[-drop, , drop = FALSE] else data
    priors <- if (is.null(args$priors)) diallel_priors() else args$priors
    for (job in mine) {
      ok <- tryCatch({
        setup_frame(split_random_terms(job$formula)$fixed, d, priors)
        TRUE
      }, error = function(e) FALSE)
      if (ok) break
    }
    # no trait of these rows has a model frame: each fails with its own reason
    if (!ok) return(list(data = d, model = NULL))
    c(list(data = d), do.call(trait_model, c(list(job$formula, d), args, list(seed = seed))))
  })
  names(groups) <- keys
  groups
}

# diallel()'s arguments checked and its model built (with every response observed: the variances
# it can tell apart, and the structured split of the design on all its rows).
trait_model <- function() {
  noise <- match.arg(noise)
  method <- match.arg(method)
  draw <- match.arg(draw)
  settings <- fit_settings(chains = chains, iter = iter, warmup = warmup, thin = thin,
                           seed = seed, progress = FALSE, method = method,
                           tolerance = tolerance, draw = draw, scale_move = scale_move)
  model <- setup_model(formula, data, mother, father, sex, effects, sex_effects, priors,
                       environment)
  design <- model$design
  inputs <- setup_model_inputs(design = design, coding = model$coding, priors = priors,
                               noise = noise, df = df)
  confounded <- confounded_variances(design$X, seq_len(model$frame$n), design$layout$groups,
                                     design$layout$group_of,
                                     paste(model$coding$j, model$coding$k, model$coding$z))
  if (!is.null(confounded)) message(confounded$message)
  split <- structured_split(c(inputs, list(layout = design$layout, p = design$p,
                                          Xfit = design$X)))
  model$frame <- NULL
  list(model = model, settings = settings, censor = censor, censor_limits = censor_limits,
       noise = noise, df = df, priors = priors, method = if (method == "mcmc") "mcmc" else "mode",
       known = list(inputs = inputs, missing = integer(0), confounded = confounded),
       split = split)
}
formals(trait_model) <- formals(diallel)

# One trait's fit on the model of its rows, as diallel() makes it.
fit_trait <- function(job, group, progress = FALSE) {
  setup <- trait_setup(job, group)
  settings <- group$settings
  settings$progress <- progress
  # the formula as written, as diallel() records it (a formula object would carry its
  # environment along)
  call <- as.call(c(list(quote(diallel), formula = as.call(as.list(job$formula))), job$args,
                    list(seed = job$seed, progress = FALSE)))
  # the chains' reports, relayed with the trait's name
  withCallingHandlers(
    fit_setup(call, setup, settings, show = FALSE),
    diallel_progress = function(cond) signal_trait_progress(job$trait, cond$chain, cond$done))
}

# One trait's set-up on the model of its rows: its model frame (the fixed formula of the model
# with the trait as response), its response's set-up and the draw.
trait_setup <- function(job, group) {
  data <- group$data
  if (is.null(group$model)) {
    # no trait of these rows has a model frame: this trait's own error
    setup_frame(split_random_terms(job$formula)$fixed, data,
                if (is.null(job$args$priors)) diallel_priors() else job$args$priors)
  }
  fixed <- group$model$fixed
  fixed[[2]] <- as.name(job$trait)
  frame <- setup_frame(fixed, data, group$priors)
  setup <- setup_fit_response(group$model, frame, data, group$censor, group$censor_limits,
                              group$noise, group$df, group$priors, group$method,
                              known = group$known)
  # the split of the model's design holds every row: the posterior mode fits fewer when this
  # trait misses some
  setup_draw(setup, group$settings,
             split = if (length(setup$keep_rows) == setup$n) group$split)
}

signal_trait_progress <- function(trait, chain = NULL, done = NULL) {
  signalCondition(structure(class = c("diallel_traits_progress", "immediateCondition",
                                      "condition"),
                            list(message = "", call = NULL, trait = trait, chain = chain,
                                 done = done)))
}

trait_path <- function(dir, trait)
  file.path(dir, paste0(utils::URLencode(trait, reserved = TRUE), ".rds"))

# An md5 sum of the serialised object.
fingerprint <- function(x) {
  f <- tempfile("corvane-fingerprint-")
  on.exit(unlink(f))
  con <- file(f, "wb")
  serialize(x, con, version = 3)
  close(con)
  unname(tools::md5sum(f))
}

# The stored result of a job, NULL when there is none; a stored fit of another data set, model
# or seed is an error naming the trait.
read_stored_trait <- function(job) {
  if (is.null(job$path) || !file.exists(job$path)) return(NULL)
  obj <- tryCatch(readRDS(job$path), error = function(e) NULL)
  if (!is.list(obj) || !identical(obj$trait, job$trait) ||
      !identical(obj$fingerprint, job$fingerprint))
    stop(sprintf(paste0("the stored fit of trait \"%s\" (%s) belongs to another data set, ",
                        "model or seed: remove it or use another `dir`"),
                 job$trait, job$path), call. = FALSE)
  obj
}

# Fits one trait (inside its future) on the model of its rows in `groups`: a failure is
# recorded with its reason; a fit is written to the job's file when it has one. With
# `progress`, its chains report how far they have come.
run_trait_job <- function(job, groups, progress = FALSE) {
  out <- list(trait = job$trait, fingerprint = job$fingerprint, fit = NULL, error = NULL)
  fit <- tryCatch(fit_trait(job, groups[[job$rows]], progress), error = function(e) e)
  if (inherits(fit, "error")) {
    out$error <- conditionMessage(fit)
  } else {
    out$fit <- fit
    # summarised here, in the trait's future, so that workers share the work
    out$shares <- trait_shares(fit)
    out$convergence <- trait_convergence(fit, out$shares)
    if (!is.null(job$path)) write_whole(out, job$path)
  }
  signal_trait_progress(job$trait)
  out
}

# Writes `obj` to a temporary file in the folder of `path` and renames it to `path`.
write_whole <- function(obj, path) {
  tmp <- tempfile(".partial-", tmpdir = dirname(path), fileext = ".rds")
  on.exit(unlink(tmp))
  saveRDS(obj, tmp)
  if (!file.rename(tmp, path))
    stop(sprintf("could not write \"%s\"", path), call. = FALSE)
}

# One progress bar (shown when `show`) of the traits done, `done` of `total` at the start, and
# the iterations of the `chains` chains (of `iter` each) of the trait reported last: a trait's
# report (no `chain`) counts it done once, a chain's report (its `chain` and iterations `done`)
# moves that trait's chains on.
traits_progress <- function(total, done, show, chains = NULL, iter = NULL,
                            envir = parent.frame()) {
  pb <- if (show)
    cli::cli_progress_bar("Fitting traits", total = total, clear = TRUE,
                          format = paste("Fitting traits {cli::pb_bar} {cli::pb_current}/",
                                         "{cli::pb_total} traits {cli::pb_status}", sep = ""),
                          auto_terminate = FALSE, .envir = envir)
  seen <- character(0)
  at_chain <- list()
  if (show && done) cli::cli_progress_update(id = pb, set = done, .envir = envir)
  list(report = function(cond) {
         trait <- cond$trait
         if (trait %in% seen) return(invisible(FALSE))
         status <- NULL
         if (is.null(cond$chain)) {
           seen <<- c(seen, trait)
           at_chain[[trait]] <<- NULL
         } else {
           chain <- cond$chain
           if (!is.numeric(cond$done) || length(cond$done) != 1 || !is.numeric(chain) ||
               length(chain) != 1 || !(chain %in% seq_len(if (is.null(chains)) chain else
                 chains)))
             return(invisible(FALSE))
           at <- at_chain[[trait]]
           if (is.null(at)) at <- integer(max(chains, chain))
           at[chain] <- max(at[chain], cond$done, na.rm = TRUE)
           at_chain[[trait]] <<- at
           status <- sprintf("| %s: chain%s at %s%s", trait, if (length(at) > 1) "s" else "",
                             paste(at, collapse = ", "),
                             if (is.null(iter)) "" else sprintf(" of %d iterations", iter))
         }
         if (show) cli::cli_progress_update(id = pb, set = done + length(seen),
                                            status = status, .envir = envir)
         invisible(TRUE)
       },
       finish = function() if (show) cli::cli_progress_done(id = pb, .envir = envir))
}

# The batch: every trait's fit (NULL for a failed one), its status and the shares table.
traits_result <- function(cl, traits, results, reused, seed, missing) {
  fits <- lapply(results, `[[`, "fit")
  names(fits) <- traits
  failed <- vapply(fits, is.null, logical(1))
  reason <- vapply(results, function(r) if (is.null(r$error)) NA_character_ else r$error,
                   character(1))
  conv <- do.call(rbind, lapply(results, function(r)
    if (is.null(r$fit)) c(NA, NA, NA) else r$convergence))
  status <- data.frame(trait = traits,
                       status = ifelse(failed, "failed", ifelse(reused, "stored", "fitted")),
                       reason = reason, converged = as.logical(conv[, 1]),
                       max_rhat = conv[, 2], min_ess = conv[, 3], stringsAsFactors = FALSE)
  rows <- lapply(which(!failed), function(i) {
    tab <- results[[i]]$shares
    if (is.null(tab)) return(NULL)
    t <- traits[i]
    s <- status[status$trait == t, ]
    data.frame(trait = t, tab[c("class", "type", "kind", "median", "lower", "upper", "mean",
                                "rhat", "ess_bulk", "ess_tail")],
               converged = s$converged, max_rhat = s$max_rhat, min_ess = s$min_ess,
               stringsAsFactors = FALSE)
  })
  table <- do.call(rbind, rows)
  if (is.null(table))
    table <- data.frame(trait = character(0), class = character(0), type = character(0),
                        kind = character(0), median = numeric(0), lower = numeric(0),
                        upper = numeric(0), mean = numeric(0), rhat = numeric(0),
                        ess_bulk = numeric(0), ess_tail = numeric(0), converged = logical(0),
                        max_rhat = numeric(0), min_ess = numeric(0))
  rownames(table) <- NULL
  structure(list(call = cl, traits = traits, fits = fits, status = status, table = table,
                 seed = seed, missing = missing),
            class = "diallel_traits")
}

# A trait's shares table (NULL when the fit has no effect classes to share the variance out)
# with the R-hat and bulk and tail ESS of each share's draws (NA for a point estimate and for a
# share that is not defined).
trait_shares <- function(fit) {
  sh <- tryCatch(variance_shares(fit), error = function(e) NULL)
  if (is.null(sh)) return(NULL)
  tab <- sh$table
  stats <- matrix(NA_real_, nrow(tab), 3, dimnames = list(NULL, c("rhat", "ess_bulk",
                                                                   "ess_tail")))
  if (fit$method == "mcmc") {
    N <- nrow(fit$draws[[1]])
    S <- sh$draws[, paste0(tab$type, ":", tab$class), drop = FALSE]
    stats[] <- convergence_stats(lapply(seq_along(fit$draws), function(c)
      S[(c - 1) * N + seq_len(N), , drop = FALSE]))
  }
  cbind(tab, stats)
}

# Whether the sampled trait converged (R-hat at most 1.01, bulk and tail ESS at least 400), the
# largest R-hat and the smallest ESS: judged on its shares, the quantities the batch reports
# (the variances they are made of are usually the slowest to mix), or on every parameter for a
# fit without shares; NA for a point estimate.
trait_convergence <- function(fit, shares = NULL) {
  if (fit$method != "mcmc") return(c(NA, NA, NA))
  stats <- if (is.null(shares)) convergence_stats(fit$draws) else
    as.matrix(shares[c("rhat", "ess_bulk", "ess_tail")])
  if (all(is.na(stats[, "rhat"]))) return(c(NA, NA, NA))
  if (!is.null(shares)) rownames(stats) <- paste0(shares$type, ":", shares$class)
  rep <- convergence_report(stats)
  c(length(rep$high_rhat) == 0 && length(rep$low_ess) == 0, rep$max_rhat,
    min(rep$min_ess_bulk, rep$min_ess_tail, na.rm = TRUE))
}

# A trait's fit by name or number; the fields of the batch are read with .subset2().
`[[.diallel_traits` <- function(x, i, ...) {
  check_dots("[[", ...)
  traits <- .subset2(x, "traits")
  if (is.numeric(i) && length(i) == 1 && i >= 1 && i <= length(traits)) i <- traits[i]
  if (!is.character(i) || length(i) != 1 || !i %in% traits)
    stop(sprintf("the batch has no trait %s", paste(format(i), collapse = " ")), call. = FALSE)
  st <- .subset2(x, "status")
  if (st$status[st$trait == i] == "failed")
    stop(sprintf("trait \"%s\" failed: %s", i, st$reason[st$trait == i]), call. = FALSE)
  .subset2(x, "fits")[[i]]
}

`$.diallel_traits` <- function(x, name) x[[name]]

length.diallel_traits <- function(x) length(.subset2(x, "traits"))

names.diallel_traits <- function(x) .subset2(x, "traits")

as.data.frame.diallel_traits <- function(x, row.names = NULL, optional = FALSE, ...) {
  check_dots("as.data.frame", ...)
  out <- .subset2(x, "table")
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

# Median shares, one row per class (and the noise), one column per trait that was fitted.
as.matrix.diallel_traits <- function(x, type = "cross", ...) {
  check_dots("as.matrix", ...)
  tab <- .subset2(x, "table")
  tab <- tab[tab$type == type & tab$kind %in% c("class", "noise"), ]
  traits <- intersect(.subset2(x, "traits"), tab$trait)
  classes <- unique(tab$class)
  M <- matrix(NA_real_, length(classes), length(traits), dimnames = list(classes, traits))
  M[cbind(match(tab$class, classes), match(tab$trait, traits))] <- tab$median
  M
}

print.diallel_traits <- function(x, ...) {
  check_dots("print", ...)
  st <- .subset2(x, "status")
  cat(sprintf("Diallel fits of %d trait%s (seed %d): %d fitted, %d read from `dir`, %d failed\n",
              nrow(st), if (nrow(st) > 1) "s" else "", .subset2(x, "seed"),
              sum(st$status == "fitted"), sum(st$status == "stored"),
              sum(st$status == "failed")))
  M <- as.matrix(x)
  if (length(M)) {
    cat("\nMedian shares of the variance of an F1 cross's observation:\n")
    print(round(t(M), 3))
  }
  invisible(x)
}

summary.diallel_traits <- function(object, ...) {
  check_dots("summary", ...)
  st <- .subset2(object, "status")
  structure(list(status = st, failed = st[st$status == "failed", c("trait", "reason")],
                 unconverged = st$trait[st$status != "failed" & !is.na(st$converged) &
                                          !st$converged]),
            class = "summary.diallel_traits")
}

print.summary.diallel_traits <- function(x, ...) {
  check_dots("print", ...)
  st <- x$status
  cat(sprintf("%d trait%s: %d fitted (%d converged), %d failed\n", nrow(st),
              if (nrow(st) > 1) "s" else "", sum(st$status != "failed"),
              sum(st$converged %in% TRUE), nrow(x$failed)))
  if (length(x$unconverged))
    cat("Not converged (R-hat above ", rhat_limit, " or ESS below ", ess_limit, "): ",
        paste0('"', x$unconverged, '"', collapse = ", "), "\n", sep = "")
  if (nrow(x$failed)) {
    cat("Failed:\n")
    for (i in seq_len(nrow(x$failed)))
      cat(sprintf("  \"%s\": %s\n", x$failed$trait[i], x$failed$reason[i]))
  }
  invisible(x)
}

# Heat map of the median shares: classes by traits, traits clustered (hierarchical clustering
# of their share profiles) or in the order given.
plot.diallel_traits <- function(x, type = "cross", order = c("cluster", "given"), ...) {
  check_dots("plot", ...)
  order <- match.arg(order)
  M <- as.matrix(x, type = type)
  if (!length(M)) stop("the batch has no fitted trait to plot", call. = FALSE)
  traits <- colnames(M)
  if (order == "cluster" && ncol(M) > 2) {
    P <- M
    P[is.na(P)] <- 0
    traits <- traits[stats::hclust(stats::dist(t(P)))$order]
  } else if (order == "given") traits <- .subset2(x, "traits")[.subset2(x, "traits") %in% traits]
  df <- data.frame(class = factor(rep(rownames(M), ncol(M)), levels = rev(rownames(M))),
                   trait = factor(rep(colnames(M), each = nrow(M)), levels = traits),
                   share = as.vector(M))
  ggplot2::ggplot(df, ggplot2::aes(.data$trait, .data$class, fill = .data$share)) +
    ggplot2::geom_tile() +
    ggplot2::scale_fill_gradient(low = "white", high = "darkred", limits = c(0, 1),
                                 name = "median share") +
    ggplot2::labs(x = "trait", y = "class") +
    ggplot2::theme(axis.text.x = ggplot2::element_text(angle = 90, hjust = 1, vjust = 0.5))
}
