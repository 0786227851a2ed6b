# The chains of a fit: the samplers' calls, each chain's state and the one failure channel.
#
# diallel() runs every chain as a future (future.apply); a chain calls the sampler in segments,
# so that it can report its progress between them. A chain's state is one environment made by
# new_chain(): every object the sampler reads or writes is bound there under the sampler's
# argument name, with the chain buffers of a segment and the draws kept so far. A segment is the
# sampler's call evaluated in that environment: the sampler overwrites the objects bound there
# in place and the chain reads its rows back from the same bindings, so no result depends on
# whether R shares the memory of two objects.

# ---------------------------------------------------------------------------------------------
# The samplers' argument lists, written once; their calls are built from them.

# RunDiallelAlgorithmNoNet: the dense sampler's 57 arguments, in the order of its call.
dense_sampler_arguments <- c(
  "snumj", "sX", "sY", "sXtX", "sXtY", "sSumYSq", "sBeta", "stau", "sSigma", "sLikelihood",
  "sCodaChain", "sChainLikelihood", "sQ", "sInvQ", "sInvSqQ", "sDpBeta", "sTauFixed", "dftau",
  "mtau", "smSigma", "sdfSigma", "MyWantDiag", "sCrossModel", "sBetaHybridLevel", "stauCrosses",
  "sAsymNotASym", "jCross", "kCross", "jCrossO", "kCrossO", "VecOWeights", "sfW", "dfTNoise",
  "sSpare1", "sSpare2", "sSpare3", "sVerbose", "sVecOWeightsSum", "sVecOWeightsChain",
  "sFixNonFinite", "sStartIter", "sPrintIter", "ListUnknownGender", "GXX", "ImputedGender",
  "sGenderPrior", "ImputedGenderChain", "Wanted", "Extractor", "sState", "NamesSpace",
  "OldBeta", "sTolerance", "MissingYIndices", "LowCensorBound", "UpCensorBound",
  "ImputedYChain")

# RunDiallelSparse: the structured sampler's 24 arguments, in the order of its call.
sparse_sampler_arguments <- c(
  "sX", "sY", "sGroup", "sPriorVar", "dftau", "mtau", "smSigma", "sdfSigma", "sBeta", "stau",
  "sSigma", "sLikelihood", "sCodaChain", "sChainLikelihood", "sStartIter", "sMissing", "sLower",
  "sUpper", "sImputedChain", "sWeights", "sDf", "sWeightSum", "sScaleMove", "sSexReplay")

# Where a chain holds the structured sampler's arguments whose values the dense sampler takes
# under other names (a chain binds every shared value under the dense sampler's name).
sparse_argument_sources <- c(
  sX = "sXcolumns", sMissing = "MissingYIndices", sLower = "LowCensorBound",
  sUpper = "UpCensorBound", sImputedChain = "ImputedYChain", sWeights = "VecOWeights",
  sDf = "dfTNoise", sWeightSum = "sVecOWeightsSum")

# The run settings diallel() gives the dense sampler: no cross model, no cross variances, no
# console output, no weight chain, no repair of non-finite values, chain rows written directly.
dense_run_settings <- list(
  sCrossModel = 0L, sBetaHybridLevel = 0L, stauCrosses = NULL, sAsymNotASym = 0L,
  sSpare1 = NULL, sSpare2 = NULL, sSpare3 = NULL, sVerbose = 0L, sVecOWeightsChain = NULL,
  sFixNonFinite = 0L, sPrintIter = NULL, Wanted = NULL, Extractor = NULL, sState = NULL,
  NamesSpace = NULL)

# The call of the registered routine `routine` on the variables named by `arguments`, or by
# `sources` for the arguments it names.
sampler_call <- function(routine, arguments, sources = character(0)) {
  variables <- arguments
  variables[match(names(sources), arguments)] <- sources
  as.call(c(list(as.name(".Call"), as.name(routine)), lapply(variables, as.name)))
}

