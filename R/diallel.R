# diallel(): from a data frame to a fitted diallel model.
#
# The model is fitted on a standardised response (centre and scale from the observed, uncensored
# responses) with centred covariates; the draws are transformed back to the original scale when
# the fit is assembled. Chains run as futures, each chain calling the sampler in segments on a
# state of its own (R/chains.R).

diallel <- function(formula, data, mother = "mother", father = "father", sex = NULL,
                    effects = "full", sex_effects = FALSE, noise = c("gaussian", "student"),
                    df = NULL, censor = NULL, censor_limits = NULL, environment = NULL,
                    priors = diallel_priors(),
                    chains = 4, iter = 2000, warmup = floor(iter / 2), thin = 1, seed = NULL,
                    progress = interactive(), method = c("mcmc", "mode", "joint"), tolerance = 1e-8,
                    draw = c("auto", "dense", "sparse"), scale_move = TRUE) {
  cl <- match.call()
  noise <- match.arg(noise)
  method <- match.arg(method)
  draw <- match.arg(draw)
  settings <- fit_settings(chains = chains, iter = iter, warmup = warmup, thin = thin,
                           seed = seed, progress = progress, method = method,
                           tolerance = tolerance, draw = draw, scale_move = scale_move)
  setup <- diallel_setup(formula, data, mother, father, sex, effects, sex_effects,
                         noise, df, censor, censor_limits, priors,
                         if (settings$method == "mcmc") "mcmc" else "mode", environment)
  setup <- setup_draw(setup, settings)
  fit_setup(cl, setup, settings)
}

# The settings of a fit beyond its model, checked: chains, iterations, seed, progress, method,
# draw and scale move.
fit_settings <- function(chains, iter, warmup, thin, seed, progress, method, tolerance, draw,
                         scale_move) {
  check_flag(progress, "progress")
  check_flag(scale_move, "scale_move")
  if (method != "mcmc") {
    iter <- check_count(iter, "iter", 1)
    if (!is.numeric(tolerance) || length(tolerance) != 1 || !is.finite(tolerance) ||
        tolerance <= 0)
      stop("`tolerance` must be one positive number", call. = FALSE)
  } else {
    chains <- check_count(chains, "chains", 1)
    iter <- check_count(iter, "iter", 2)
    warmup <- check_count(warmup, "warmup", 0)
    thin <- check_count(thin, "thin", 1)
    if (warmup >= iter)
      stop(sprintf("`warmup` (%d) must be smaller than `iter` (%d)", warmup, iter),
           call. = FALSE)
    if ((iter - warmup) %/% thin < 2)
      stop("`iter`, `warmup` and `thin` must leave at least 2 kept draws per chain",
           call. = FALSE)
  }
  if (!is.null(seed) && (!is.numeric(seed) || length(seed) != 1 || !is.finite(seed) ||
                         seed != round(seed) || abs(seed) > .Machine$integer.max))
    stop("`seed` must be NULL or one whole number", call. = FALSE)
  list(chains = chains, iter = iter, warmup = warmup, thin = thin, seed = seed,
       progress = progress, method = method, tolerance = tolerance, draw = draw,
       scale_move = scale_move)
}

# The draw of the fit (dense or structured) and what it needs: the structured split of the
# design when sampling by the structured draw (`split`: the split made already for this design,
# when there is one), the scale move and a check of the size of the chains' output.
setup_draw <- function(setup, settings, split = NULL) {
  draw <- settings$draw
  method <- settings$method
  if (setup$bounds_each) {
    # The dense entry redraws every listed response within one shared interval; limits of
    # their own (or missing responses beside censored ones) are drawn by the structured draw.
    if (draw == "dense")
      stop(paste0("`draw = \"dense\"` redraws censored responses within one shared interval; ",
                  "limits per response, or missing responses beside censored ones, need ",
                  "`draw = \"sparse\"`"), call. = FALSE)
    draw <- "sparse"
  }
  structured <- structured_applies(setup, method)
  if (draw == "sparse" && !structured)
    stop(paste0("`draw = \"sparse\"` samples fits with every sex known; ",
                "use `draw = \"dense\"` for this fit"), call. = FALSE)
  if (draw == "auto") draw <- if (structured) "sparse" else "dense"
  if (draw == "sparse") setup <- sparse_setup(setup, split)
  # The scale move of the variance classes after each iteration (sampling only).
  setup$scale_move <- settings$scale_move && method == "mcmc"
  if (method == "mcmc")
    check_fit_size(settings$chains, settings$iter, settings$warmup, settings$thin,
                   setup$p + setup$ntau + 1)
  setup
}

