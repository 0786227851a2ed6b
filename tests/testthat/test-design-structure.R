# The design and the checks that read it, built from the classes' nonzeros, against the
# whole-design versions they replace (kept here as the reference).

# The design rows as first written: every column from its entry's dense columns.
design_rows_dense <- function(layout, j, k, z, cov, vars = list()) {
  n <- length(j)
  rows <- c(list(j = j, k = k), vars)
  levels <- if (is.null(layout$levels)) list(strains = layout$strains) else layout$levels
  X <- matrix(0, n, length(layout$coef_names))
  colnames(X) <- layout$coef_names
  X[, "(Intercept)"] <- 1
  if (layout$has_sex) X[, "sex"] <- z
  entries <- c(Corvane:::class_registry, Corvane:::extra_classes, layout$entries)
  for (entry in entries) for (nm in names(entry$fixed)) {
    sexed <- paste0("sex:", nm)
    if (!(nm %in% layout$fixed) && !(sexed %in% layout$fixed)) next
    v <- entry$fixed[[nm]](rows, levels)
    if (nm %in% layout$fixed) X[, nm] <- v
    if (sexed %in% layout$fixed) X[, sexed] <- v * z
  }
  if (length(layout$env_fixed)) {
    W <- rows[[Corvane:::factor_key(layout$env$name)]]
    X[, layout$env_fixed] <- W[, -ncol(W), drop = FALSE] - W[, ncol(W)]
  }
  if (length(layout$cov_names)) X[, layout$cov_names] <- cov
  for (g in layout$groups) {
    cols <- Corvane:::group_entry(g, layout)$columns(rows, levels)
    if (startsWith(g, "sex:")) cols <- cols * z
    X[, which(layout$group_of == g)] <- cols
  }
  X
}

# The check of confounded variances as first written: the Schur complement S of the fixed block
# formed whole from the dense design.
confounded_variances_whole <- function(X, rows, groups, group_of, key) {
  if (!length(groups) || length(rows) < 2) return(NULL)
  if (anyDuplicated(key[rows])) return(NULL)
  Xo <- X[rows, , drop = FALSE]
  fixed <- which(is.na(group_of))
  qf <- qr(Xo[, fixed, drop = FALSE], tol = 1e-7)
  R <- qr.resid(qf, Xo[, -fixed, drop = FALSE])
  S <- crossprod(R)
  g_of <- group_of[-fixed]
  idx <- lapply(groups, function(g) which(g_of == g))
  m <- length(groups) + 1
  G <- matrix(0, m, m)
  for (a in seq_along(groups)) {
    for (b in seq_len(a)) G[a, b] <- G[b, a] <- sum(S[idx[[a]], idx[[b]]]^2)
    G[a, m] <- G[m, a] <- sum(diag(S)[idx[[a]]])
  }
  G[m, m] <- length(rows) - qf$rank
  d <- sqrt(diag(G))
  if (any(!(d > 0))) return(NULL)
  C <- G / outer(d, d)
  e <- eigen(C, symmetric = TRUE)
  null <- e$vectors[, e$values < 1e-8 * max(e$values), drop = FALSE]
  if (!ncol(null)) return(NULL)
  null <- null / d
  involved <- which(apply(abs(null), 1, max) > 1e-6 * max(abs(null)))
  classes <- groups[setdiff(involved, m)]
  noise <- m %in% involved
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
                 Corvane:::quoted(classes), if (noise) " and the noise" else "",
                 if (noise) "each cross (and sex) is observed once" else
                   "they enter the likelihood only together",
                 if (length(sums)) paste0("; the data estimate ", paste(labels, collapse = ", "))
                 else "")
  list(classes = classes, noise = noise, sums = sums, weights = weights, labels = labels,
       message = msg)
}