dense_sampler_call <- sampler_call("C_RunDiallelAlgorithmNoNet", dense_sampler_arguments)
# The project's dense entry: the same sampler with the scale move after each iteration, its 57
# arguments handed over as one list.
dense_moved_call <- as.call(list(
  as.name(".Call"), as.name("C_RunDiallelDense"),
  as.call(c(list(as.name("list")), lapply(dense_sampler_arguments, as.name))),
  as.name("sScaleMove")))
sparse_sampler_call <- sampler_call("C_RunDiallelSparse", sparse_sampler_arguments,
                                    sparse_argument_sources)
# The sex replay's objects handed over as one list, under the dense sampler's names where it
# has them (the sexes' directions as their nonzero values, `sSexDirections`); the positions are
# NULL when every sex is known, which turns the stage off.
sparse_sex_objects <- c("ListUnknownGender", "sSexDirections", "ImputedGender", "sGenderPrior",
                        "ImputedGenderChain")
sparse_sampler_call[[length(sparse_sampler_call)]] <-
  as.call(c(list(as.name("list")), lapply(sparse_sex_objects, as.name)))
# What a chain calls: the same run with its set-up (the design's analysis and split, the work)
# kept from one segment to the next in the chain's state `sChainState` (made by new_chain() in
# the process that runs the chain), its 24 arguments handed over as one list.
sparse_chain_call <- as.call(list(
  as.name(".Call"), as.name("C_RunDiallelSparseChain"),
  as.call(c(list(as.name("list")), as.list(sparse_sampler_call)[-(1:2)])),
  as.name("sChainState")))

# Runs the dense sampler on `args`, its arguments by name (those left out are NULL), evaluated
# in an environment of their own, which it returns: the objects bound there hold what the
# sampler wrote into them (the chain buffers, the last state), and `result` its result. The
# sampler writes into the objects of `args` in place: they must be the caller's own.
run_dense_sampler <- function(args) {
  unknown <- setdiff(names(args), dense_sampler_arguments)
  if (length(args) && (is.null(names(args)) || length(unknown)))
    stop(sprintf("`args` must name arguments of the sampler, not %s",
                 paste0('"', unknown, '"', collapse = ", ")), call. = FALSE)
  run <- new.env(parent = environment(run_dense_sampler))
  for (a in dense_sampler_arguments) assign(a, args[[a]], envir = run)
  run$result <- eval(dense_sampler_call, run)
  run
}

# ---------------------------------------------------------------------------------------------
# Set-up shared by the chains.

# What every chain is handed: the setup without the designs it does not read (the full design;
# under the structured draw also the dense one, which it reads as its nonzero values) and, for
# the dense draw, the start point the chains share, computed once.
chain_setup <- function(setup) {
  setup$X <- NULL
  if (isTRUE(setup$sparse)) setup$Xfit <- NULL else {
    setup$Xfit <- fit_design(setup)
    setup$start <- start_point(setup)
  }
  setup
}

# The fitted rows' design as a dense matrix, as the dense draw and the mode read it (the set-up
# holds it column-compressed; densified, it holds the same values).
fit_design <- function(setup) {
  X <- setup$Xfit
  if (is.matrix(X)) X else as.matrix(X)
}

# The dense draw's start: X'X, X'Y, the coefficients at the posterior mean given unit group
# variances and the residual variance around them.
start_point <- function(setup) {
  X <- fit_design(setup)
  y <- setup$ysfit
  p <- ncol(X)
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
  list(XtX = XtX, XtY = XtY, beta = beta, sigma2 = start_noise(y - drop(X %*% beta)))
}

# The start of the noise variance: the variance of the residuals around the start, at least 0.01.
start_noise <- function(resid) max(sum(resid^2) / max(length(resid) - 1, 1), 0.01)

# The structured draw: the group of every coefficient (0 for the fixed ones), the prior
# variances of the fixed ones and the design's nonzero values, which the sampler reads at every
# call in place of the whole matrix, and so the sexes' directions of the rows of unknown sex
# (`split`: these made already for the same design and rows).
sparse_setup <- function(setup, split = NULL) {
  if (is.null(split)) split <- structured_split(setup)
  setup[names(split)] <- split
  setup$sparse <- TRUE
  setup
}

