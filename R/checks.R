# Checks of what a user hands diallel(), simulate_diallel() and the methods: each input that
# would otherwise give a wrong answer without a word either stops with a message naming the
# argument and the rows or columns at fault, or is taken as the user meant it, with a message.

# Rows named in a message: the first few, then how many more.
row_list <- function(rows, most = 6) {
  shown <- paste(utils::head(rows, most), collapse = ", ")
  if (length(rows) > most) shown <- sprintf("%s and %d more", shown, length(rows) - most)
  sprintf("row%s %s", if (length(rows) > 1) "s" else "", shown)
}

quoted <- function(x) paste0('"', x, '"', collapse = ", ")

# A data frame whose columns are looked up by name must name each column once: otherwise the
# first of two equally named columns would be used without a word.
check_column_names <- function(data, arg) {
  nm <- names(data)
  dup <- unique(nm[duplicated(nm) & !is.na(nm) & nzchar(nm)])
  if (length(dup))
    stop(sprintf("`%s` has more than one column named %s; name each column once", arg,
                 quoted(dup)), call. = FALSE)
}

# NaN is not a missing value: it is what arithmetic gives for an impossible value (log of a
# negative response, 0 / 0), and imputing it would hide the mistake.
check_response_values <- function(y) {
  bad <- which(is.nan(y))
  if (length(bad))
    stop(sprintf(paste0("the response of `formula` is NaN (not a number) in %s: a value the ",
                        "formula could not compute, such as the log of a negative value; ",
                        "mark a missing response with NA"), row_list(bad)), call. = FALSE)
  if (any(is.infinite(y)))
    stop("the response must not hold infinite values", call. = FALSE)
}

# Covariates (missing values are refused before) must be finite: an infinite value has no
# meaning in a linear predictor.
check_covariate_values <- function(cov) {
  bad <- which(rowSums(!is.finite(cov)) > 0)
  if (length(bad))
    stop(sprintf("covariates of `formula` must be finite numbers; not in %s", row_list(bad)),
         call. = FALSE)
}

# The offset of the formula's offset() terms (summed), or NULL when it has none.
model_offset <- function(mf) {
  off <- stats::model.offset(mf)
  if (is.null(off)) return(NULL)
  if (!is.numeric(off)) stop("the `offset()` terms of `formula` must be numeric", call. = FALSE)
  bad <- which(!is.finite(off))
  if (length(bad))
    stop(sprintf("the `offset()` terms of `formula` must be finite numbers; not in %s",
                 row_list(bad)), call. = FALSE)
  as.numeric(off)
}

# Strain labels and numbers from the mother and father columns. Numeric codes are matched as
# numbers and labelled by as.character(), with every digit needed to tell a code from the
# others where that shows fewer (0.3 and 0.1 + 0.2, or 2e16 and 2e16 + 4, are distinct
# strains). `codes` holds the numeric codes (NULL for labels).
strain_coding <- function(mo, fa) {
  codes <- NULL
  if (is.factor(mo) && is.factor(fa)) {
    strains <- union(levels(droplevels(mo)), levels(droplevels(fa)))
  } else if (is.numeric(mo) && is.numeric(fa)) {
    codes <- sort(unique(as.numeric(c(mo, fa))))
    strains <- as.character(codes)
    close <- strains %in% strains[duplicated(strains)]
    strains[close] <- sprintf("%.17g", codes[close])
  } else {
    strains <- sort(unique(c(as.character(mo), as.character(fa))), method = "radix")
  }
  j <- if (is.null(codes)) match(as.character(mo), strains) else match(as.numeric(mo), codes)
  k <- if (is.null(codes)) match(as.character(fa), strains) else match(as.numeric(fa), codes)
  list(strains = strains, codes = codes, j = j, k = k)
}

