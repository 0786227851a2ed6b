# Design of a diallel: the strains, the effect classes and the columns of the linear model.
#
# One observation is the offspring of mother j and father k (strain numbers 1..J), with sex code
# z = -0.5 or +0.5 when sex is modelled. The classes and their design values:
#   additive     a_s   [j = s] + [k = s]
#   inbred       b_s   [j = k = s]   (plus the overall inbreeding term [j = k], a fixed effect)
#   maternal     m_s   ([j = s] - [k = s]) / 2
#   symmetric    v_st  [{j, k} = {s, t}],                      s < t
#   asymmetric   w_st  ([j = s, k = t] - [j = t, k = s]) / 2,  s < t
# Each class is one group of coefficients sharing a sampled variance. Sex interactions are the
# class columns times z, each interaction class its own group.

diallel_classes <- c("additive", "inbred", "maternal", "symmetric", "asymmetric")

# Order in which classes are tried when deciding whether the present crosses can inform them:
# a class is kept when its columns add rank to the intercept and the classes kept before it.
class_priority <- c("additive", "inbred", "symmetric", "maternal", "asymmetric")

# Named subsets accepted by `effects` besides the class names themselves.
effect_sets <- list(
  full = diallel_classes,
  none = character(0),
  additive = "additive",
  general = c("additive", "inbred"),
  epistatic = c("additive", "symmetric", "asymmetric"),
  reciprocal = c("additive", "maternal", "asymmetric")
)

# Turn the user's `effects` (set names and/or class names) into class names in canonical order.
resolve_effects <- function(effects, arg = "effects") {
  choices <- paste0('"', unique(c(names(effect_sets), diallel_classes)), '"', collapse = ", ")
  if (!is.character(effects) || anyNA(effects))
    stop(sprintf("`%s` must be a character vector of effect classes or sets (%s)", arg,
                 choices), call. = FALSE)
  out <- character(0)
  for (e in effects) {
    if (e %in% names(effect_sets)) out <- c(out, effect_sets[[e]])
    else if (e %in% diallel_classes) out <- c(out, e)
    else stop(sprintf("`%s` has an unknown entry \"%s\"; use effect sets or classes: %s",
                      arg, e, choices), call. = FALSE)
  }
  diallel_classes[diallel_classes %in% out]
}

# Classes with a sex-specific part: `sex_effects` is TRUE (every class in `classes`), FALSE
# (none) or effect sets and class names as in `effects`.
resolve_sex_effects <- function(sex_effects, classes) {
  if (isTRUE(sex_effects)) classes else if (isFALSE(sex_effects)) character(0)
  else resolve_effects(sex_effects, "sex_effects")
}

# Pairs s < t of strain numbers, in the order used for the epistatic columns.
strain_pairs <- function(J) {
  if (J < 2) return(matrix(integer(0), 0, 2))
  cm <- utils::combn(J, 2)
  cbind(cm[1, ], cm[2, ])
}

# Columns of one class for mothers j and fathers k (integer strain numbers), unnamed.
class_columns <- function(class, j, k, J) {
  n <- length(j)
  switch(class,
    additive = {
      X <- matrix(0, n, J)
      X[cbind(seq_len(n), j)] <- 1
      X[cbind(seq_len(n), k)] <- X[cbind(seq_len(n), k)] + 1
      X
    },
    inbred = {
      X <- matrix(0, n, J)
      self <- which(j == k)
      X[cbind(self, j[self])] <- 1
      X
    },
    maternal = {
      X <- matrix(0, n, J)
      X[cbind(seq_len(n), j)] <- 0.5
      X[cbind(seq_len(n), k)] <- X[cbind(seq_len(n), k)] - 0.5
      X
    },
    symmetric = , asymmetric = {
      pr <- strain_pairs(J)
      X <- matrix(0, n, nrow(pr))
      if (nrow(pr)) {
        idx <- matrix(0L, J, J)
        idx[pr] <- seq_len(nrow(pr))
        idx[pr[, 2:1, drop = FALSE]] <- seq_len(nrow(pr))
        off <- which(j != k)
        col <- idx[cbind(j[off], k[off])]
        val <- if (class == "symmetric") 1 else ifelse(j[off] < k[off], 0.5, -0.5)
        X[cbind(off, col)] <- val
      }
      X
    })
}

class_labels <- function(class, strains) {
  J <- length(strains)
  if (class %in% c("symmetric", "asymmetric")) {
    pr <- strain_pairs(J)
    sprintf("%s[%s:%s]", class, strains[pr[, 1]], strains[pr[, 2]])
  } else sprintf("%s[%s]", class, strains)
}