structured_split <- function(setup) {
  group <- match(setup$layout$group_of, setup$layout$groups)
  group[is.na(group)] <- 0L
  list(sGroup = as.integer(group), sPriorVar = c(setup$sTauFixed, rep(1, setup$p - setup$L)),
       sXcolumns = design_columns(setup$Xfit),
       sSexDirections = if (!is.null(setup$GXX)) design_columns(setup$GXX),  # dgCMatrix
       GXX = NULL)
}

# The nonzero values of a design matrix column by column, as the structured sampler takes them:
# 0-based rows, the column starts into them, the values and the dimensions.
design_columns <- function(X) {
  if (inherits(X, "dgCMatrix")) {
    # Column-compressed already (and holding no zero): its slots are those lists.
    return(list(rows = X@i, start = X@p, values = X@x, dim = X@Dim))
  }
  rows <- lapply(seq_len(ncol(X)), function(c) which(X[, c] != 0))
  values <- lapply(seq_len(ncol(X)), function(c) X[rows[[c]], c])
  list(rows = as.integer(unlist(rows, use.names = FALSE)) - 1L,
       start = c(0L, cumsum(lengths(rows))),
       values = as.double(unlist(values, use.names = FALSE)), dim = dim(X))
}

# ---------------------------------------------------------------------------------------------
# One chain's state.

# A copy of `x` in memory of its own (same type and attributes). The sampler writes into its
# arguments in place: every object a chain hands it to write into is made here or freshly
# allocated in new_chain(), never shared with the set-up, another chain or the caller.
owned <- function(x) {
  if (is.null(x)) return(NULL)
  out <- vector(typeof(x), length(x))
  out[] <- x
  attributes(out) <- attributes(x)
  out
}

# The state of one chain: the sampler's fixed inputs, its state objects, the chain buffers of
# `rows` rows that a segment fills, and the draws kept so far (`kept_rows` of them at the end).
# The dense draw starts from the shared start point, jittered by R's generator when `jitter`;
# the structured draw needs no factorisation of the whole precision: its coefficients start
# near zero and its noise variance near the variance of the standardised response, and the
# chain's first iterations (within the warmup) move them to the posterior.
new_chain <- function(setup, rows, kept_rows = 0L, jitter = TRUE) {
  ch <- new.env(parent = environment(new_chain))
  sparse <- isTRUE(setup$sparse)
  # Every variable a call reads is bound, if only to NULL (an absent optional argument).
  for (a in if (sparse) c(sparse_sampler_arguments, sparse_argument_sources, sparse_sex_objects)
         else dense_sampler_arguments)
    assign(a, NULL, envir = ch)
  list2env(setup[sampler_fixed_inputs], envir = ch)
  ch$dfTNoise <- if (setup$noise == "student") setup$df else NULL
  # The scale move of the variance classes after each iteration, when the fit asks for it.
  ch$sScaleMove <- if (isTRUE(setup$scale_move)) 1L else NULL
  ch$sparse <- sparse
  y <- setup$ysfit
  n <- length(y); p <- setup$p
  if (sparse) {
    list2env(setup[c("sXcolumns", "sGroup", "sPriorVar", "sSexDirections")], envir = ch)
    ch$sChainState <- .Call(C_SparseChainState)
    ch$sY <- owned(y)
    ch$sBeta <- stats::rnorm(p, 0, 0.1)
    ch$stau <- rep(1, setup$ntau)
    ch$sSigma <- exp(stats::rnorm(1, 0, 0.2))
    if (length(setup$unknown))
      ch$ImputedGender <- owned(as.numeric(setup$code[setup$unknown]))
  } else {
    list2env(dense_run_settings, envir = ch)
    # the sexes' directions as the dense entry takes them
    if (!is.null(setup$GXX)) ch$GXX <- as.matrix(setup$GXX)
    start <- if (is.null(setup$start)) start_point(setup) else setup$start
    beta <- start$beta
    sigma2 <- start$sigma2
    if (jitter) {
      beta <- beta + stats::rnorm(p, 0, 0.1)
      sigma2 <- sigma2 * exp(stats::rnorm(1, 0, 0.2))
    }
    ch$sX <- owned(fit_design(setup))
    ch$sY <- owned(y)
    ch$sXtX <- owned(start$XtX)
    ch$sXtY <- owned(start$XtY)
    ch$sSumYSq <- sum(y^2)
    ch$sBeta <- owned(beta)
    ch$stau <- rep(1, setup$ntau)
    ch$sSigma <- owned(sigma2)
    ch$sQ <- owned(start$XtX)
    ch$sInvQ <- matrix(0, p, p)
    ch$sInvSqQ <- matrix(0, p, p)
    ch$MyWantDiag <- numeric(p)
    ch$sfW <- numeric(max(n, p))
    if (length(setup$unknown))
      ch$ImputedGender <- owned(as.numeric(setup$code[setup$unknown]))
  }
  ch$sLikelihood <- numeric(1)
  if (setup$noise == "student") ch$VecOWeights <- rep(1, n)
  # The chain buffers of one segment.
  ncol_draws <- p + setup$ntau + 1
  u <- length(setup$unknown)
  nm <- length(setup$MissingYIndices)
  ch$sCodaChain <- matrix(0, rows, ncol_draws)
  ch$sChainLikelihood <- numeric(rows)
  if (u) ch$ImputedGenderChain <- matrix(0, rows, u)
  if (nm) ch$ImputedYChain <- matrix(0, rows, nm)
  # What the chain keeps: draws, log-likelihoods and redrawn responses of the kept iterations,
  # the sums of the imputed sex codes, and the counts of iterations run and sampled.
  ch$draws <- matrix(NA_real_, kept_rows, ncol_draws)
  ch$loglik <- rep(NA_real_, kept_rows)
  ch$ymiss <- if (nm) matrix(NA_real_, kept_rows, nm)
  ch$sex_sum <- if (u) numeric(u)
  ch$kept <- 0L
  ch$done <- 0L
  ch$sampled <- 0L
  ch
}