# The fit of a set-up: its chains (or the posterior mode) run and assembled into the fitted
# object, with `cl` as its call. With `settings$progress` the chains report their progress,
# followed by a bar when `show`.
fit_setup <- function(cl, setup, settings, show = settings$progress) {
  method <- settings$method
  iter <- settings$iter
  seed <- settings$seed
  progress <- settings$progress
  if (method != "mcmc") {
    if (method == "mode") {
      run <- run_variational(setup, iter, settings$tolerance)
    } else {
      run <- on_response_scale(run_joint(setup, iter, settings$tolerance), setup)
      warn_collapse(setup, run)
    }
    return(assemble_fit(cl, setup, list(run), method, iter = run$iterations, warmup = 0,
                        thin = 1, seed = seed))
  }
  chains <- settings$chains
  if (!is.null(seed)) {
    # A fit with its own seed leaves the caller's random-number stream where it was.
    restore_stream <- stream_keeper()
    on.exit(restore_stream(), add = TRUE)
  }
  # The chains report their progress as immediate conditions, which the future framework
  # relays to this process while the chains run (output printed inside a future would only
  # be shown once it is resolved); one bar here follows all chains, under the sequential and
  # multisession plans as they run, under other plans as far as the plan relays them.
  bar <- progress_follower(chains, iter, show)
  # A fit that ends before its chains do (an interrupt, an error in one chain) leaves a cancel
  # flag that every chain checks before each segment: chains still running in other processes
  # then stop instead of running to their end, and the next fit does not wait for them.
  cancel <- tempfile("corvane-cancel-")
  completed <- FALSE
  sinks <- sink.number()
  on.exit(if (!completed) abandon_chains(cancel, sinks), add = TRUE)
  runs <- on_response_scale(withCallingHandlers(
    future.apply::future_lapply(
      seq_len(chains), run_chain, setup = chain_setup(setup), iter = iter,
      warmup = settings$warmup, thin = settings$thin, progress = progress, cancel = cancel,
      future.seed = if (is.null(seed)) TRUE else as.integer(seed),
      future.packages = "Corvane"),
    diallel_progress = bar$report), setup, bar)
  completed <- TRUE
  bar$finish()
  assemble_fit(cl, setup, runs, method, iter = iter, warmup = settings$warmup,
               thin = settings$thin, seed = seed)
}

# Whether the structured draw fits this model: `draw = "auto"` takes it whenever it does, and
# `draw = "sparse"` is refused where it does not. It samples every fit (offspring of unknown sex
# included, their sex replayed) and finds the modes (method = "mode" and "joint", which need
# every sex known; R/mode.R).
structured_applies <- function(setup, method) {
  method == "mcmc" || !length(setup$unknown)
}

# A function that gives the caller's random-number stream (kind and state) back as it is now.
stream_keeper <- function() {
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  old_seed <- if (had_seed) get(".Random.seed", envir = globalenv(), inherits = FALSE)
  old_kind <- RNGkind()
  function() {
    do.call(RNGkind, as.list(old_kind))
    if (had_seed) assign(".Random.seed", old_seed, envir = globalenv())
    else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
      rm(".Random.seed", envir = globalenv())
  }
}

# Stops the chains of a fit that ended before them: raises their cancel flag and, under a plan
# whose workers talk over connections (multisession, cluster), starts the plan's workers anew.
# The future framework does not collect the futures of an interrupted value(), and the results
# the abandoned chains still send would reach the next fit's futures (for them "out of sync").
# An interrupt that lands while a future run in this process diverts its output can leave that
# diversion behind, pointing at a connection already closed (every later print then fails with
# "invalid connection"): the diversions opened since the fit began (`sinks` of them before) go.
abandon_chains <- function(cancel, sinks = sink.number()) {
  for (i in seq_len(max(0L, sink.number() - sinks))) tryCatch(sink(), error = function(e) NULL)
  file.create(cancel, showWarnings = FALSE)
  if (inherits(future::plan(), "cluster")) {
    strategies <- future::plan("list")
    future::plan("sequential")
    future::plan(strategies)
  }
  invisible(NULL)
}

