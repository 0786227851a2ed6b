# Variance shares: each effect class's contribution to the variance of a cross's expected
# response, per posterior draw.
#
# The coefficients of class g are independent N(0, var_g) given var_g, so for a cross with
# design row x the class adds var_g * sum_{c in g} x_c^2 to the variance of its expected
# response. The multiplier sum_c x_c^2 is read off the design rows of the fit's grid of crosses
# (cross_grid()) and averaged over the crosses of one type (F1 crosses j != k, selfs j = k) and
# both sexes: an additive effect enters a cross as a_j + a_k (2 var) and a self as 2 a_j
# (4 var); a +-1/2-coded coefficient (maternal, asymmetric, sex terms) with 1/4, so maternal
# (m_j - m_k) / 2 gives 1/2, asymmetric 1/4, sex:additive 2/4; inbred enters selfs only and
# symmetric crosses only. Any class of the layout is covered the same way.

# Multipliers: one row per effect class of the layout, one column per cross type present in
# the data.
share_multipliers <- function(fit) {
  grid <- cross_grid(fit, terms = "one")
  lay <- fit$layout
  types <- c("cross", "self")[c(any(fit$j != fit$k), any(fit$j == fit$k))]
  M <- matrix(0, length(lay$groups), length(types), dimnames = list(lay$groups, types))
  for (g in lay$groups) {
    sq <- Matrix::rowSums(grid$X[, which(lay$group_of == g), drop = FALSE]^2)
    for (t in types) M[g, t] <- mean(sq[grid$type == t])
  }
  M
}

# Noise variance per draw: the residual variance, or for Student-t noise with nu degrees of
# freedom the variance scale^2 * nu / (nu - 2) of its draws (infinite for nu <= 2).
noise_variance <- function(fit, s2) {
  if (fit$noise != "student") return(s2)
  if (fit$df > 2) s2 * fit$df / (fit$df - 2) else rep(Inf, length(s2))
}

variance_shares <- function(fit, level = 0.95) {
  check_fit(fit)
  check_level(level)
  lay <- fit$layout
  if (!length(lay$groups))
    stop("the fit has no effect classes whose variance could be shared out", call. = FALSE)
  mult <- share_multipliers(fit)
  # the class variances and the noise variance of every draw (the chains one after another),
  # taken from the chains without copying the coefficients' draws
  p <- length(lay$coef_names)
  G <- length(lay$groups)
  D <- do.call(rbind, lapply(fit$draws, function(M) M[, p + seq_len(G + 1L), drop = FALSE]))
  V <- D[, seq_len(G), drop = FALSE]
  colnames(V) <- lay$groups
  noise <- noise_variance(fit, D[, G + 1L])
  finite <- all(is.finite(noise))

  contrib <- list()
  shares <- list()
  rows <- list()
  for (t in colnames(mult)) {
    in_t <- lay$groups[mult[, t] > 0]
    C <- sweep(V[, in_t, drop = FALSE], 2, mult[in_t, t], `*`)
    # random terms of the formula (blocks) are not genetic: they enter the total only
    random <- in_t %in% names(which(lay$group_kind == "random"))
    genetic <- rowSums(C[, !random, drop = FALSE])
    total <- rowSums(C) + noise
    S <- cbind(C / total, noise = noise / total)
    if (!finite) S[] <- NA_real_
    # Breeders' summaries: the additive (GCA) share of the total variance; Baker's ratio
    # 2 var_GCA / (2 var_GCA + var_SCA) for F1 crosses, with var_GCA the additive and var_SCA
    # the symmetric (specific) variance, or the classical SCA variance in its model; the
    # broad-sense share: all classes together (the random terms of the formula left out).
    extra <- list()
    if ("additive" %in% in_t) extra[["GCA share"]] <- S[, "additive"]
    if (t == "cross" && "additive" %in% in_t) {
      sca <- if ("symmetric" %in% in_t) C[, "symmetric"] else
        if ("sca" %in% in_t) C[, "sca"] else 0
      extra[["Baker's ratio"]] <- C[, "additive"] / (C[, "additive"] + sca)
    }
    extra[["broad-sense share"]] <- if (finite) genetic / total else rep(NA_real_, nrow(D))
    S <- cbind(S, do.call(cbind, extra))
    colnames(S)[(ncol(S) - length(extra) + 1):ncol(S)] <- names(extra)
    shares[[t]] <- S
    contrib[[t]] <- cbind(C, noise = noise)
    kind <- c(rep("class", length(in_t)), "noise", rep("summary", length(extra)))
    # Columns left undefined by an infinite noise variance summarise to NA.
    summ <- row_summaries(t(S[, colSums(is.na(S)) == 0, drop = FALSE]), level)
    summ <- summ[match(colnames(S), colnames(S)[colSums(is.na(S)) == 0]), ]
    rows[[t]] <- data.frame(class = colnames(S), type = t, kind = kind,
                            multiplier = c(mult[in_t, t], 1, rep(NA_real_, length(extra))),
                            summ, stringsAsFactors = FALSE)
  }
  table <- do.call(rbind, rows)
  rownames(table) <- NULL
  if (fit$method != "mcmc") table$lower <- table$upper <- NA_real_
  draws <- do.call(cbind, lapply(names(shares), function(t) {
    S <- shares[[t]]
    colnames(S) <- paste0(t, ":", colnames(S))
    S
  }))
  contributions <- do.call(cbind, lapply(names(contrib), function(t) {
    C <- contrib[[t]]
    colnames(C) <- paste0(t, ":", colnames(C))
    C
  }))
  structure(list(table = table, draws = draws, contributions = contributions,
                 multipliers = mult, level = level, method = fit$method, noise = fit$noise,
                 df = fit$df, infinite_noise = !finite),
            class = "diallel_shares")
}

as.data.frame.diallel_shares <- function(x, row.names = NULL, optional = FALSE, ...) {
  check_dots("as.data.frame", ...)
  out <- x$table
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

as.matrix.diallel_shares <- function(x, ...) {
  check_dots("as.matrix", ...)
  x$draws
}

print.diallel_shares <- function(x, digits = 3, ...) {
  check_dots("print", ...)
  tab <- x$table
  names_type <- c(cross = "F1 crosses (j x k, j != k)", self = "Selfs (j x j)")
  cat("Shares of the variance of an observation, by the expected response's effect classes",
      "\n", sep = "")
  if (x$method == "mcmc")
    cat(sprintf("(posterior medians and %g%% intervals)\n", 100 * x$level))
  else cat(if (x$method == "joint") "(at the joint posterior mode)\n" else
           "(at the approximate posterior means of method = \"mode\")\n")
  if (x$infinite_noise)
    cat(sprintf(paste0("The Student-t noise with %g df has infinite variance: the shares are ",
                       "not defined (Baker's ratio is).\n"), x$df))
  for (t in unique(tab$type)) {
    cat("\n", names_type[[t]], ":\n", sep = "")
    sub_t <- tab[tab$type == t, ]
    shown <- data.frame(multiplier = ifelse(is.na(sub_t$multiplier), "",
                                            format(sub_t$multiplier, digits = digits)),
                        median = format(round(sub_t$median, digits), nsmall = digits),
                        lower = format(round(sub_t$lower, digits), nsmall = digits),
                        upper = format(round(sub_t$upper, digits), nsmall = digits),
                        row.names = sub_t$class)
    if (x$method != "mcmc") shown$lower <- shown$upper <- NULL
    print(shown, quote = FALSE)
  }
  invisible(x)
}
