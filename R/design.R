# Design of a diallel: the strains, the effect classes and the columns of the linear model.
#
# One observation is the offspring of mother j and father k (strain numbers 1..J), with sex code
# z = -0.5 or +0.5 when sex is modelled. The classes and their design values:
#   additive     a_s   [j = s] + [k = s]
#   inbred       b_s   [j = k = s]   (plus the overall inbreeding term [j = k], a fixed effect)
#   maternal     m_s   ([j = s] - [k = s]) / 2
#   symmetric    v_st  [{j, k} = {s, t}],                      s < t
#   asymmetric   w_st  ([j = s, k = t] - [j = t, k = s]) / 2,  s < t
#   sca          s_st  [{j, k} = {s, t}],                      s <= t
# The last is the classical specific combining ability of Griffing's and Mohring's models: one
# variance for every pair, selfs included, in place of the inbred and symmetric classes (no
# overall inbreeding term).
# Each class is one group of coefficients sharing a sampled variance. Sex interactions are the
# class columns times z, each interaction class its own group.

diallel_classes <- c("additive", "inbred", "maternal", "symmetric", "asymmetric")

# Every class a model can hold, in canonical order ("full" holds all but the classical "sca").
all_classes <- c("additive", "inbred", "maternal", "symmetric", "sca", "asymmetric")

# Order in which classes are tried when deciding whether the present crosses can inform them:
# a class is kept when its columns add rank to the intercept and the classes kept before it.
class_priority <- c("additive", "inbred", "symmetric", "sca", "maternal", "asymmetric")

# Named subsets accepted by `effects` besides the class names themselves.
effect_sets <- list(
  full = diallel_classes,
  none = character(0),
  additive = "additive",
  general = c("additive", "inbred"),
  epistatic = c("additive", "symmetric", "asymmetric"),
  reciprocal = c("additive", "maternal", "asymmetric"),
  griffing = c("additive", "sca", "asymmetric")
)