# The value of `expr` (the chains' runs); a sampler failure raised while evaluating it is raised
# again with the draws it carries on the response's scale, named as in the fit, after closing
# the progress `bar`.
on_response_scale <- function(expr, setup, bar = NULL) {
  tryCatch(expr, corvane_sampler_failure = function(cond) {
    if (!is.null(bar)) bar$finish()
    if (is.matrix(cond$draws) && ncol(cond$draws) == setup$p + setup$ntau + 1) {
      cond$draws <- to_original_scale(cond$draws, setup)
      colnames(cond$draws) <- parameter_names(setup$layout, setup$noise)
      cond$loglik <- cond$loglik - length(setup$keep_rows) * log(setup$scale)
    }
    stop(cond)
  })
}

check_flag <- function(x, arg) {
  if (!isTRUE(x) && !isFALSE(x))
    stop(sprintf("`%s` must be TRUE or FALSE", arg), call. = FALSE)
}

check_count <- function(x, arg, min) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || x != round(x) || x < min)
    stop(sprintf("`%s` must be a whole number of at least %d", arg, min), call. = FALSE)
  if (x > .Machine$integer.max)
    stop(sprintf("`%s` must be at most %d", arg, .Machine$integer.max), call. = FALSE)
  as.integer(x)
}

data_column <- function(data, name, arg) {
  if (!is.character(name) || length(name) != 1 || is.na(name) || !nzchar(name))
    stop(sprintf("`%s` must be the name of a column of `data`", arg), call. = FALSE)
  if (!name %in% names(data))
    stop(sprintf("`data` has no column \"%s\" (named by `%s`)", name, arg), call. = FALSE)
  data[[name]]
}

# Stop unless every variable of `formula` is a column of `data` (named by `arg`) or is found
# where the formula was written.
check_formula_columns <- function(formula, data, arg) {
  absent <- setdiff(all.vars(formula), c(names(data), "."))
  absent <- absent[!vapply(absent, exists, logical(1), envir = environment(formula))]
  if (length(absent))
    stop(sprintf("`%s` has no column %s (used in `formula`)", arg,
                 paste0('"', absent, '"', collapse = ", ")), call. = FALSE)
}

# ---------------------------------------------------------------------------------------------
# Set-up, in stages. diallel_setup() runs them in order and gathers their results into the one
# list the chains and the fitted object read; each stage is a function of named arguments that
# can be called (and tested) alone:
#
#   setup_terms()     the random terms of `formula` and the environment
#   setup_frame()     the model frame: the response and the covariates of `formula`
#   setup_coding()    the strains (mothers and fathers) and the sex codes
#   setup_classes()   the effect classes asked for, and those the crosses present can inform
#                     (also by environment)
#   setup_design()    the layout of the coefficients and the design matrix
#   setup_response()  missing and censored responses and the standardisation
#   setup_sampler()   the groups, the priors and the other arguments the sampler keeps fixed

# Everything the chains share: design, groups, priors, sufficient statistics at the start and
# the bookkeeping needed to report on the original scale.
diallel_setup <- function(formula, data, mother = "mother", father = "father", sex = NULL,
                          effects = "full", sex_effects = FALSE, noise = "gaussian", df = NULL,
                          censor = NULL, censor_limits = NULL, priors = diallel_priors(),
                          method = "mcmc", environment = NULL) {
  formula <- expand_formula_dot(formula, data, c(mother, father, sex,
                                                 if (is.character(censor)) censor, environment))
  model <- setup_model(formula, data, mother, father, sex, effects, sex_effects, priors,
                       environment)
  setup_fit_response(model, model$frame, data, censor, censor_limits, noise, df, priors, method)
}

# The stages that do not read the response: terms, frame (of the response in `formula`), strain
# and sex coding, classes and design.
setup_model <- function(formula, data, mother = "mother", father = "father", sex = NULL,
                        effects = "full", sex_effects = FALSE, priors = diallel_priors(),
                        environment = NULL) {
  terms <- setup_terms(formula = formula, data = data, environment = environment)
  frame <- setup_frame(formula = terms$fixed, data = data, priors = priors)
  coding <- setup_coding(data = data, mother = mother, father = father, sex = sex,
                         sex_prob = priors$sex_prob)
  classes <- setup_classes(effects = effects, sex_effects = sex_effects, coding = coding,
                           env = terms$env)
  design <- setup_design(frame = frame, coding = coding, classes = classes, terms = terms)
  list(fixed = terms$fixed, frame = frame, coding = coding, classes = classes,
       design = design, mother = mother, father = father, sex = sex)
}

