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

# ---------------------------------------------------------------------------------------------
# The class registry: everything the package knows about an effect class, in one entry. The
# design, the labels of the coefficients, the identification of what the crosses inform, the
# titles of summary() and plot(), the `effects` and priors' names all read it, so that adding a
# class is adding one entry here. An entry is made by effect_class(); its fields:
#
#   name      the class's name: how `effects`, `sex_effects`, the priors' per-class settings and
#             the fit's groups name it, and the prefix of its coefficients' names
#             ("additive[A]"); sex-specific parts are named "sex:<name>".
#   title     the heading of its section in summary() and its panel in plot() ("Additive
#             effects"); the sex-specific part's heading is derived ("Sex-specific additive
#             effects").
#   priority  a number; classes are tried for identification in increasing priority, each kept
#             when its columns (with its fixed companions) add rank to the intercept and the
#             classes kept before it. Ties keep the registry's order.
#   columns   function(rows, levels): the class's design columns, one row per observation, as an
#             unnamed numeric matrix. `rows` is a list with the mothers `j` and fathers `k` as
#             strain numbers (and any per-row variable the class names in `vars`); `levels` is a
#             list with the `strains` (labels, J = their number) and the levels of those
#             variables.
#   labels    function(levels): one label per column, the part inside the brackets of the
#             coefficient's name ("A", "A:B").
#   fixed     a named list of functions(rows, levels) giving fixed-effect columns that come with
#             the class (prior variance fixed, not sampled): the overall inbreeding term [j = k]
#             of "inbred". Their names are the coefficients' names; a sex-specific part of the
#             class adds "sex:<name>" for each.
#   sex       whether the class may have a sex-specific part (`sex_effects`).
#   vars      names of the per-row variables, beyond the parents, that `columns` reads from
#             `rows` (and whose levels it reads from `levels`): none for the diallel classes; a
#             random intercept term of a factor `block` would read `rows$block`.
#
# The built-in classes are the diallel's; the canonical order of classes (in `effects`, in the
# layout and in the output) is the registry's order.

effect_class <- function(name, title, priority, columns, labels, fixed = list(), sex = TRUE,
                         vars = character(0)) {
  stopifnot(is.character(name), length(name) == 1, nzchar(name), !grepl("[][]", name),
            is.character(title), length(title) == 1, is.numeric(priority),
            length(priority) == 1, is.function(columns), is.function(labels), is.list(fixed),
            all(vapply(fixed, is.function, logical(1))), !is.null(names(fixed)) || !length(fixed),
            isTRUE(sex) || isFALSE(sex), is.character(vars))
  structure(list(name = name, title = title, priority = priority, columns = columns,
                 labels = labels, fixed = fixed, sex = sex, vars = vars),
            class = "corvane_effect_class")
}

# Column of pair {s, t} (s < t, in strain_pairs() order) for each off-diagonal cross, and the
# crosses it applies to: the indexing the two epistatic classes share.
pair_columns <- function(rows, levels, value) {
  j <- rows$j; k <- rows$k
  J <- length(levels$strains)
  pr <- strain_pairs(J)
  X <- matrix(0, length(j), nrow(pr))
  if (nrow(pr)) {
    idx <- matrix(0L, J, J)
    idx[pr] <- seq_len(nrow(pr))
    idx[pr[, 2:1, drop = FALSE]] <- seq_len(nrow(pr))
    off <- which(j != k)
    X[cbind(off, idx[cbind(j[off], k[off])])] <- value(j[off], k[off])
  }
  X
}

strain_labels <- function(levels) levels$strains
pair_labels <- function(levels) {
  pr <- strain_pairs(length(levels$strains))
  sprintf("%s:%s", levels$strains[pr[, 1]], levels$strains[pr[, 2]])
}

class_registry <- list(
  additive = effect_class(
    "additive", "Additive effects", priority = 1,
    columns = function(rows, levels) {
      n <- length(rows$j)
      X <- matrix(0, n, length(levels$strains))
      X[cbind(seq_len(n), rows$j)] <- 1
      X[cbind(seq_len(n), rows$k)] <- X[cbind(seq_len(n), rows$k)] + 1
      X
    },
    labels = strain_labels),
  inbred = effect_class(
    "inbred", "Inbred effects", priority = 2,
    columns = function(rows, levels) {
      X <- matrix(0, length(rows$j), length(levels$strains))
      self <- which(rows$j == rows$k)
      X[cbind(self, rows$j[self])] <- 1
      X
    },
    labels = strain_labels,
    fixed = list(inbred = function(rows, levels) as.numeric(rows$j == rows$k))),
  maternal = effect_class(
    "maternal", "Maternal effects", priority = 4,
    columns = function(rows, levels) {
      n <- length(rows$j)
      X <- matrix(0, n, length(levels$strains))
      X[cbind(seq_len(n), rows$j)] <- 0.5
      X[cbind(seq_len(n), rows$k)] <- X[cbind(seq_len(n), rows$k)] - 0.5
      X
    },
    labels = strain_labels),
  symmetric = effect_class(
    "symmetric", "Symmetric epistatic effects", priority = 3,
    columns = function(rows, levels) pair_columns(rows, levels, function(j, k) 1),
    labels = pair_labels),
  asymmetric = effect_class(
    "asymmetric", "Asymmetric epistatic effects", priority = 5,
    columns = function(rows, levels)
      pair_columns(rows, levels, function(j, k) ifelse(j < k, 0.5, -0.5)),
    labels = pair_labels)
)