# Effects are addressed by name (coef(fit)["symmetric[A:B]"], the summary's rows): labels such
# as "A", "B:C" and "A:B" would give one name to two pairs.
check_effect_names <- function(layout, labels) {
  nm <- layout$coef_names[!is.na(layout$group_of)]
  dup <- unique(nm[duplicated(nm)])
  if (length(dup))
    stop(sprintf(paste0("%s give two effects the name %s; rename the strains so that no ",
                        "label joined to another by \":\" reads as a third pair"), labels,
                 quoted(dup)), call. = FALSE)
}

# Covariates that the intercept and the fixed terms before them already span (a constant, a
# multiple of another covariate, a copy of the sex column) cannot be estimated: their
# coefficient would come from its prior alone and, through the centring, swamp the intercept.
# They are dropped, as lm() gives them NA. `base` holds the fixed columns of the diallel model
# (intercept, sex, inbreeding), `cov` the covariate columns, on the rows that inform them.
aliased_covariates <- function(base, cov) {
  if (!ncol(cov) || !nrow(cov)) return(character(0))
  # Each column scaled to its largest value: the tolerance is then relative to the column,
  # whatever its units.
  M <- cbind(base, cov)
  size <- apply(abs(M), 2, max)
  size[!(size > 0) | !is.finite(size)] <- 1
  q <- qr(sweep(M, 2, size, "/"), tol = 1e-7)
  gone <- q$pivot[-seq_len(q$rank)]
  gone <- gone[gone > ncol(base)] - ncol(base)
  colnames(cov)[sort(gone)]
}

report_aliased <- function(gone) {
  if (length(gone))
    message(sprintf(paste0("Dropping covariate%s %s of `formula`: %s constant or a linear ",
                           "combination of the intercept and the other fixed terms (to the ",
                           "tolerance of lm(), 1e-7 relative; centre a covariate that varies ",
                           "little about a large value), so the data cannot estimate %s."),
                    if (length(gone) > 1) "s" else "", quoted(gone),
                    if (length(gone) > 1) "they are" else "it is",
                    if (length(gone) > 1) "them" else "it"))
}

# The fit works on the response standardised by its centre and scale and reports variances on
# the original scale, scale^2 times the sampler's: a scale whose square (times the range a
# sampled variance spans) is not a double cannot be fitted. `scale` is the standard deviation
# of `y` (the observed values), which overflows or underflows before the data do.
scale_limits <- c(1e-100, 1e100)

response_scale <- function(y, scale) {
  if (is.finite(scale) && scale >= scale_limits[1] && scale <= scale_limits[2]) return(scale)
  big <- max(abs(y))
  s <- if (big > 0) big * stats::sd(y / big) else 0
  if (!(s > 0)) return(scale)
  stop(sprintf(paste0("the observed responses vary on a scale (standard deviation %.3g) too %s ",
                      "for their variance to be computed in double precision; multiply the ",
                      "response by a power of ten to bring its standard deviation between ",
                      "%g and %g"), s, if (s < 1) "small" else "large", scale_limits[1],
               scale_limits[2]), call. = FALSE)
}

# The same for each covariate: its prior variance is the fixed effects' scaled by its variance.
check_covariate_scale <- function(cov) {
  if (!ncol(cov)) return(invisible())
  big <- apply(abs(cov), 2, max)
  s <- vapply(seq_len(ncol(cov)), function(c)
    if (big[c] > 0) big[c] * stats::sd(cov[, c] / big[c]) else 0, numeric(1))
  bad <- which(s > 0 & (s < scale_limits[1] | s > scale_limits[2]))
  if (length(bad))
    stop(sprintf(paste0("covariate%s %s of `formula` var%s on a scale (standard deviation ",
                        "%s) that double precision cannot fit; rescale %s to a standard ",
                        "deviation between %g and %g"),
                 if (length(bad) > 1) "s" else "", quoted(colnames(cov)[bad]),
                 if (length(bad) > 1) "y" else "ies", paste(sprintf("%.3g", s[bad]),
                                                              collapse = ", "),
                 if (length(bad) > 1) "them" else "it", scale_limits[1], scale_limits[2]),
         call. = FALSE)
}

# A finite censoring limit far beyond the observed responses is almost surely a stand-in for
# "no limit" (1e308): give Inf for that side instead.
censor_limit_reach <- 1e6