# The set-up of one response (its model frame `frame`, made with the fixed formula of `model`
# or that formula with another response) on the design of `model`: missing and censored
# responses, standardisation, the sampler's inputs and the variances the data cannot tell apart.
# `known` holds what another response of the same model already gave and this one reuses: the
# sampler's inputs that do not read the response (`inputs`) and the identification of the
# variances for its missing rows (`missing`, `confounded`).
setup_fit_response <- function(model, frame, data, censor = NULL, censor_limits = NULL,
                               noise = "gaussian", df = NULL, priors = diallel_priors(),
                               method = "mcmc", known = NULL) {
  coding <- model$coding
  design <- model$design
  response <- setup_response(y = frame$y, data = data, censor = censor,
                             censor_limits = censor_limits, method = method,
                             unknown = coding$unknown, offset = frame$offset)
  inputs <- c(if (is.null(known$inputs))
                setup_model_inputs(design = design, coding = coding, priors = priors,
                                   noise = noise, df = df) else known$inputs,
              setup_response_inputs(X = design$X, response = response, method = method))
  if (!is.null(known) && identical(known$missing, response$missing)) {
    confounded <- known$confounded
  } else {
    # Variances the data cannot tell apart (fits without replication) are named; the fit goes
    # on.
    confounded <- confounded_variances(design$X, setdiff(seq_len(frame$n), response$missing),
                                       design$layout$groups, design$layout$group_of,
                                       paste(coding$j, coding$k, coding$z))
    if (!is.null(confounded)) message(confounded$message)
  }
  c(list(n = frame$n, p = design$p), inputs[c("J", "L", "ntau")],
    list(layout = design$layout, X = design$X), inputs[c("Xfit", "ysfit", "keep_rows")],
    list(y = frame$y, ys = response$ys, offset = frame$offset, confounded = confounded,
         aliased = design$aliased, j = coding$j, k = coding$k, z = coding$z,
         code = coding$code, cov = design$cov, cov_means = design$cov_means,
         centre = response$centre, scale = response$scale, terms = frame$terms,
         xlevels = frame$xlevels, contrasts = frame$contrasts,
         mother = model$mother, father = model$father, sex = model$sex,
         sex_levels = coding$sex_levels,
         missing = response$missing, censored = response$censored,
         censor_limits = response$limits, censor_lower = response$censor_lower,
         censor_upper = response$censor_upper, bounds_each = response$bounds_each,
         term_weights = design$vars, unknown = coding$unknown,
         sex_prob = coding$sex_prob, noise = noise, df = inputs$df,
         dropped = model$classes$dropped, priors = priors),
    inputs[sampler_fixed_inputs])
}

# The terms of `formula` beyond its fixed part and the environment: the fixed formula (the
# random terms taken out), each random term's factor and the environment's (levels and each
# row's level number).
setup_terms <- function(formula, data, environment = NULL) {
  if (!inherits(formula, "formula") || length(formula) != 3)
    stop("`formula` must be a two-sided formula such as `y ~ 1` or `y ~ weight`", call. = FALSE)
  if (!is.data.frame(data)) stop("`data` must be a data frame", call. = FALSE)
  split <- split_random_terms(formula)
  env <- NULL
  if (!is.null(environment)) {
    data_column(data, environment, "environment")
    if (environment %in% all.vars(split$fixed[[3]]))
      stop(sprintf(paste0("`environment` column \"%s\" is also a term of `formula`: the ",
                          "environment's main effect is in the model already"), environment),
           call. = FALSE)
    env <- model_factor(data, environment, sprintf("the environment \"%s\"", environment),
                        "environment")
    env$name <- environment
  }
  random <- lapply(names(split$random), function(label)
    model_factor(data, split$random[[label]], sprintf("the random term `(1 | %s)`", label),
                 "formula"))
  names(random) <- names(split$random)
  taken <- c(known_classes, paste0("sex:", known_classes), environment,
             if (!is.null(environment)) paste0(known_classes, ":", environment))
  clash <- intersect(names(random), taken)
  if (length(clash))
    stop(sprintf(paste0("`formula` has the random term `(1 | %s)`, named like a class or the ",
                        "environment of the model; rename its column"), clash[1]), call. = FALSE)
  list(fixed = split$fixed, env = env, random = random)
}