# The registry's entry of class `name` (a sex-specific group "sex:<name>" gives its class).
class_entry <- function(name) {
  entry <- class_registry[[sub("^sex:", "", name)]]
  if (is.null(entry)) stop(sprintf("no effect class \"%s\"", name), call. = FALSE)
  entry
}

diallel_classes <- names(class_registry)

# Order in which classes are tried when deciding whether the present crosses can inform them.
class_priority <- diallel_classes[order(vapply(class_registry, `[[`, numeric(1), "priority"))]

# Heading of a group's section in summary() and plot().
class_title <- function(g) {
  title <- class_entry(g)$title
  if (startsWith(g, "sex:")) paste0("Sex-specific ", tolower(substr(title, 1, 1)),
                                    substr(title, 2, nchar(title))) else title
}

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

# Classes with a sex-specific part: `sex_effects` is TRUE (every class in `classes` that may
# have one), FALSE (none) or effect sets and class names as in `effects`.
resolve_sex_effects <- function(sex_effects, classes) {
  sexed <- diallel_classes[vapply(class_registry, `[[`, logical(1), "sex")]
  if (isTRUE(sex_effects)) return(intersect(classes, sexed))
  if (isFALSE(sex_effects)) return(character(0))
  out <- resolve_effects(sex_effects, "sex_effects")
  no_sex <- setdiff(out, sexed)
  if (length(no_sex))
    stop(sprintf("`sex_effects` names class%s without a sex-specific part: %s",
                 if (length(no_sex) > 1) "es" else "",
                 paste0('"', no_sex, '"', collapse = ", ")), call. = FALSE)
  out
}

# Pairs s < t of strain numbers, in the order used for the epistatic columns.
strain_pairs <- function(J) {
  if (J < 2) return(matrix(integer(0), 0, 2))
  cm <- utils::combn(J, 2)
  cbind(cm[1, ], cm[2, ])
}

# Names of the coefficients of one class ("additive[A]", "symmetric[A:B]").
class_labels <- function(class, strains, levels = list(strains = strains)) {
  sprintf("%s[%s]", class, class_entry(class)$labels(levels))
}

# The class's fixed companions and its own columns, for identification.
identification_columns <- function(entry, rows, levels) {
  companions <- lapply(entry$fixed, function(f) f(rows, levels))
  do.call(cbind, c(unname(companions), list(entry$columns(rows, levels))))
}

# Which classes the present crosses can inform. `cells` holds the distinct crosses present: a
# two-column matrix of (mother, father) strain numbers, or a list (data frame) with `j`, `k`
# and the per-row variables of the classes asked for. Returns the kept classes in canonical
# order.
informed_classes <- function(classes, cells, J, levels = list(strains = seq_len(J))) {
  rows <- if (is.matrix(cells)) list(j = cells[, 1], k = cells[, 2]) else as.list(cells)
  base <- matrix(1, length(rows$j), 1)
  rank_of <- function(M) qr(M, tol = 1e-8)$rank
  r0 <- rank_of(base)
  kept <- character(0)
  for (cl in class_priority[class_priority %in% classes]) {
    trial <- cbind(base, identification_columns(class_entry(cl), rows, levels))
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
  for (cl in diallel_classes) {
    companions <- names(class_registry[[cl]]$fixed)
    if (cl %in% classes) fixed <- c(fixed, companions)
    if (has_sex && cl %in% sex_classes && length(companions))
      fixed <- c(fixed, paste0("sex:", companions))
  }
  fixed <- c(fixed, cov_names)
  groups <- c(classes, if (has_sex && length(sex_classes)) paste0("sex:", sex_classes))
  names_g <- list()
  for (g in groups) {
    lab <- class_labels(sub("^sex:", "", g), strains)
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
# already centred as the fit requires. `vars`: the per-row variables that classes beyond the
# diallel's read (a named list), none for the diallel classes.
design_rows <- function(layout, j, k, z, cov, vars = list()) {
  n <- length(j)
  rows <- c(list(j = j, k = k), vars)
  levels <- list(strains = layout$strains)
  X <- matrix(0, n, length(layout$coef_names))
  colnames(X) <- layout$coef_names
  X[, "(Intercept)"] <- 1
  if (layout$has_sex) X[, "sex"] <- z
  for (entry in class_registry) for (nm in names(entry$fixed)) {
    sexed <- paste0("sex:", nm)
    if (!(nm %in% layout$fixed) && !(sexed %in% layout$fixed)) next
    v <- entry$fixed[[nm]](rows, levels)
    if (nm %in% layout$fixed) X[, nm] <- v
    if (sexed %in% layout$fixed) X[, sexed] <- v * z
  }
  if (length(layout$cov_names)) X[, layout$cov_names] <- cov
  for (g in layout$groups) {
    cols <- class_entry(g)$columns(rows, levels)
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
effect_label <- function(nm) sub("^[^[]*\\[(.*)\\]$", "\\1", nm)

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