# A table of designs: sex and sex effects, an environment, a random term, covariates, the
# classical SCA, partial diallels; `reps` offspring per cross (1: no replication).
structure_designs <- function(reps) {
  set.seed(160)
  base <- function(J, ...) simulate_diallel(J, reps, ...)
  with_cols <- function(d) {
    d$w <- rnorm(nrow(d)); d$g <- factor(sample(c("u", "v"), nrow(d), TRUE))
    d$block <- factor(sample(1:3, nrow(d), TRUE)); d$env <- factor(sample(1:2, nrow(d), TRUE))
    d
  }
  partial <- function(d, keep) d[paste(d$mother, d$father) %in% keep, ]
  d5 <- with_cols(base(5, sex = TRUE))
  crosses <- unique(paste(d5$mother, d5$father))
  list(
    list(d = d5, f = y ~ 1, args = list()),
    list(d = d5, f = y ~ 1, args = list(sex = "sex", sex_effects = TRUE)),
    list(d = d5, f = y ~ w + g, args = list(sex = "sex", sex_effects = "additive")),
    list(d = d5, f = y ~ 1, args = list(environment = "env")),
    list(d = d5, f = y ~ w + (1 | block), args = list(effects = "griffing")),
    list(d = with_cols(base(4, reciprocals = FALSE)), f = y ~ 1, args = list()),
    list(d = with_cols(base(6, selfs = FALSE)), f = y ~ w, args = list(effects = "epistatic")),
    list(d = partial(d5, sample(crosses, 15)), f = y ~ 1, args = list()),
    list(d = partial(d5, sample(crosses, 18)), f = y ~ 1,
         args = list(sex = "sex", sex_effects = TRUE, effects = c("additive", "sca"))))
}

setup_of <- function(ds) suppressMessages(do.call(Corvane:::diallel_setup,
                                                  c(list(ds$f, ds$d), ds$args)))

test_that("the column-compressed design holds the dense design's values, for the fit and for new rows", {
  for (ds in structure_designs(2)) {
    s <- setup_of(ds)
    lay <- s$layout
    want <- design_rows_dense(lay, s$j, s$k, s$z, s$cov, s$term_weights)
    expect_s4_class(s$X, "dgCMatrix")
    # the fit's design: centred covariates
    cov_c <- sweep(s$cov, 2, s$cov_means)
    expect_identical(as.matrix(s$X), design_rows_dense(lay, s$j, s$k, s$z, cov_c,
                                                        s$term_weights))
    expect_identical(Corvane:::design_rows(lay, s$j, s$k, s$z, s$cov, s$term_weights), want)
    # what the structured draw reads: as the scan of the dense design found it
    expect_identical(Corvane:::design_columns(s$X), Corvane:::design_columns(as.matrix(s$X)))
    # new rows: the sexes' midpoint, a missing covariate, the environments' average
    z <- s$z; z[1:3] <- 0
    cov <- s$cov; if (ncol(cov)) cov[2, 1] <- NA
    vars <- s$term_weights
    for (v in names(vars)) vars[[v]][4, ] <- 1 / ncol(vars[[v]])
    expect_identical(Corvane:::design_rows(lay, s$j, s$k, z, cov, vars),
                     design_rows_dense(lay, s$j, s$k, z, cov, vars))
    expect_identical(as.matrix(Corvane:::design_sparse(lay, s$j, s$k, z, s$cov, vars)),
                     design_rows_dense(lay, s$j, s$k, z, s$cov, vars))
    # what a change of sex adds to a row, as the rows of unknown sex take it
    if (lay$has_sex) {
      D <- Corvane:::sex_half_difference(lay, s$j, s$k, cov_c, s$term_weights,
                                         sparse = TRUE)
      expect_identical(as.matrix(D), unname(Corvane:::sex_half_difference(lay, s$j, s$k, cov_c,
                                                                          s$term_weights)))
      expect_false(any(D@x == 0))
    }
  }
})