# The model frame of `formula` in `data`: the response (one per row, NA for missing), the
# covariate columns of the design (the model matrix without its intercept) and what predict()
# needs to rebuild them, and the offset of its offset() terms (NULL without any). Also checks
# the arguments every later stage reads (`data`, `priors`).
setup_frame <- function(formula, data, priors = diallel_priors()) {
  if (!inherits(formula, "formula") || length(formula) != 3)
    stop("`formula` must be a two-sided formula such as `y ~ 1` or `y ~ weight`", call. = FALSE)
  if (!is.data.frame(data)) stop("`data` must be a data frame", call. = FALSE)
  if (!nrow(data)) stop("`data` has no rows", call. = FALSE)
  check_column_names(data, "data")
  if (!inherits(priors, "diallel_priors"))
    stop("`priors` must be made by diallel_priors()", call. = FALSE)
  check_priors(priors)
  check_formula_columns(formula, data, "data")
  mf <- stats::model.frame(formula, data, na.action = stats::na.pass,
                           drop.unused.levels = TRUE)
  if (nrow(mf) != nrow(data))
    stop("`formula` must give one response per row of `data`", call. = FALSE)
  y <- stats::model.response(mf)
  if (!is.numeric(y) || is.matrix(y))
    stop(sprintf("the response of `formula` must be a numeric vector, not %s",
                 class(y)[1]), call. = FALSE)
  y <- as.numeric(y)
  check_response_values(y)
  offset <- model_offset(mf)
  mt <- attr(mf, "terms")
  rhs <- mf[-c(1, attr(mt, "offset"))]
  if (length(rhs) && anyNA(rhs))
    stop("covariates of `formula` must not hold missing values", call. = FALSE)
  mm <- stats::model.matrix(mt, mf)
  cov <- mm[, colnames(mm) != "(Intercept)", drop = FALSE]
  check_covariate_values(cov)
  list(n = length(y), y = y, offset = offset, cov = cov, cov_names = colnames(cov), terms = mt,
       xlevels = stats::.getXlevels(mt, mf), contrasts = attr(mm, "contrasts"))
}

# The parents and the sex of every row. Strains are the union of mothers and fathers (factor
# levels in order, numbers sorted and matched as numbers (`codes`), other values sorted as
# text); `j` and `k` are strain numbers.
# Sex has two levels, the first coded 0 and the second 1 (z = code - 0.5); NA means unknown,
# started at the more probable code, the prior probability of the second level `sex_prob`
# defaulting to its share among the known.
setup_coding <- function(data, mother = "mother", father = "father", sex = NULL,
                         sex_prob = NULL) {
  mo <- data_column(data, mother, "mother")
  fa <- data_column(data, father, "father")
  if (anyNA(mo) || anyNA(fa))
    stop("`mother` and `father` columns must not hold missing values", call. = FALSE)
  parents <- strain_coding(mo, fa)
  strains <- parents$strains
  J <- length(strains)
  if (J < 2) stop("a diallel needs at least 2 strains among mothers and fathers", call. = FALSE)
  n <- nrow(data)
  has_sex <- !is.null(sex)
  z <- numeric(n)
  sex_levels <- NULL
  code <- NULL
  unknown <- integer(0)
  if (has_sex) {
    sx <- data_column(data, sex, "sex")
    sex_levels <- if (is.factor(sx)) levels(droplevels(sx)) else
      if (is.logical(sx)) c("FALSE", "TRUE")[c(FALSE, TRUE) %in% sx] else
      as.character(sort(unique(sx[!is.na(sx)])))
    if (length(sex_levels) != 2)
      stop(sprintf("the `sex` column must hold exactly 2 distinct values, not %d",
                   length(sex_levels)), call. = FALSE)
    code <- match(as.character(sx), sex_levels) - 1L
    unknown <- which(is.na(code))
    if (length(unknown) == n) stop("the `sex` column holds no known sex", call. = FALSE)
    if (is.null(sex_prob)) sex_prob <- mean(code, na.rm = TRUE)
    code[unknown] <- as.integer(sex_prob >= 0.5)
    z <- code - 0.5
  } else sex_prob <- NULL
  list(strains = strains, J = J, j = parents$j, k = parents$k, codes = parents$codes,
       has_sex = has_sex, sex_levels = sex_levels,
       code = code, z = z, unknown = unknown, sex_prob = sex_prob)
}