# Which classes the present crosses can inform. `cells` is a two-column matrix of the distinct
# (mother, father) strain numbers present. Returns the kept classes in canonical order.
informed_classes <- function(classes, cells, J) {
  j <- cells[, 1]; k <- cells[, 2]
  base <- matrix(1, length(j), 1)
  rank_of <- function(M) qr(M, tol = 1e-8)$rank
  r0 <- rank_of(base)
  kept <- character(0)
  for (cl in class_priority[class_priority %in% classes]) {
    cols <- class_columns(cl, j, k, J)
    if (cl == "inbred") cols <- cbind(as.numeric(j == k), cols)
    trial <- cbind(base, cols)
    r1 <- rank_of(trial)
    if (r1 > r0) {
      kept <- c(kept, cl)
      base <- trial
      r0 <- r1
    }
  }
  diallel_classes[diallel_classes %in% kept]
}

# The full layout of a model: every column's name and role, the groups, and the fixed block.
# `classes` and `sex_classes` are kept classes; `cov_names` the covariate column names.
diallel_layout <- function(strains, classes, sex_classes, has_sex, cov_names) {
  fixed <- "(Intercept)"
  if (has_sex) fixed <- c(fixed, "sex")
  if ("inbred" %in% classes) fixed <- c(fixed, "inbred")
  if (has_sex && "inbred" %in% sex_classes) fixed <- c(fixed, "sex:inbred")
  fixed <- c(fixed, cov_names)
  groups <- c(classes, if (has_sex && length(sex_classes)) paste0("sex:", sex_classes))
  names_g <- list()
  for (g in groups) {
    base <- sub("^sex:", "", g)
    lab <- class_labels(base, strains)
    names_g[[g]] <- if (startsWith(g, "sex:")) paste0("sex:", lab) else lab
  }
  coef_names <- c(fixed, unlist(names_g, use.names = FALSE))
  group_of <- c(rep(NA_character_, length(fixed)),
                rep(groups, vapply(names_g, length, integer(1))))
  list(strains = strains, classes = classes, sex_classes = if (has_sex) sex_classes else
         character(0), has_sex = has_sex, cov_names = cov_names, fixed = fixed,
       groups = groups, coef_names = coef_names, group_of = group_of)
}

# Design rows for mothers j, fathers k (strain numbers), sex codes z (-0.5/+0.5, or 0 for the
# midpoint between the sexes; ignored when the layout has no sex) and a covariate matrix
# already centred as the fit requires.
design_rows <- function(layout, j, k, z, cov) {
  n <- length(j)
  J <- length(layout$strains)
  X <- matrix(0, n, length(layout$coef_names))
  colnames(X) <- layout$coef_names
  X[, "(Intercept)"] <- 1
  if (layout$has_sex) X[, "sex"] <- z
  if ("inbred" %in% layout$fixed) X[, "inbred"] <- as.numeric(j == k)
  if ("sex:inbred" %in% layout$fixed) X[, "sex:inbred"] <- as.numeric(j == k) * z
  if (length(layout$cov_names)) X[, layout$cov_names] <- cov
  for (g in layout$groups) {
    base <- sub("^sex:", "", g)
    cols <- class_columns(base, j, k, J)
    if (startsWith(g, "sex:")) cols <- cols * z
    X[, which(layout$group_of == g)] <- cols
  }
  X
}

# Half the difference between the design rows of the second and the first sex for mothers j,
# fathers k and covariates `cov`: what a change of sex adds to (or takes from) a row.
sex_half_difference <- function(layout, j, k, cov) {
  n <- length(j)
  (design_rows(layout, j, k, rep(0.5, n), cov) - design_rows(layout, j, k, rep(-0.5, n), cov)) / 2
}

# The strain or cross of an effect's name ("A" of "additive[A]", "A:B" of "sex:symmetric[A:B]").
effect_label <- function(nm) sub("^(sex:)?[a-z]+\\[(.*)\\]$", "\\2", nm)

# Map a mother or father column to strain numbers, given the strain labels (and, for strains
# coded by numbers, the numbers, which are matched as numbers).
strain_index <- function(x, strains, arg, codes = NULL) {
  idx <- if (!is.null(codes) && is.numeric(x)) match(as.numeric(x), codes) else
    match(as.character(x), strains)
  bad <- unique(as.character(x)[is.na(idx) & !is.na(x)])
  if (length(bad))
    stop(sprintf("`%s` holds strains the fit does not know: %s", arg,
                 paste0('"', bad, '"', collapse = ", ")), call. = FALSE)
  idx
}