test_that("the confounded variances read from the design's nonzeros are those of the whole design", {
  found <- 0
  for (reps in 1:2) for (ds in structure_designs(reps)) {
    s <- setup_of(ds)
    rows <- setdiff(seq_len(s$n), s$missing)
    key <- paste(s$j, s$k, s$z)
    lay <- s$layout
    want <- confounded_variances_whole(as.matrix(s$X), rows, lay$groups, lay$group_of, key)
    expect_identical(Corvane:::confounded_variances(s$X, rows, lay$groups, lay$group_of, key),
                     want)
    expect_identical(s$confounded, want)
    found <- found + !is.null(want)
  }
  expect_gt(found, 3)                      # the designs exercise the confounded case
})

# The environment check as first written: an orthonormal basis of the whole cells' design, grown
# as interactions are kept.
informed_environment_classes_whole <- function(classes, j, k, e, J, env) {
  E <- length(env$levels)
  cells <- unique(cbind(j, k, e))
  W <- Corvane:::factor_weights(cells[, 3], E)
  rows <- list(j = cells[, 1], k = cells[, 2])
  rows[[Corvane:::factor_key(env$name)]] <- W
  levels <- list(strains = seq_len(J))
  levels[[Corvane:::factor_key(env$name)]] <- env$levels
  base <- cbind(1, W[, -E, drop = FALSE] - W[, E])
  for (cl in classes) base <- cbind(base, Corvane:::identification_columns(Corvane:::class_entry(cl), rows, levels))
  # The rank an interaction adds is the rank of its columns' part outside the span of what is
  # kept: an orthonormal basis of that span grows as interactions are kept, so that each trial
  # costs one projection and one small decomposition instead of a decomposition of everything.
  # (A column whose part outside is below 1e-8 of its length adds nothing; the others are
  # decomposed on their own scale.)
  span <- function(M) {
    dec <- qr(M, tol = 1e-8)
    qr.Q(dec)[, seq_len(dec$rank), drop = FALSE]
  }
  basis <- span(base)
  kept <- character(0)
  for (cl in Corvane:::priority_order(classes)) {
    cols <- Corvane:::identification_columns(Corvane:::environment_entry(Corvane:::class_entry(cl), env), rows, levels)
    outside <- cols - basis %*% crossprod(basis, cols)
    outside <- outside[, sqrt(colSums(outside^2)) > 1e-8 * pmax(1, sqrt(colSums(cols^2))),
                       drop = FALSE]
    if (ncol(outside)) {
      kept <- c(kept, cl)
      basis <- cbind(basis, span(outside))
    }
  }
  classes[classes %in% kept]
}

test_that("the block check of the classes by environment decides as the whole cells' design", {
  sets <- list(Corvane:::diallel_classes, c("additive", "sca", "asymmetric"),
               c("additive", "maternal"), c("additive", "inbred", "symmetric"),
               c("additive", "symmetric", "asymmetric"))
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, globalenv()))
  set.seed(161)
  drops <- 0
  for (r in 1:40) {
    J <- sample(2:6, 1); E <- sample(2:3, 1)
    all <- as.matrix(expand.grid(j = seq_len(J), k = seq_len(J), e = seq_len(E)))
    # whole diallels in some environments, random subsets of the crosses in others
    cells <- if (r %% 4 == 0) all else all[sample(nrow(all), sample(nrow(all), 1)), , drop = FALSE]
    env <- list(name = "site", levels = sprintf("s%d", seq_len(E)))
    if (length(unique(cells[, 3])) < E) next
    for (cl in sets) {
      kept <- Corvane:::informed_classes(cl, unique(cells[, 1:2, drop = FALSE]), J)
      want <- informed_environment_classes_whole(kept, cells[, 1], cells[, 2], cells[, 3], J, env)
      expect_identical(Corvane:::informed_environment_classes(kept, cells[, 1], cells[, 2],
                                                               cells[, 3], J, env), want,
                       label = sprintf("J = %d, E = %d, %d cells, classes %s", J, E,
                                       nrow(cells), paste(kept, collapse = "+")))
      drops <- drops + (length(want) < length(kept))
    }
  }
  expect_gt(drops, 20)                      # the designs exercise dropping, not only keeping
})