# The classes asked for by `effects` and `sex_effects`, and those the crosses present (the
# distinct mother-father pairs of `coding`) can inform: a class they cannot inform is dropped
# with a message; maternal effects need every strain of the crosses as mother and as father.
setup_classes <- function(effects = "full", sex_effects = FALSE, coding, env = NULL) {
  classes <- resolve_effects(effects)
  sex_classes <- resolve_sex_effects(sex_effects, classes)
  if (length(sex_classes) && !coding$has_sex)
    stop("`sex_effects` needs a `sex` column", call. = FALSE)
  j <- coding$j; k <- coding$k
  kept <- informed_classes(classes, unique(cbind(j, k)), coding$J)
  dropped <- setdiff(classes, kept)
  if (length(dropped))
    message(sprintf("Dropping effect class%s %s: the crosses present cannot inform %s.",
                    if (length(dropped) > 1) "es" else "",
                    paste0('"', dropped, '"', collapse = ", "),
                    if (length(dropped) > 1) "them" else "it"))
  if ("maternal" %in% kept) {
    as_mother <- unique(j[j != k]); as_father <- unique(k[j != k])
    one_role <- setdiff(union(as_mother, as_father), intersect(as_mother, as_father))
    if (length(one_role)) {
      s <- one_role[1]
      stop(sprintf(paste0("strain \"%s\" appears only as %s among the crosses, so its additive ",
                          "and maternal effects cannot be told apart; drop \"maternal\" from ",
                          "`effects` or add crosses with it as %s"),
                   coding$strains[s], if (s %in% as_mother) "mother" else "father",
                   if (s %in% as_mother) "father" else "mother"), call. = FALSE)
    }
  }
  env_classes <- character(0)
  if (!is.null(env)) {
    env_classes <- informed_environment_classes(kept, j, k, env$code, coding$J, env)
    env_dropped <- setdiff(kept, env_classes)
    if (length(env_dropped))
      message(sprintf("Dropping effect class%s %s: the crosses present cannot inform %s.",
                      if (length(env_dropped) > 1) "es" else "",
                      paste0('"', env_dropped, ":", env$name, '"', collapse = ", "),
                      if (length(env_dropped) > 1) "them" else "it"))
  }
  list(asked = classes, kept = kept, dropped = dropped,
       sex_classes = intersect(sex_classes, kept), env_classes = env_classes)
}

# The layout of the coefficients (fixed ones, then one group per kept class, per class by
# environment and per random term) and the design matrix of every row (column-compressed, see
# design_sparse()), with the covariates
# centred; `vars` holds the weights of the environment and the random terms of every row.
# Covariates that the intercept and the fixed terms already span (on the rows of known sex) are
# dropped with a message.
setup_design <- function(frame, coding, classes, terms = list()) {
  env <- terms$env
  env_spec <- if (!is.null(env)) env[c("name", "vars", "levels")]
  vars <- list()
  if (!is.null(env)) vars[[factor_key(env$name)]] <- factor_weights(env$code, length(env$levels))
  for (label in names(terms$random))
    vars[[factor_key(label)]] <- factor_weights(terms$random[[label]]$code,
                                                length(terms$random[[label]]$levels))
  # the fixed columns alone (intercept, sex, the environment, the classes' fixed companions)
  layout <- diallel_layout(coding$strains, classes$kept, classes$sex_classes, coding$has_sex,
                           character(0), env_spec, classes$env_classes, terms$random)
  layout$groups <- character(0)
  layout$coef_names <- layout$fixed
  layout$group_of <- rep(NA_character_, length(layout$fixed))
  known <- setdiff(seq_len(frame$n), coding$unknown)
  base <- design_rows(layout, coding$j[known], coding$k[known], coding$z[known], NULL,
                      weight_rows(vars, known))
  aliased <- aliased_covariates(base, frame$cov[known, , drop = FALSE])
  report_aliased(aliased)
  cov <- frame$cov[, !colnames(frame$cov) %in% aliased, drop = FALSE]
  cov_names <- as.character(colnames(cov))
  check_covariate_scale(cov)
  layout <- diallel_layout(coding$strains, classes$kept, classes$sex_classes, coding$has_sex,
                           cov_names, env_spec, classes$env_classes, terms$random)
  layout$strain_codes <- coding$codes
  check_effect_names(layout, "the strain labels of `mother` and `father`")
  # Columns are addressed by name: a covariate named like a term of the model would take its
  # place in the design.
  clash <- intersect(cov_names, layout$coef_names[duplicated(layout$coef_names)])
  if (length(clash))
    stop(sprintf(paste0("covariate%s %s of `formula` share%s a name with a term of the ",
                        "diallel model; rename %s"),
                 if (length(clash) > 1) "s" else "", paste0('"', clash, '"', collapse = ", "),
                 if (length(clash) > 1) "" else "s", if (length(clash) > 1) "them" else "it"),
         call. = FALSE)
  cov_means <- if (length(cov_names)) colMeans(cov) else numeric(0)
  cov_c <- sweep(cov, 2, cov_means)
  X <- design_sparse(layout, coding$j, coding$k, coding$z, cov_c, vars)
  list(layout = layout, X = X, p = ncol(X), cov = cov, aliased = aliased, cov_c = cov_c,
       cov_means = cov_means, vars = vars,
       cov_sd = if (length(cov_names)) apply(cov, 2, stats::sd) else numeric(0))
}