check_censor_reach <- function(censor_limits, centre, scale, arg = "censor_limits") {
  lim <- (censor_limits - centre) / scale
  far <- is.finite(censor_limits) & !(abs(lim) <= censor_limit_reach)
  if (any(far))
    stop(sprintf(paste0("`%s` has a finite limit (%s) more than %g standard ",
                        "deviations of the observed responses from their mean; give -Inf or ",
                        "Inf for a side without a limit"), arg,
                 paste(format(utils::head(unique(censor_limits[far]), 3)), collapse = ", "),
                 censor_limit_reach), call. = FALSE)
}

# A censored response is known only to lie within the limits; a value recorded for it outside
# them contradicts the limits. A value within them is ignored (the response is redrawn).
check_censored_values <- function(y, censored, censor_limits) {
  rec <- y[censored]
  bad <- which(censored)[!is.na(rec) & (rec < censor_limits[1] | rec > censor_limits[2])]
  if (length(bad))
    stop(sprintf(paste0("%s marked in `censor` record%s a response outside `censor_limits` ",
                        "(%s, %s); a censored response lies within its limits (give it NA ",
                        "or a value within them)"), row_list(bad),
                 if (length(bad) > 1) "" else "s", format(censor_limits[1]),
                 format(censor_limits[2])), call. = FALSE)
}

# Limits of a fit's size. A chain is a future, and more chains than any machine runs at once
# only queue; the kept draws of all chains are held in memory at the end.
max_chains <- 1000L
max_kept_values <- 2^30     # 8 GiB of doubles

check_fit_size <- function(chains, iter, warmup, thin, columns) {
  if (chains > max_chains)
    stop(sprintf(paste0("`chains` = %d is more than the %d chains a fit runs; run fewer, ",
                        "longer chains"), chains, max_chains), call. = FALSE)
  kept <- as.double(chains) * ((iter - warmup) %/% thin) * columns
  if (kept > max_kept_values)
    stop(sprintf(paste0("`chains` x kept draws per chain x %d parameters is %.3g values ",
                        "(%.3g GB), more than the %.3g values a fit holds; raise `thin` or ",
                        "lower `iter` or `chains`"), columns, kept, kept * 8 / 1e9,
                 max_kept_values), call. = FALSE)
}

# One checker of prior settings, used by diallel_priors() and again by diallel() on whatever
# object it is handed (an object edited by hand is checked as one made by diallel_priors()).
# Scales are in response standard deviations: below 1e-100 their squares leave double
# precision; above 1e4 a prior puts effects (or noise) at ten thousand times the spread of the
# whole response, and a group variance that large leaves nothing of its prior precision beside
# X'X, whose classes are collinear, so the coefficient draw's factorisation fails. Degrees of
# freedom lie within 1e-100 and 1e100.
prior_scale_limits <- c(1e-100, 1e4)
prior_df_limits <- c(1e-100, 1e100)

