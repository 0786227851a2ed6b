# diallel(): from a data frame to a fitted diallel model.
#
# The model is fitted on a standardised response (centre and scale from the observed, uncensored
# responses) with centred covariates; the draws are transformed back to the original scale when
# the fit is assembled. Chains run as futures, each chain calling the sampler in segments whose
# state lives in R objects between the calls.

diallel <- function(formula, data, mother = "mother", father = "father", sex = NULL,
                    effects = "full", sex_effects = FALSE, noise = c("gaussian", "student"),
                    df = NULL, censor = NULL, censor_limits = NULL, priors = diallel_priors(),
                    chains = 4, iter = 2000, warmup = floor(iter / 2), thin = 1, seed = NULL,
                    progress = interactive(), method = c("mcmc", "mode"), tolerance = 1e-8,
                    draw = c("dense", "sparse"), scale_move = TRUE) {
  cl <- match.call()
  noise <- match.arg(noise)
  method <- match.arg(method)
  draw <- match.arg(draw)
  check_flag(progress, "progress")
  check_flag(scale_move, "scale_move")
  if (method == "mode") {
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
  setup <- diallel_setup(formula, data, mother, father, sex, effects, sex_effects, noise, df,
                         censor, censor_limits, priors, method)
  if (draw == "sparse") {
    if (method == "mode" || length(setup$unknown))
      stop(paste0("`draw = \"sparse\"` samples fits with every sex known (method = \"mcmc\"); ",
                  "use `draw = \"dense\"` for this fit"), call. = FALSE)
    setup <- sparse_setup(setup)
  }
  # The scale move of the variance classes after each iteration (sampling only).
  setup$scale_move <- scale_move && method == "mcmc"
  if (method == "mcmc") check_fit_size(chains, iter, warmup, thin, setup$p + setup$ntau + 1)
  if (method == "mode") {
    run <- run_mode(setup, iter, tolerance)
    return(assemble_fit(cl, setup, list(run), method, iter = run$iterations, warmup = 0,
                        thin = 1, seed = seed))
  }
  if (!is.null(seed)) {
    # A fit with its own seed leaves the caller's random-number stream where it was.
    had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
    old_seed <- if (had_seed) get(".Random.seed", envir = globalenv(), inherits = FALSE)
    old_kind <- RNGkind()
    on.exit({
      do.call(RNGkind, as.list(old_kind))
      if (had_seed) assign(".Random.seed", old_seed, envir = globalenv())
      else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
        rm(".Random.seed", envir = globalenv())
    }, add = TRUE)
  }
  # The chains report their progress as immediate conditions, which the future framework
  # relays to this process while the chains run (output printed inside a future would only
  # be shown once it is resolved); one bar here follows all chains, under the sequential and
  # multisession plans as they run, under other plans as far as the plan relays them.
  bar <- progress_follower(chains, iter, progress)
  runs <- withCallingHandlers(
    future.apply::future_lapply(
      seq_len(chains), run_chain, setup = chain_setup(setup), iter = iter, warmup = warmup,
      thin = thin,
      progress = progress, future.seed = if (is.null(seed)) TRUE else as.integer(seed),
      future.packages = "Corvane"),
    diallel_progress = bar$report)
  bar$finish()
  assemble_fit(cl, setup, runs, method, iter = iter, warmup = warmup, thin = thin, seed = seed)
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
#   setup_frame()     the model frame: the response and the covariates of `formula`
#   setup_coding()    the strains (mothers and fathers) and the sex codes
#   setup_classes()   the effect classes asked for, and those the crosses present can inform
#   setup_design()    the layout of the coefficients and the design matrix
#   setup_response()  missing and censored responses and the standardisation
#   setup_sampler()   the groups, the priors and the other arguments the sampler keeps fixed

# Everything the chains share: design, groups, priors, sufficient statistics at the start and
# the bookkeeping needed to report on the original scale.
diallel_setup <- function(formula, data, mother = "mother", father = "father", sex = NULL,
                          effects = "full", sex_effects = FALSE, noise = "gaussian", df = NULL,
                          censor = NULL, censor_limits = NULL, priors = diallel_priors(),
                          method = "mcmc") {
  frame <- setup_frame(formula = formula, data = data, priors = priors)
  coding <- setup_coding(data = data, mother = mother, father = father, sex = sex,
                         sex_prob = priors$sex_prob)
  classes <- setup_classes(effects = effects, sex_effects = sex_effects, coding = coding)
  design <- setup_design(frame = frame, coding = coding, classes = classes)
  response <- setup_response(y = frame$y, data = data, censor = censor,
                             censor_limits = censor_limits, method = method,
                             unknown = coding$unknown, offset = frame$offset)
  inputs <- setup_sampler(design = design, response = response, coding = coding,
                          priors = priors, noise = noise, df = df, method = method)
  # Variances the data cannot tell apart (fits without replication) are named; the fit goes on.
  confounded <- confounded_variances(design$X, setdiff(seq_len(frame$n), response$missing),
                                     design$layout$groups, design$layout$group_of,
                                     paste(coding$j, coding$k, coding$z))
  if (!is.null(confounded)) message(confounded$message)
  c(list(n = frame$n, p = design$p), inputs[c("J", "L", "ntau")],
    list(layout = design$layout, X = design$X), inputs[c("Xfit", "ysfit", "keep_rows")],
    list(y = frame$y, ys = response$ys, offset = frame$offset, confounded = confounded,
         aliased = design$aliased, j = coding$j, k = coding$k, z = coding$z,
         code = coding$code, cov = design$cov, cov_means = design$cov_means,
         centre = response$centre, scale = response$scale, terms = frame$terms,
         xlevels = frame$xlevels, contrasts = frame$contrasts,
         mother = mother, father = father, sex = sex, sex_levels = coding$sex_levels,
         missing = response$missing, censored = response$censored,
         censor_limits = censor_limits, unknown = coding$unknown,
         sex_prob = coding$sex_prob, noise = noise, df = inputs$df,
         dropped = classes$dropped, priors = priors),
    inputs[sampler_fixed_inputs])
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
setup_classes <- function(effects = "full", sex_effects = FALSE, coding) {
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
  list(asked = classes, kept = kept, dropped = dropped,
       sex_classes = intersect(sex_classes, kept))
}

# The layout of the coefficients (fixed ones, then one group per kept class) and the design
# matrix of every row, with the covariates centred. Covariates that the intercept and the
# fixed diallel terms already span (on the rows of known sex) are dropped with a message.
setup_design <- function(frame, coding, classes) {
  layout <- diallel_layout(coding$strains, classes$kept, classes$sex_classes, coding$has_sex,
                           character(0))
  known <- setdiff(seq_len(frame$n), coding$unknown)
  base <- design_rows(layout, coding$j[known], coding$k[known], coding$z[known],
                      NULL)[, layout$fixed, drop = FALSE]
  aliased <- aliased_covariates(base, frame$cov[known, , drop = FALSE])
  report_aliased(aliased)
  cov <- frame$cov[, !colnames(frame$cov) %in% aliased, drop = FALSE]
  cov_names <- as.character(colnames(cov))
  check_covariate_scale(cov)
  layout <- diallel_layout(coding$strains, classes$kept, classes$sex_classes, coding$has_sex,
                           cov_names)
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
  X <- design_rows(layout, coding$j, coding$k, coding$z, cov_c)
  list(layout = layout, X = X, p = ncol(X), cov = cov, aliased = aliased, cov_c = cov_c,
       cov_means = cov_means,
       cov_sd = if (length(cov_names)) apply(cov, 2, stats::sd) else numeric(0))
}

# The responses: which are missing and which censored (`censor`: a column name or one TRUE/FALSE
# per row, with `censor_limits` the censoring interval), and their standardisation by the
# centre and scale of the observed, uncensored ones (`ys`: missing at 0, censored inside their
# interval). `method` and the rows of `unknown` sex: the posterior mode takes neither censored
# responses nor unknown sex. With an `offset`, the response less the offset is standardised.
setup_response <- function(y, data, censor = NULL, censor_limits = NULL, method = "mcmc",
                           unknown = integer(0), offset = NULL) {
  n <- length(y)
  censored <- logical(n)
  if (!is.null(censor)) {
    if (is.character(censor) && length(censor) == 1) censor <- data_column(data, censor, "censor")
    if (!is.logical(censor) || length(censor) != n || anyNA(censor))
      stop("`censor` must be a column name or a logical vector with one TRUE/FALSE per row",
           call. = FALSE)
    censored <- censor
  }
  lower <- upper <- NULL
  if (any(censored)) {
    if (!is.numeric(censor_limits) || length(censor_limits) != 2 || anyNA(censor_limits) ||
        censor_limits[1] >= censor_limits[2] || all(is.infinite(censor_limits)))
      stop(paste0("`censor_limits` must be c(lower, upper) with lower < upper and at least ",
                  "one finite limit"), call. = FALSE)
  } else if (!is.null(censor_limits)) {
    stop("`censor_limits` needs `censor` to mark at least one response", call. = FALSE)
  }
  missing_y <- is.na(y) & !censored
  if (any(censored) && any(missing_y))
    stop(paste0("missing responses cannot be combined with censored ones: the sampler redraws ",
                "both within the one censoring interval; mark the missing ones in `censor` ",
                "only if they lie in that interval"), call. = FALSE)
  if (method == "mode" && (any(censored) || length(unknown)))
    stop("method = \"mode\" needs every sex known and no censored response", call. = FALSE)
  if (any(censored)) {
    check_censored_values(y, censored, censor_limits)
    if (!is.null(offset))
      stop(paste0("an `offset()` term cannot be combined with censored responses: their one ",
                  "interval `censor_limits` holds the response with its offset"), call. = FALSE)
  }
  ok <- !missing_y & !censored
  if (sum(ok) < 2) stop("the response needs at least 2 observed values", call. = FALSE)
  if (!is.null(offset)) y <- y - offset
  centre <- mean(y[ok])
  scale <- response_scale(y[ok], stats::sd(y[ok]))
  if (!(scale > 0))
    stop("the observed responses are all equal: the response must vary to be fitted",
         call. = FALSE)
  if (any(censored)) check_censor_reach(censor_limits, centre, scale)
  ys <- (y - centre) / scale
  ys[missing_y] <- 0
  if (any(censored)) {
    lim <- (censor_limits - centre) / scale
    ys[censored] <- if (all(is.finite(lim))) mean(lim) else
      if (is.finite(lim[1])) lim[1] + 0.5 else lim[2] - 0.5
    if (is.finite(lim[1])) lower <- lim[1]
    if (is.finite(lim[2])) upper <- lim[2]
  }
  list(ys = ys, centre = centre, scale = scale, missing = which(missing_y),
       censored = which(censored), redraw = which(missing_y | censored), lower = lower,
       upper = upper)
}

# Arguments of the sampler that stay fixed for the whole fit, under the sampler's names (the
# dense entry's; the structured one takes some of them under names of its own).
sampler_fixed_inputs <- c(
  "numj", "sDpBeta", "sTauFixed", "dftau", "mtau", "smSigma", "sdfSigma", "jCross", "kCross",
  "jCrossO", "kCrossO", "MissingYIndices", "LowCensorBound", "UpCensorBound",
  "ListUnknownGender", "GXX", "sGenderPrior")

# The sampler's inputs: the rows it fits (the posterior mode leaves missing responses out), the
# coefficient groups (the first L coefficients with fixed prior variances, then one group per
# class), the priors on the sampler's scale, the rows it redraws and the sex directions of the
# rows of unknown sex.
setup_sampler <- function(design, response, coding, priors = diallel_priors(),
                          noise = "gaussian", df = NULL, method = "mcmc") {
  layout <- design$layout
  X <- design$X
  p <- design$p
  J <- coding$J
  unknown <- coding$unknown
  redraw <- response$redraw
  keep_rows <- if (method == "mode" && length(redraw)) which(!seq_along(response$ys) %in%
                                                                 response$missing) else
    seq_along(response$ys)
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
  gp <- group_prior_arguments(priors, groups)
  GXX <- NULL
  if (length(unknown)) {
    GXX <- sex_half_difference(layout, coding$j[unknown], coding$k[unknown],
                               design$cov_c[unknown, , drop = FALSE])
    dimnames(GXX) <- NULL
  }
  Xfit <- X[keep_rows, , drop = FALSE]
  dimnames(Xfit) <- NULL
  pairs_all <- which(upper.tri(matrix(0, J, J), diag = TRUE), arr.ind = TRUE)
  pairs_off <- which(upper.tri(matrix(0, J, J)), arr.ind = TRUE)
  list(
    J = J, L = L, ntau = ntau, Xfit = Xfit, ysfit = response$ys[keep_rows],
    keep_rows = keep_rows,
    df = if (noise == "student") check_df(df) else if (is.null(df)) NULL else
      stop("`df` is used only with noise = \"student\"", call. = FALSE),
    numj = as.integer(J), sDpBeta = DpBeta, sTauFixed = as.numeric(tau_fixed),
    dftau = as.numeric(gp$dftau), mtau = as.numeric(gp$mtau),
    smSigma = priors$sigma_df * priors$sigma_scale^2, sdfSigma = as.numeric(priors$sigma_df),
    jCross = as.integer(pairs_all[, 1]), kCross = as.integer(pairs_all[, 2]),
    jCrossO = as.integer(pairs_off[, 1]), kCrossO = as.integer(pairs_off[, 2]),
    MissingYIndices = if (length(redraw) && method == "mcmc") as.integer(redraw - 1L) else NULL,
    LowCensorBound = response$lower, UpCensorBound = response$upper,
    ListUnknownGender = if (length(unknown)) as.integer(unknown - 1L) else NULL,
    GXX = GXX, sGenderPrior = if (length(unknown)) as.numeric(coding$sex_prob) else NULL
  )
}

check_df <- function(df) {
  if (is.null(df)) return(4)
  if (!is.numeric(df) || length(df) != 1 || !is.finite(df) || df <= 0)
    stop("`df` must be one positive number (the Student-t degrees of freedom)", call. = FALSE)
  as.numeric(df)
}

# What every chain is handed: the setup without the designs it does not read (the full design;
# under the structured draw also the dense one, which it reads as its nonzero values) and, for
# the dense draw, the start point the chains share, computed once.
chain_setup <- function(setup) {
  setup$X <- NULL
  if (isTRUE(setup$sparse)) setup$Xfit <- NULL else setup$start <- start_point(setup)
  setup
}

# The dense draw's start: X'X, X'Y, the coefficients at the posterior mean given unit group
# variances and the residual variance around them.
start_point <- function(setup) {
  X <- setup$Xfit
  y <- setup$ysfit
  n <- nrow(X); p <- ncol(X)
  XtX <- crossprod(X)
  XtY <- drop(crossprod(X, y))
  prior_prec <- c(1 / setup$sTauFixed, rep(1, p - setup$L))
  # solve() refuses a precision whose condition number exceeds 1/eps, as one with prior
  # precisions or covariates on very different scales has; its Cholesky factor still gives the
  # start.
  Q <- XtX + diag(prior_prec, p)
  beta <- tryCatch(drop(solve(Q, XtY)), error = function(e) {
    R <- chol(Q)
    drop(backsolve(R, forwardsolve(t(R), XtY)))
  })
  resid <- y - drop(X %*% beta)
  list(XtX = XtX, XtY = XtY, beta = beta, sigma2 = max(sum(resid^2) / max(n - 1, 1), 0.01))
}

# A fresh set of state objects for one chain. Every object the sampler writes into is
# allocated here, so that no two chains (and no caller's object) share memory.
initial_state <- function(setup, jitter = TRUE) {
  X <- setup$Xfit
  y <- setup$ysfit
  n <- nrow(X); p <- ncol(X)
  start <- if (is.null(setup$start)) start_point(setup) else setup$start
  XtX <- start$XtX
  XtY <- start$XtY
  beta <- start$beta
  sigma2 <- start$sigma2
  if (jitter) {
    beta <- beta + stats::rnorm(p, 0, 0.1)
    sigma2 <- sigma2 * exp(stats::rnorm(1, 0, 0.2))
  }
  list(
    sX = X + 0, sY = y + 0, sXtX = XtX + 0, sXtY = XtY + 0, sSumYSq = sum(y^2) + 0,
    sBeta = beta + 0, stau = rep(1, setup$ntau) + 0, sSigma = sigma2 + 0,
    sLikelihood = numeric(1), sQ = XtX + 0, sInvQ = matrix(0, p, p), sInvSqQ = matrix(0, p, p),
    MyWantDiag = numeric(p),
    VecOWeights = if (setup$noise == "student") rep(1, n) + 0 else NULL,
    sfW = numeric(max(n, p)),
    ImputedGender = if (length(setup$unknown)) as.numeric(setup$code[setup$unknown]) + 0
                    else NULL,
    OldBeta = NULL, sTolerance = NULL
  )
}

# One call of the sampler: iterations from row `start` to the last row of the buffers. With the
# scale move on, the project's dense entry runs the same sampler with the move after each
# iteration; otherwise the sampler entry itself.
call_core <- function(st, setup, buf, start) {
  args <- core_arguments(st, setup, buf, start)
  if (isTRUE(setup$scale_move) && is.null(st$OldBeta))
    .Call("RunDiallelDense", args, 1L, PACKAGE = "Corvane")
  else do.call(.Call, c(list("RunDiallelAlgorithmNoNet"), args, list(PACKAGE = "Corvane")))
}

# The sampler's 57 arguments, in its order, holding the chain's state objects (the sampler
# writes into them).
core_arguments <- function(st, setup, buf, start) {
  list(setup$numj, st$sX, st$sY, st$sXtX, st$sXtY, st$sSumYSq, st$sBeta, st$stau,
        st$sSigma, st$sLikelihood, buf$coda, buf$lik, st$sQ, st$sInvQ,
        st$sInvSqQ, setup$sDpBeta, setup$sTauFixed, setup$dftau, setup$mtau, setup$smSigma,
        setup$sdfSigma, st$MyWantDiag, 0L, 0L, NULL,
        0L, setup$jCross, setup$kCross, setup$jCrossO, setup$kCrossO, st$VecOWeights,
        st$sfW, if (setup$noise == "student") setup$df else NULL, NULL, NULL, NULL, 0L,
        buf$wsum, NULL, 0L, as.integer(start),
        NULL, setup$ListUnknownGender, setup$GXX, st$ImputedGender, setup$sGenderPrior,
        buf$sex, NULL, NULL, NULL, NULL,
        st$OldBeta, st$sTolerance, setup$MissingYIndices, setup$LowCensorBound,
        setup$UpCensorBound, buf$ymiss)
}

# The structured draw: the group of every coefficient (0 for the fixed ones), the prior
# variances of the fixed ones and the design's nonzero values, which the sampler reads at every
# call in place of the whole matrix.
sparse_setup <- function(setup) {
  group <- match(setup$layout$group_of, setup$layout$groups)
  group[is.na(group)] <- 0L
  setup$sGroup <- as.integer(group)
  setup$sPriorVar <- c(setup$sTauFixed, rep(1, setup$p - setup$L))
  setup$sXcolumns <- design_columns(setup$Xfit)
  setup$sparse <- TRUE
  setup
}

# The nonzero values of a design matrix column by column, as the structured sampler takes them:
# 0-based rows, the column starts into them, the values and the dimensions.
design_columns <- function(X) {
  rows <- lapply(seq_len(ncol(X)), function(c) which(X[, c] != 0))
  values <- lapply(seq_len(ncol(X)), function(c) X[rows[[c]], c])
  list(rows = as.integer(unlist(rows, use.names = FALSE)) - 1L,
       start = c(0L, cumsum(lengths(rows))),
       values = as.double(unlist(values, use.names = FALSE)), dim = dim(X))
}

# The state of one chain under the structured draw. The start needs no factorisation of the
# whole precision: the coefficients start near zero and the noise variance near the variance
# of the standardised response, and the chain's first iterations (within the warmup) move them
# to the posterior.
initial_state_sparse <- function(setup) {
  p <- setup$p
  list(sY = setup$ysfit + 0, sBeta = stats::rnorm(p, 0, 0.1),
       stau = rep(1, setup$ntau) + 0, sSigma = exp(stats::rnorm(1, 0, 0.2)),
       sLikelihood = numeric(1),
       VecOWeights = if (setup$noise == "student") rep(1, length(setup$ysfit)) + 0 else NULL)
}

call_sparse <- function(st, setup, buf, start) {
  .Call("RunDiallelSparse",
        setup$sXcolumns, st$sY, setup$sGroup, setup$sPriorVar, setup$dftau, setup$mtau,
        setup$smSigma, setup$sdfSigma, st$sBeta, st$stau, st$sSigma, st$sLikelihood,
        buf$coda, buf$lik, as.integer(start), setup$MissingYIndices, setup$LowCensorBound,
        setup$UpCensorBound, buf$ymiss, st$VecOWeights,
        if (setup$noise == "student") setup$df else NULL, buf$wsum,
        if (isTRUE(setup$scale_move)) 1L else NULL,
        PACKAGE = "Corvane")
}

# Segment lengths: warmup and sampling are cut separately so that no segment straddles them.
segment_plan <- function(iter, warmup, size) {
  cut <- function(total) if (total <= 0) integer(0) else
    c(rep(size, total %/% size), if (total %% size) total %% size)
  w <- cut(warmup); s <- cut(iter - warmup)
  data.frame(len = c(w, s), sampling = c(rep(FALSE, length(w)), rep(TRUE, length(s))))
}

segment_size <- function(iter) as.integer(max(10, min(250, ceiling(iter / 40))))

new_buffers <- function(setup, rows) {
  u <- length(setup$unknown)
  nm <- length(setup$MissingYIndices)
  list(coda = matrix(0, rows, setup$p + setup$ntau + 1), lik = numeric(rows),
       sex = if (u) matrix(0, rows, u) else NULL,
       ymiss = if (nm) matrix(0, rows, nm) else NULL,
       wsum = NULL)
}

sampler_failed <- function(st, chain, at) {
  if (isTRUE(st$sSigma[1] == -1))
    stop(sprintf("the sampler stopped with a numerical failure in chain %d before iteration %d",
                 chain, at), call. = FALSE)
}

# One progress bar that follows the reports of all chains (shown when `show`), living in the
# frame `envir`. A report counts only when it moves its chain forward: some versions of the
# future framework relay each immediate condition twice, and the bar must neither count a
# report twice nor be updated after it is full.
progress_follower <- function(chains, iter, show, envir = parent.frame()) {
  done <- integer(chains)
  pb <- if (show)
    cli::cli_progress_bar(sprintf("Sampling %d chain%s", chains, if (chains > 1) "s" else ""),
                          total = chains * iter, clear = TRUE, auto_terminate = FALSE,
                          .envir = envir)
  list(
    report = function(cond) {
      chain <- cond$chain
      if (!is.numeric(chain) || length(chain) != 1 || !(chain %in% seq_len(chains)) ||
          !is.numeric(cond$done) || length(cond$done) != 1 || !isTRUE(cond$done > done[chain]))
        return(invisible(FALSE))
      done[chain] <<- as.integer(min(cond$done, iter))
      if (show) cli::cli_progress_update(id = pb, set = sum(done), .envir = envir)
      invisible(TRUE)
    },
    done = function() done,
    finish = function() if (show) cli::cli_progress_done(id = pb, .envir = envir))
}

# Tell the caller of diallel() how far a chain has come.
signal_progress <- function(chain, done) {
  signalCondition(structure(class = c("diallel_progress", "immediateCondition", "condition"),
                            list(message = "", call = NULL, chain = chain, done = done)))
}

run_chain <- function(chain, setup, iter, warmup, thin, progress = FALSE,
                      segment = segment_size(iter)) {
  sparse <- isTRUE(setup$sparse)
  st <- if (sparse) initial_state_sparse(setup) else initial_state(setup)
  plan <- segment_plan(iter, warmup, segment)
  B <- max(plan$len)
  buf <- new_buffers(setup, B)
  nkeep <- (iter - warmup) %/% thin
  ncol_draws <- setup$p + setup$ntau + 1
  draws <- matrix(NA_real_, nkeep, ncol_draws)
  loglik <- rep(NA_real_, nkeep)
  ymiss <- if (!is.null(buf$ymiss)) matrix(NA_real_, nkeep, ncol(buf$ymiss)) else NULL
  sex_sum <- if (!is.null(buf$sex)) numeric(ncol(buf$sex)) else NULL
  wsum <- if (setup$noise == "student") numeric(length(setup$ysfit)) + 0 else NULL
  done <- 0L; t_post <- 0L; kept <- 0L
  for (s in seq_len(nrow(plan))) {
    len <- plan$len[s]
    start <- B - len
    buf$wsum <- if (plan$sampling[s]) wsum else NULL
    if (sparse) call_sparse(st, setup, buf, start) else call_core(st, setup, buf, start)
    sampler_failed(st, chain, done + len)
    rows <- (start + 1L):B
    if (plan$sampling[s]) {
      t <- t_post + seq_len(len)
      sel <- rows[t %% thin == 0L]
      if (length(sel)) {
        at <- kept + seq_along(sel)
        draws[at, ] <- buf$coda[sel, , drop = FALSE]
        loglik[at] <- buf$lik[sel]
        if (!is.null(ymiss)) ymiss[at, ] <- buf$ymiss[sel, , drop = FALSE]
        kept <- kept + length(sel)
      }
      if (!is.null(sex_sum)) sex_sum <- sex_sum + colSums(buf$sex[rows, , drop = FALSE])
      t_post <- t_post + len
    }
    done <- done + len
    if (progress) signal_progress(chain, done)
  }
  list(draws = draws, loglik = loglik, ymiss = ymiss,
       sex_prob = if (!is.null(sex_sum)) sex_sum / t_post else NULL,
       weights = if (!is.null(wsum)) wsum / t_post else NULL,
       iterations = iter)
}

# The fixed-point variant: coefficients at their conditional means and variances at their
# conditional modes, iterated until the coefficients change by less than `tolerance` (L1).
run_mode <- function(setup, iter, tolerance) {
  st <- initial_state(setup, jitter = FALSE)
  st$OldBeta <- numeric(setup$p) + 0
  size <- segment_size(iter)
  buf <- new_buffers(setup, size)
  done <- 0L
  converged <- FALSE
  while (done < iter && !converged) {
    len <- min(size, iter - done)
    st$sTolerance <- c(tolerance, 0) + 0
    buf$lik <- rep(NA_real_, size)
    call_core(st, setup, buf, size - len)
    sampler_failed(st, 1L, done + len)
    converged <- st$sTolerance[1] < tolerance
    done <- done + sum(!is.na(buf$lik))
  }
  if (!converged)
    warning(sprintf("the fixed-point iteration did not settle within %d iterations", iter),
            call. = FALSE)
  est <- c(st$sBeta, st$stau, st$sSigma[1])
  list(draws = matrix(est, 1), loglik = st$sLikelihood[1] + 0, ymiss = NULL, sex_prob = NULL,
       weights = if (!is.null(st$VecOWeights)) st$VecOWeights + 0 else NULL,
       iterations = done, converged = converged, change = st$sTolerance[1])
}