# The responses: which are missing and which censored (`censor`: a logical column or vector with
# `censor_limits` the one censoring interval, or limits per response; see censor_intervals()),
# and their standardisation by the centre and scale of the observed, uncensored ones (`ys`:
# missing at 0, censored inside their interval). The redrawn responses share one interval
# (`lower`, `upper`: NULL for an open side), the dense entry's form, or with `bounds_each` have
# one each (open on both sides for a missing one). `method` and the rows of `unknown` sex: the
# posterior mode takes neither censored responses nor unknown sex. With an `offset`, the
# response less the offset is standardised.
setup_response <- function(y, data, censor = NULL, censor_limits = NULL, method = "mcmc",
                           unknown = integer(0), offset = NULL) {
  cens <- censor_intervals(censor, censor_limits, data, y)
  censored <- cens$censored
  lower <- upper <- NULL
  missing_y <- is.na(y) & !censored
  if (method == "mode" && (any(censored) || length(unknown)))
    stop("method = \"mode\" needs every sex known and no censored response", call. = FALSE)
  if (any(censored)) {
    if (cens$logical) check_censored_values(y, censored, censor_limits)
    if (!is.null(offset))
      stop(paste0("an `offset()` term cannot be combined with censored responses: their ",
                  "limits hold the response with its offset"), call. = FALSE)
  }
  ok <- !missing_y & !censored
  if (sum(ok) < 2) stop("the response needs at least 2 observed values", call. = FALSE)
  if (!is.null(offset)) y <- y - offset
  centre <- mean(y[ok])
  scale <- response_scale(y[ok], stats::sd(y[ok]))
  if (!(scale > 0))
    stop("the observed responses are all equal: the response must vary to be fitted",
         call. = FALSE)
  if (any(censored) && cens$logical) check_censor_reach(censor_limits, centre, scale)
  if (any(censored) && !cens$logical)
    check_censor_reach(c(cens$lower[censored], cens$upper[censored]), centre, scale, "censor")
  ys <- (y - centre) / scale
  ys[missing_y] <- 0
  bounds_each <- any(censored) &&
    (any(missing_y) || length(unique(cens$lower[censored])) > 1 ||
       length(unique(cens$upper[censored])) > 1)
  lo <- (cens$lower - centre) / scale
  hi <- (cens$upper - centre) / scale
  if (any(censored) && cens$logical) {
    # recorded values of a logical `censor` are not read: start inside the interval
    lim <- c(lo[censored][1], hi[censored][1])
    ys[censored] <- if (all(is.finite(lim))) mean(lim) else
      if (is.finite(lim[1])) lim[1] + 0.5 else lim[2] - 0.5
  }
  redraw <- which(missing_y | censored)
  if (bounds_each) {
    lower <- ifelse(censored[redraw], lo[redraw], -Inf)
    upper <- ifelse(censored[redraw], hi[redraw], Inf)
  } else if (any(censored)) {
    if (is.finite(lo[censored][1])) lower <- lo[censored][1]
    if (is.finite(hi[censored][1])) upper <- hi[censored][1]
  }
  list(ys = ys, centre = centre, scale = scale, missing = which(missing_y),
       censored = which(censored), redraw = redraw, lower = lower, upper = upper,
       bounds_each = bounds_each, limits = cens$limits, censor_lower = cens$lower[censored],
       censor_upper = cens$upper[censored])
}

# Arguments of the sampler that stay fixed for the whole fit, under the sampler's names (the
# dense entry's; the structured one takes some of them under names of its own).
sampler_fixed_inputs <- c(
  "snumj", "sDpBeta", "sTauFixed", "dftau", "mtau", "smSigma", "sdfSigma", "jCross", "kCross",
  "jCrossO", "kCrossO", "MissingYIndices", "LowCensorBound", "UpCensorBound",
  "ListUnknownGender", "GXX", "sGenderPrior")