check_priors <- function(priors) {
  fields <- c("fixed_sd", "group_df", "group_scale", "sigma_df", "sigma_scale", "sex_prob")
  if (!is.list(priors) || !all(setdiff(fields, "sex_prob") %in% names(priors)) ||
      length(setdiff(names(priors), fields)))
    stop(sprintf("`priors` must hold the settings %s, as diallel_priors() makes them",
                 quoted(fields)), call. = FALSE)
  in_range <- function(x, arg) {
    df <- endsWith(arg, "_df")
    lim <- if (df) prior_df_limits else prior_scale_limits
    if (any(x < lim[1] | x > lim[2]))
      stop(sprintf("`%s` must lie between %g and %g%s", arg, lim[1], lim[2],
                   if (df) "" else " (response standard deviations)"), call. = FALSE)
  }
  positive_number <- function(x, arg) {
    if (!is.numeric(x) || length(x) != 1 || is.na(x) || !is.finite(x) || x <= 0)
      stop(sprintf("`%s` must be one positive finite number", arg), call. = FALSE)
    in_range(x, arg)
  }
  positive_number(priors$fixed_sd, "fixed_sd")
  positive_number(priors$sigma_df, "sigma_df")
  positive_number(priors$sigma_scale, "sigma_scale")
  per_group <- function(x, arg) {
    if (!is.numeric(x) || !length(x) || anyNA(x) || any(!is.finite(x)) || any(x <= 0))
      stop(sprintf("`%s` must hold positive finite numbers", arg), call. = FALSE)
    # The names are checked against the model's groups when a fit reads them
    # (check_prior_names()): a random term or a class by environment is named by the model.
    if (length(x) > 1 || !is.null(names(x))) {
      nm <- names(x)
      if (is.null(nm) || any(is.na(nm) | !nzchar(nm)) || anyDuplicated(nm))
        stop(sprintf(paste0("`%s` must be one number or a vector named by classes (%s) or ",
                            "other groups of the model"), arg,
                     paste0('"', diallel_classes, '"', collapse = ", ")), call. = FALSE)
    }
    in_range(x, arg)
  }
  per_group(priors$group_df, "group_df")
  per_group(priors$group_scale, "group_scale")
  sex_prob <- priors$sex_prob
  if (!is.null(sex_prob) && (!is.numeric(sex_prob) || length(sex_prob) != 1 ||
                             is.na(sex_prob) || sex_prob <= 0 || sex_prob >= 1))
    stop("`sex_prob` must be NULL or one probability strictly between 0 and 1", call. = FALSE)
  invisible(priors)
}

# Labels of simulated strains: one per strain, none missing or empty, distinct as the text
# they become (numbers that print alike, 0.3 and 0.1 + 0.2, would be one strain).
check_strain_labels <- function(strains, J) {
  if (anyNA(strains) || any(!nzchar(as.character(strains))))
    stop("`strains` must not hold missing or empty labels", call. = FALSE)
  if (length(strains) != J || anyDuplicated(as.character(strains)))
    stop("`strains` must hold `n_strains` distinct labels", call. = FALSE)
}