# Runs `expr` with the console output sent to a text buffer, then prints that text as it would
# have been printed; returns the value and the text (one element a line).
with_console <- function(expr) {
  console <- character(0)
  con <- textConnection("console", "w", local = TRUE)
  sink(con)
  open <- TRUE
  release <- function() {
    if (!open) return(invisible())
    open <<- FALSE
    sink()
    close(con)
    if (length(console)) cat(paste0(console, "\n"), sep = "")
  }
  on.exit(release())
  value <- expr
  release()
  list(value = value, console = console)
}

# The dense sampler's stages as named by the line the iteration loop prints when one fails.
dense_failure_stages <- c(
  "at start of loop we have sXtX[4] is nan" = "SampleTau",
  "Error after run SampleTau!" = "SampleTau",
  "Hey we have FillMyWantDiag Error!" = "FillMyWantDiag",
  "after FillMyWantdiag we have sXtX[4] is nan" = "FillMyWantDiag",
  "before FillSQ we have a -1.0 SigmaSq" = "FillsQ",
  "Hey, FillSQ ended with an Error!" = "FillsQ",
  "after FillSQ we have sXtX[4] is nan" = "FillsQ",
  "Error found after DrawBayesRegression!" = "DrawABayesRegression",
  "nan-Check for sBeta, after DrawABayesRegression" = "DrawABayesRegression",
  "We discovered an Error after UpdateSigma" = "UpdateSigma",
  "nan flaw discovered after UpdateTNoise" = "UpdateTNoise",
  "Error after ReplayG, we got a negative return!" = "ReplayGender",
  "Error: ImputeMissingY gave us an error!" = "ImputeMissingY",
  "ScaleMove: " = "ScaleMove")

# The stage named by the last failure line of a console text, NA when it holds none.
failed_stage <- function(console) {
  text <- paste(console, collapse = "\n")
  at <- vapply(names(dense_failure_stages), function(s) {
    hits <- gregexpr(s, text, fixed = TRUE)[[1]]
    max(hits)
  }, numeric(1))
  if (all(at < 0)) NA_character_ else unname(dense_failure_stages[which.max(at)])
}