# Turn the user's `effects` (set names and/or class names) into class names in canonical order.
resolve_effects <- function(effects, arg = "effects") {
  choices <- paste0('"', unique(c(names(effect_sets), all_classes)), '"', collapse = ", ")
  if (!is.character(effects) || anyNA(effects))
    stop(sprintf("`%s` must be a character vector of effect classes or sets (%s)", arg,
                 choices), call. = FALSE)
  out <- character(0)
  for (e in effects) {
    if (e %in% names(effect_sets)) out <- c(out, effect_sets[[e]])
    else if (e %in% all_classes) out <- c(out, e)
    else stop(sprintf("`%s` has an unknown entry \"%s\"; use effect sets or classes: %s",
                      arg, e, choices), call. = FALSE)
  }
  if ("sca" %in% out && any(c("inbred", "symmetric") %in% out))
    stop(sprintf(paste0("`%s` holds \"sca\" (one variance for every pair, selfs included) ",
                        "with \"inbred\" or \"symmetric\", which it replaces; use ",
                        "\"griffing\" or name the classes"), arg), call. = FALSE)
  all_classes[all_classes %in% out]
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
    sca = {
      pr <- sca_pairs(J)
      idx <- matrix(0L, J, J)
      idx[pr] <- seq_len(nrow(pr))
      idx[pr[, 2:1, drop = FALSE]] <- seq_len(nrow(pr))
      X <- matrix(0, n, nrow(pr))
      X[cbind(seq_len(n), idx[cbind(j, k)])] <- 1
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

# Pairs s <= t, selfs included, as the classical SCA class orders them.
sca_pairs <- function(J) {
  pr <- which(upper.tri(matrix(0, J, J), diag = TRUE), arr.ind = TRUE)
  pr <- pr[order(pr[, 1], pr[, 2]), , drop = FALSE]
  unname(pr)
}

class_labels <- function(class, strains) {
  J <- length(strains)
  if (class == "sca") {
    pr <- sca_pairs(J)
    sprintf("%s[%s:%s]", class, strains[pr[, 1]], strains[pr[, 2]])
  } else if (class %in% c("symmetric", "asymmetric")) {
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
  all_classes[all_classes %in% kept]
}

# The full layout of a model: every column's name and role, the groups, and the fixed block.
# `classes` and `sex_classes` are kept classes; `cov_names` the covariate column names; `env`
# NULL or the environment (name, vars, levels) with `env_classes` the classes that vary by it;
# `random` the random terms (model factors named by their labels).
diallel_layout <- function(strains, classes, sex_classes, has_sex, cov_names, env = NULL,
                           env_classes = character(0), random = list()) {
  fixed <- "(Intercept)"
  if (has_sex) fixed <- c(fixed, "sex")
  if ("inbred" %in% classes) fixed <- c(fixed, "inbred")
  if (has_sex && "inbred" %in% sex_classes) fixed <- c(fixed, "sex:inbred")
  # The environment's main effect in effects coding: the last level is minus the sum of the
  # others, so that equal weights on the levels (their average) leave it out.
  env_fixed <- if (!is.null(env))
    sprintf("%s[%s]", env$name, env$levels[-length(env$levels)]) else character(0)
  # With inbred effects by environment, the overall inbreeding term also varies by it.
  if ("inbred" %in% env_classes) env_fixed <- c(env_fixed, paste0("inbred:", env_fixed))
  fixed <- c(fixed, env_fixed, cov_names)
  env_groups <- if (length(env_classes)) paste0(env_classes, ":", env$name) else character(0)
  groups <- c(classes, if (has_sex && length(sex_classes)) paste0("sex:", sex_classes),
              env_groups, names(random))
  kind <- c(rep("class", length(classes)), rep("sex", if (has_sex) length(sex_classes) else 0),
            rep("environment", length(env_groups)), rep("random", length(random)))
  names(kind) <- groups
  names_g <- list()
  for (g in groups) {
    names_g[[g]] <- switch(kind[[g]],
      class = class_labels(g, strains),
      sex = paste0("sex:", class_labels(sub("^sex:", "", g), strains)),
      environment = environment_labels(env_classes[match(g, env_groups)], strains, env),
      random = sprintf("%s[%s]", g, random[[g]]$levels))
  }
  coef_names <- c(fixed, unlist(names_g, use.names = FALSE))
  group_of <- c(rep(NA_character_, length(fixed)),
                rep(groups, vapply(names_g, length, integer(1))))
  list(strains = strains, classes = classes, sex_classes = if (has_sex) sex_classes else
         character(0), has_sex = has_sex, cov_names = cov_names, fixed = fixed,
       groups = groups, coef_names = coef_names, group_of = group_of,
       group_kind = kind, env = env, env_fixed = env_fixed, env_classes = env_classes,
       random = random)
}

# Design rows for mothers j, fathers k (strain numbers), sex codes z (-0.5/+0.5, or 0 for the
# midpoint between the sexes; ignored when the layout has no sex), a covariate matrix already
# centred as the fit requires and the weights of the model's factors (a list with the
# environment's as `env` and each random term's by its label; see factor_weights()).
design_rows <- function(layout, j, k, z, cov, weights = NULL) {
  n <- length(j)
  J <- length(layout$strains)
  X <- matrix(0, n, length(layout$coef_names))
  colnames(X) <- layout$coef_names
  X[, "(Intercept)"] <- 1
  if (layout$has_sex) X[, "sex"] <- z
  if ("inbred" %in% layout$fixed) X[, "inbred"] <- as.numeric(j == k)
  if ("sex:inbred" %in% layout$fixed) X[, "sex:inbred"] <- as.numeric(j == k) * z
  if (length(layout$cov_names)) X[, layout$cov_names] <- cov
  if (length(layout$env_fixed)) {
    W <- weights$env
    E <- ncol(W)
    main <- W[, -E, drop = FALSE] - W[, E]
    X[, layout$env_fixed] <- if ("inbred" %in% layout$env_classes)
      cbind(main, main * (j == k)) else main
  }
  kind <- layout$group_kind
  for (g in layout$groups) {
    kg <- if (is.null(kind)) "class" else kind[[g]]
    at <- which(layout$group_of == g)
    if (kg == "random") {
      X[, at] <- weights[[g]]
      next
    }
    base <- if (kg == "environment") sub(paste0(":", layout$env$name, "$"), "", g) else
      sub("^sex:", "", g)
    cols <- class_columns(base, j, k, J)
    if (kg == "sex") cols <- cols * z
    if (kg == "environment") {
      W <- weights$env
      cols <- do.call(cbind, lapply(seq_len(ncol(W)), function(e) cols * W[, e]))
    }
    X[, at] <- cols
  }
  X
}

# Half the difference between the design rows of the second and the first sex for mothers j,
# fathers k and covariates `cov`: what a change of sex adds to (or takes from) a row.
sex_half_difference <- function(layout, j, k, cov, weights = NULL) {
  n <- length(j)
  (design_rows(layout, j, k, rep(0.5, n), cov, weights) -
     design_rows(layout, j, k, rep(-0.5, n), cov, weights)) / 2
}

# The strain or cross of an effect's name ("A" of "additive[A]", "A:B" of "sex:symmetric[A:B]").
effect_label <- function(nm) sub("^[^[]*\\[(.*)\\]$", "\\1", nm)

# Map a mother or father column to strain numbers, given the strain labels.
strain_index <- function(x, strains, arg) {
  idx <- match(as.character(x), strains)
  bad <- unique(as.character(x)[is.na(idx) & !is.na(x)])
  if (length(bad))
    stop(sprintf("`%s` holds strains the fit does not know: %s", arg,
                 paste0('"', bad, '"', collapse = ", ")), call. = FALSE)
  idx
}