# Which variances the data can tell apart. The responses' covariance is
# sum_g var(g) Z_g Z_g' + var(residual) I; after the fixed effects are projected out (M), the
# variances are identified when the matrices M Z_g Z_g' M and M are linearly independent. Their
# inner products are traces: with R the class columns less their projection on the fixed ones
# and S = R'R (the Schur complement of the fixed block of X'X), <g, h> = ||S_gh||^2,
# <g, e> = tr(S_gg), <e, e> = n - rank(fixed). Without replication (one observation per cross
# and sex) a class whose effects each touch one cell (symmetric effects in a half diallel,
# inbred effects of selfs) enters only through var(class) + var(residual); with reciprocals, the symmetric and asymmetric effects of a pair through
# 2 var(symmetric) + var(residual) (the pair's sum) and 0.5 var(asymmetric) + var(residual)
# (its difference). With replication the noise is identified within cells, so the check runs only
# for fits without any. Returns NULL, or the confounded classes, the weighted sums of variances
# the data do estimate (their classes, weights and labels) and the message saying so.
#
# S is never formed: with Z the class columns (sparse), Q an orthonormal basis of the fixed
# columns, A = Z'Z (sparse) and B = Z'Q (class columns x fixed rank), S = A - B B', so that
# ||S_gh||^2 = ||A_gh||^2 - 2 <A_gh, B_g B_h'> + <B_g'B_g, B_h'B_h> and
# tr(S_gg) = tr(A_gg) - ||B_g||^2: sums over the nonzeros of A and small products of B.
confounded_variances <- function(X, rows, groups, group_of, key) {
  if (!length(groups) || length(rows) < 2) return(NULL)
  if (anyDuplicated(key[rows])) return(NULL)
  Xo <- X[rows, , drop = FALSE]
  fixed <- which(is.na(group_of))
  qf <- qr(as.matrix(Xo[, fixed, drop = FALSE]), tol = 1e-7)
  Q <- qr.Q(qf)[, seq_len(qf$rank), drop = FALSE]
  Z <- methods::as(Xo[, -fixed, drop = FALSE], "CsparseMatrix")
  A <- methods::as(Matrix::crossprod(Z), "TsparseMatrix")
  B <- as.matrix(Matrix::crossprod(Z, Q))
  g_of <- match(group_of[-fixed], groups)
  m <- length(groups) + 1
  # the nonzeros of A (0-based rows and columns), each with its two groups
  ai <- A@i + 1L; aj <- A@j + 1L; ax <- A@x
  if (methods::is(A, "symmetricMatrix")) {
    # one triangle stored: the others are its mirror
    off <- ai != aj
    ai0 <- ai
    ai <- c(ai, aj[off]); aj <- c(aj, ai0[off]); ax <- c(ax, ax[off])
  }
  ga <- g_of[ai]; gb <- g_of[aj]
  cell <- (ga - 1L) * (m - 1L) + gb
  tabulate_sum <- function(v) {
    out <- numeric((m - 1)^2)
    s <- rowsum(v, cell)
    out[as.integer(rownames(s))] <- s[, 1]
    matrix(out, m - 1, m - 1, byrow = TRUE)
  }
  AA <- tabulate_sum(ax^2)
  AB <- tabulate_sum(ax * rowSums(B[ai, , drop = FALSE] * B[aj, , drop = FALSE]))
  idx <- lapply(seq_along(groups), function(g) which(g_of == g))
  C <- lapply(idx, function(i) crossprod(B[i, , drop = FALSE]))
  dA <- numeric(length(g_of))
  on_diag <- ai == aj
  dA[ai[on_diag]] <- ax[on_diag]
  G <- matrix(0, m, m)
  for (a in seq_along(groups)) {
    for (b in seq_len(a))
      G[a, b] <- G[b, a] <- AA[a, b] - 2 * AB[a, b] + sum(C[[a]] * C[[b]])
    G[a, m] <- G[m, a] <- sum(dA[idx[[a]]]) - sum(B[idx[[a]], ]^2)
  }
  G[m, m] <- length(rows) - qf$rank
  d <- sqrt(diag(G))
  if (any(!(d > 0))) return(NULL)
  C <- G / outer(d, d)
  e <- eigen(C, symmetric = TRUE)
  null <- e$vectors[, e$values < 1e-8 * max(e$values), drop = FALSE]
  if (!ncol(null)) return(NULL)
  # back to the variances' own units: a null direction c of the scaled problem is c / d
  null <- null / d
  involved <- which(apply(abs(null), 1, max) > 1e-6 * max(abs(null)))
  classes <- groups[setdiff(involved, m)]
  noise <- m %in% involved
  # w var(g) + var(residual) is identified when every null direction c gives it weight 0,
  # w c_g + c_e = 0: one w for all of them (least squares, then checked), rounded to 4 digits
  weight <- function(a) {
    cg <- null[a, ]; ce <- null[m, ]
    if (!(sum(cg^2) > 0)) return(NA_real_)
    w <- -sum(cg * ce) / sum(cg^2)
    ok <- w > 0 && all(abs(w * cg + ce) <= 1e-6 * apply(abs(null), 2, max))
    if (ok) signif(w, 4) else NA_real_
  }
  weights <- if (noise) vapply(match(classes, groups), weight, numeric(1)) else
    rep(NA_real_, length(classes))
  sums <- classes[!is.na(weights)]
  weights <- weights[!is.na(weights)]
  labels <- sprintf("%svar(%s) + var(residual)",
                    ifelse(weights == 1, "", paste0(vapply(weights, format, ""), " ")), sums)
  msg <- sprintf(paste0("The data cannot tell apart the variances of %s%s: %s. Their split ",
                        "comes from the priors%s."),
                 quoted(classes), if (noise) " and the noise" else "",
                 if (noise) "each cross (and sex) is observed once" else
                   "they enter the likelihood only together",
                 if (length(sums)) paste0("; the data estimate ", paste(labels, collapse = ", "))
                 else "")
  list(classes = classes, noise = noise, sums = sums, weights = weights, labels = labels,
       message = msg)
}