# One segment: the sampler from chain buffer row `start` (0-based) to the buffers' last row.
# The rows it does not reach keep the NA put into the likelihood chain here. Returns how the
# segment ended (segment_outcome()) with the console text.
run_segment <- function(ch, start) {
  ch$sStartIter <- as.integer(start)
  ch$sChainLikelihood[] <- NA_real_
  if (ch$sparse) {
    # The structured sampler prints only the line of a failure, which its result also holds:
    # the console is not diverted (a diversion costs about as much as a short segment's set-up).
    run <- list(value = eval(sparse_chain_call, ch))
    run$console <- run$value$console
  } else {
    call <- if (!is.null(ch$sScaleMove) && is.null(ch$OldBeta)) dense_moved_call else
      dense_sampler_call
    run <- with_console(eval(call, ch))
  }
  c(segment_outcome(run$value, ch$sSigma, ch$sChainLikelihood, start, run$console),
    list(console = run$console))
}

# How a segment from buffer row `start` ended, from the sampler's result `value`, the noise
# variance `sigma` and the likelihood chain `lik` after the call: `failed`, the failing `stage`
# (NA when not known) and its 0-based buffer `row`. The dense sampler returns sBeta (every row
# filled), sTolerance (the fixed point settled) or sSigma with -1 in its first element (a stage
# failed, after printing a line that names it); the structured sampler returns list(status,
# stage, iteration) (status -1L after a failure in row `iteration`). Either leaves the rows
# before a failure filled and the others as they were (NA).
segment_outcome <- function(value, sigma, lik, start, console = character(0)) {
  if (is.list(value) && !is.null(value$status)) {
    failed <- !identical(as.integer(value$status), 0L)
    stage <- if (failed && is.character(value$stage) && length(value$stage) == 1 &&
                 nzchar(value$stage)) value$stage else NA_character_
    row <- if (failed) as.integer(value$iteration) else NA_integer_
  } else {
    failed <- isTRUE(sigma[1] == -1)
    stage <- if (failed) failed_stage(console) else NA_character_
    row <- if (failed) as.integer(start + sum(!is.na(lik[seq_along(lik) > start]))) else
      NA_integer_
  }
  list(failed = failed, stage = stage, row = row)
}

# Keeps what buffer rows `rows` (1-based, consecutive) of a segment hold: under sampling the
# draws of every `thin`-th sampled iteration and the sums of the imputed sex codes.
keep_rows <- function(ch, rows, sampling, thin) {
  if (sampling && length(rows)) {
    t <- ch$sampled + seq_along(rows)
    sel <- rows[t %% thin == 0L]
    if (length(sel)) {
      at <- ch$kept + seq_along(sel)
      # The records are taken out of the chain while rows are written into them: R then writes
      # in place instead of copying the whole record (an assignment into an environment's
      # object from a function copies it).
      draws <- ch$draws; loglik <- ch$loglik; ymiss <- ch$ymiss
      ch$draws <- NULL; ch$loglik <- NULL; ch$ymiss <- NULL
      draws[at, ] <- ch$sCodaChain[sel, , drop = FALSE]
      loglik[at] <- ch$sChainLikelihood[sel]
      if (!is.null(ymiss)) ymiss[at, ] <- ch$ImputedYChain[sel, , drop = FALSE]
      ch$draws <- draws; ch$loglik <- loglik; ch$ymiss <- ymiss
      ch$kept <- ch$kept + length(sel)
    }
    if (!is.null(ch$sex_sum))
      ch$sex_sum <- ch$sex_sum + colSums(ch$ImputedGenderChain[rows, , drop = FALSE])
    ch$sampled <- ch$sampled + length(rows)
  }
  ch$done <- ch$done + length(rows)
}

# The condition a numerical failure of the sampler raises: it names the chain, the stage (NA
# when the sampler did not say) and the 1-based iteration of the chain (warmup included) that
# failed, and carries what the chain kept before it (`draws`, `loglik`; on the sampler's scale
# here, on the response's scale once diallel() has it).
sampler_failure <- function(chain, stage, iteration, draws, loglik, console) {
  msg <- sprintf("the sampler stopped with a numerical failure in chain %d before iteration %d",
                 chain, iteration)
  if (!is.na(stage)) msg <- sprintf("%s, in stage %s", msg, stage)
  structure(class = c("corvane_sampler_failure", "corvane_error", "error", "condition"),
            list(message = msg, call = NULL, chain = chain, stage = stage,
                 iteration = iteration, draws = draws, loglik = loglik, console = console))
}