# The sampler's inputs: the rows it fits (the posterior mode leaves missing responses out), the
# coefficient groups (the first L coefficients with fixed prior variances, then one group per
# class), the priors on the sampler's scale, the rows it redraws and the sex directions of the
# rows of unknown sex.
setup_sampler <- function(design, response, coding, priors = diallel_priors(),
                          noise = "gaussian", df = NULL, method = "mcmc")
  c(setup_model_inputs(design = design, coding = coding, priors = priors, noise = noise,
                       df = df),
    setup_response_inputs(X = design$X, response = response, method = method))

# The sampler's inputs that do not read the response.
setup_model_inputs <- function(design, coding, priors = diallel_priors(), noise = "gaussian",
                               df = NULL) {
  layout <- design$layout
  p <- design$p
  J <- coding$J
  unknown <- coding$unknown
  L <- length(layout$fixed)
  groups <- layout$groups
  ntau <- length(groups)
  DpBeta <- matrix(0L, p, L + ntau)
  DpBeta[cbind(seq_len(L), seq_len(L))] <- 1L
  for (g in seq_len(ntau)) DpBeta[layout$group_of == groups[g], L + g] <- 1L
  cov_sd <- design$cov_sd
  cov_sd[!is.finite(cov_sd) | cov_sd <= 0] <- 1
  tau_fixed <- rep(priors$fixed_sd^2, L)
  tau_fixed[match(layout$cov_names, layout$fixed)] <- (priors$fixed_sd / cov_sd)^2
  check_prior_names(priors, groups)
  gp <- group_prior_arguments(priors, groups)
  GXX <- NULL
  if (length(unknown)) {
    # column-compressed: the dense draw's chains take it as a matrix (new_chain())
    GXX <- sex_half_difference(layout, coding$j[unknown], coding$k[unknown],
                               design$cov_c[unknown, , drop = FALSE],
                               weight_rows(design$vars, unknown), sparse = TRUE)
  }
  pairs_all <- which(upper.tri(matrix(0, J, J), diag = TRUE), arr.ind = TRUE)
  pairs_off <- which(upper.tri(matrix(0, J, J)), arr.ind = TRUE)
  list(
    J = J, L = L, ntau = ntau,
    df = if (noise == "student") check_df(df) else if (is.null(df)) NULL else
      stop("`df` is used only with noise = \"student\"", call. = FALSE),
    snumj = as.integer(J), sDpBeta = DpBeta, sTauFixed = as.numeric(tau_fixed),
    dftau = as.numeric(gp$dftau), mtau = as.numeric(gp$mtau),
    smSigma = priors$sigma_df * priors$sigma_scale^2, sdfSigma = as.numeric(priors$sigma_df),
    jCross = as.integer(pairs_all[, 1]), kCross = as.integer(pairs_all[, 2]),
    jCrossO = as.integer(pairs_off[, 1]), kCrossO = as.integer(pairs_off[, 2]),
    ListUnknownGender = if (length(unknown)) as.integer(unknown - 1L) else NULL,
    GXX = GXX, sGenderPrior = if (length(unknown)) as.numeric(coding$sex_prob) else NULL
  )
}

# The sampler's inputs that read the response: the rows fitted (design `X` and standardised
# response) and the responses redrawn, with their interval.
setup_response_inputs <- function(X, response, method = "mcmc") {
  redraw <- response$redraw
  keep_rows <- if (method == "mode" && length(redraw)) which(!seq_along(response$ys) %in%
                                                                 response$missing) else
    seq_along(response$ys)
  # The fitted rows' design, column-compressed as the design is; the dense draw and the mode
  # densify it once (fit_design()).
  Xfit <- if (length(keep_rows) < nrow(X)) X[keep_rows, , drop = FALSE] else X
  dimnames(Xfit) <- list(NULL, NULL)
  list(Xfit = Xfit, ysfit = response$ys[keep_rows], keep_rows = keep_rows,
       MissingYIndices = if (length(redraw) && method == "mcmc") as.integer(redraw - 1L) else NULL,
       LowCensorBound = response$lower, UpCensorBound = response$upper)
}

check_df <- function(df) {
  if (is.null(df)) return(4)
  if (!is.numeric(df) || length(df) != 1 || !is.finite(df) || df <= 0)
    stop("`df` must be one positive number (the Student-t degrees of freedom)", call. = FALSE)
  # Below 0.001 degrees of freedom an observation the fit follows closely gets a weight so
  # many orders of magnitude above the others' that X'WX can no longer be factorised.
  if (df < 0.001 || df > 1e100)
    stop("`df` must lie between 0.001 and 1e+100 (the Student-t degrees of freedom)",
         call. = FALSE)
  as.numeric(df)
}