# Ends a chain whose segment from buffer row `start` failed as `end` says, keeping the rows
# before the failure.
fail_chain <- function(ch, chain, start, end, sampling, thin) {
  keep_rows(ch, seq_len(end$row - start) + start, sampling, thin)
  kept <- seq_len(ch$kept)
  stop(sampler_failure(chain, end$stage, ch$done + 1L, ch$draws[kept, , drop = FALSE],
                       ch$loglik[kept], end$console))
}

# ---------------------------------------------------------------------------------------------
# Running the chains.

# Segment lengths: warmup and sampling are cut separately so that no segment straddles them.
segment_plan <- function(iter, warmup, size) {
  cut <- function(total) if (total <= 0) integer(0) else
    c(rep(size, total %/% size), if (total %% size) total %% size)
  w <- cut(warmup); s <- cut(iter - warmup)
  data.frame(len = c(w, s), sampling = c(rep(FALSE, length(w)), rep(TRUE, length(s))))
}

segment_size <- function(iter) as.integer(max(10, min(250, ceiling(iter / 40))))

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

# One chain of `iter` iterations, the first `warmup` discarded, every `thin`-th kept. A chain
# whose fit was abandoned (its `cancel` file exists) stops before its next segment.
run_chain <- function(chain, setup, iter, warmup, thin, progress = FALSE,
                      segment = segment_size(iter), cancel = NULL) {
  plan <- segment_plan(iter, warmup, segment)
  B <- max(plan$len)
  ch <- new_chain(setup, rows = B, kept_rows = (iter - warmup) %/% thin)
  for (s in seq_len(nrow(plan))) {
    if (!is.null(cancel) && file.exists(cancel)) return(NULL)
    start <- B - plan$len[s]
    sampling <- plan$sampling[s]
    # The weights are summed over the sampled iterations only.
    if (sampling && !is.null(ch$VecOWeights) && is.null(ch$sVecOWeightsSum))
      ch$sVecOWeightsSum <- numeric(length(setup$ysfit))
    end <- run_segment(ch, start)
    if (end$failed) fail_chain(ch, chain, start, end, sampling, thin)
    keep_rows(ch, (start + 1L):B, sampling, thin)
    if (progress) signal_progress(chain, ch$done)
  }
  list(draws = ch$draws, loglik = ch$loglik, ymiss = ch$ymiss,
       sex_prob = if (!is.null(ch$sex_sum)) ch$sex_sum / ch$sampled else NULL,
       weights = if (!is.null(ch$sVecOWeightsSum)) ch$sVecOWeightsSum / ch$sampled else NULL,
       iterations = iter)
}

# The fixed-point variant: coefficients at their conditional means and variances at their
# conditional modes, iterated until the coefficients change by less than `tolerance` (L1).
run_mode <- function(setup, iter, tolerance) {
  size <- segment_size(iter)
  ch <- new_chain(setup, rows = size, jitter = FALSE)
  ch$OldBeta <- numeric(setup$p)
  converged <- FALSE
  while (ch$done < iter && !converged) {
    start <- size - min(size, iter - ch$done)
    ch$sTolerance <- c(tolerance, 0)
    end <- run_segment(ch, start)
    if (end$failed) fail_chain(ch, 1L, start, end, sampling = FALSE, thin = 1L)
    converged <- ch$sTolerance[1] < tolerance
    ch$done <- ch$done + sum(!is.na(ch$sChainLikelihood))
  }
  list(draws = matrix(c(ch$sBeta, ch$stau, ch$sSigma[1]), 1), loglik = ch$sLikelihood[1],
       ymiss = NULL, sex_prob = NULL, weights = ch$VecOWeights,
       iterations = ch$done, converged = converged, change = ch$sTolerance[1])
}
