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
# overall inbreeding term); it is not in "full".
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
#   nonzeros  NULL, or function(rows, levels) giving the nonzeros of `columns` as a list of rows
#             `i`, columns `col` (both 1-based, no pair twice) and values `x`, for a class
#             whose columns are mostly zero (one per pair of strains), so that they are read
#             without building the dense matrix.
#   vars      names of the per-row variables, beyond the parents, that `columns` reads from
#             `rows` (and whose levels it reads from `levels`): none for the diallel classes; a
#             random intercept term of a factor `block` would read `rows$block`.
#
# The built-in classes are the diallel's; the canonical order of classes (in `effects`, in the
# layout and in the output) is the registry's order.

effect_class <- function(name, title, priority, columns, labels, fixed = list(), sex = TRUE,
                         vars = character(0), nonzeros = NULL) {
  stopifnot(is.character(name), length(name) == 1, nzchar(name), !grepl("[][]", name),
            is.character(title), length(title) == 1, is.numeric(priority),
            length(priority) == 1, is.function(columns), is.function(labels), is.list(fixed),
            all(vapply(fixed, is.function, logical(1))), !is.null(names(fixed)) || !length(fixed),
            isTRUE(sex) || isFALSE(sex), is.character(vars),
            is.null(nonzeros) || is.function(nonzeros))
  structure(list(name = name, title = title, priority = priority, columns = columns,
                 labels = labels, fixed = fixed, sex = sex, vars = vars, nonzeros = nonzeros),
            class = "corvane_effect_class")
}

# Column of pair {s, t} (s < t, in strain_pairs() order) for each off-diagonal cross, and the
# crosses it applies to: the indexing the two epistatic classes share.
pair_columns <- function(rows, levels, value) {
  X <- matrix(0, length(rows$j), nrow(strain_pairs(length(levels$strains))))
  nz <- pair_nonzeros(rows, levels, value)
  X[cbind(nz$i, nz$col)] <- nz$x
  X
}

# The same columns' nonzeros: rows i, columns col and values x.
pair_nonzeros <- function(rows, levels, value) {
  j <- rows$j; k <- rows$k
  J <- length(levels$strains)
  pr <- strain_pairs(J)
  off <- if (nrow(pr)) which(j != k) else integer(0)
  idx <- matrix(0L, J, J)
  idx[pr] <- seq_len(nrow(pr))
  idx[pr[, 2:1, drop = FALSE]] <- seq_len(nrow(pr))
  list(i = off, col = idx[cbind(j[off], k[off])], x = as.numeric(value(j[off], k[off])))
}

# Strain columns with `mother` at the mother's strain and `father` added at the father's (so a
# self gets their sum).
parent_columns <- function(rows, levels, mother, father) {
  n <- length(rows$j)
  X <- matrix(0, n, length(levels$strains))
  X[cbind(seq_len(n), rows$j)] <- mother
  X[cbind(seq_len(n), rows$k)] <- X[cbind(seq_len(n), rows$k)] + father
  X
}

# The same columns' nonzeros: a cross's mother and father columns, a self's one column holding
# their sum (left out when it is zero).
parent_nonzeros <- function(rows, levels, mother, father) {
  j <- rows$j; k <- rows$k
  off <- which(j != k); self <- which(j == k)
  sum_self <- mother + father
  self <- if (sum_self != 0) self else integer(0)
  list(i = c(off, off, self), col = c(j[off], k[off], j[self]),
       x = c(rep(mother, length(off)), rep(father, length(off)), rep(sum_self, length(self))))
}

strain_labels <- function(levels) levels$strains
pair_labels <- function(levels) {
  pr <- strain_pairs(length(levels$strains))
  sprintf("%s:%s", levels$strains[pr[, 1]], levels$strains[pr[, 2]])
}

class_registry <- list(
  additive = effect_class(
    "additive", "Additive effects", priority = 1,
    columns = function(rows, levels) parent_columns(rows, levels, 1, 1),
    nonzeros = function(rows, levels) parent_nonzeros(rows, levels, 1, 1),
    labels = strain_labels),
  inbred = effect_class(
    "inbred", "Inbred effects", priority = 2,
    columns = function(rows, levels) {
      X <- matrix(0, length(rows$j), length(levels$strains))
      self <- which(rows$j == rows$k)
      X[cbind(self, rows$j[self])] <- 1
      X
    },
    nonzeros = function(rows, levels) {
      self <- which(rows$j == rows$k)
      list(i = self, col = rows$j[self], x = rep(1, length(self)))
    },
    labels = strain_labels,
    fixed = list(inbred = function(rows, levels) as.numeric(rows$j == rows$k))),
  maternal = effect_class(
    "maternal", "Maternal effects", priority = 4,
    columns = function(rows, levels) parent_columns(rows, levels, 0.5, -0.5),
    nonzeros = function(rows, levels) parent_nonzeros(rows, levels, 0.5, -0.5),
    labels = strain_labels),
  symmetric = effect_class(
    "symmetric", "Symmetric epistatic effects", priority = 3,
    columns = function(rows, levels) pair_columns(rows, levels, function(j, k) 1),
    nonzeros = function(rows, levels) pair_nonzeros(rows, levels, function(j, k) rep(1, length(j))),
    labels = pair_labels),
  asymmetric = effect_class(
    "asymmetric", "Asymmetric epistatic effects", priority = 5,
    columns = function(rows, levels)
      pair_columns(rows, levels, function(j, k) ifelse(j < k, 0.5, -0.5)),
    nonzeros = function(rows, levels)
      pair_nonzeros(rows, levels, function(j, k) ifelse(j < k, 0.5, -0.5)),
    labels = pair_labels)
)

# Classes beyond the diallel's, fitted only when `effects` names them (not in "full"): the
# classical specific combining ability. class_entry() finds them as it finds the registry's.
extra_classes <- list(
  sca = effect_class(
    "sca", "Specific combining abilities", priority = 3.5,
    columns = function(rows, levels) {
      X <- matrix(0, length(rows$j), nrow(sca_pairs(length(levels$strains))))
      nz <- sca_nonzeros(rows, levels)
      X[cbind(nz$i, nz$col)] <- nz$x
      X
    },
    nonzeros = function(rows, levels) sca_nonzeros(rows, levels),
    labels = function(levels) {
      pr <- sca_pairs(length(levels$strains))
      sprintf("%s:%s", levels$strains[pr[, 1]], levels$strains[pr[, 2]])
    })
)

# The nonzeros of the classical SCA class's columns: one per row, in the column of its pair.
sca_nonzeros <- function(rows, levels) {
  J <- length(levels$strains)
  pr <- sca_pairs(J)
  idx <- matrix(0L, J, J)
  idx[pr] <- seq_len(nrow(pr))
  idx[pr[, 2:1, drop = FALSE]] <- seq_len(nrow(pr))
  list(i = seq_along(rows$j), col = idx[cbind(rows$j, rows$k)], x = rep(1, length(rows$j)))
}

# Pairs s <= t, selfs included, in the order of the classical SCA class's columns.
sca_pairs <- function(J) {
  pr <- which(upper.tri(matrix(0, J, J), diag = TRUE), arr.ind = TRUE)
  unname(pr[order(pr[, 1], pr[, 2]), , drop = FALSE])
}

# The registry's entry of class `name` (a sex-specific group "sex:<name>" gives its class).
class_entry <- function(name) {
  base <- sub("^sex:", "", name)
  entry <- if (base %in% names(extra_classes)) extra_classes[[base]] else class_registry[[base]]
  if (is.null(entry)) stop(sprintf("no effect class \"%s\"", name), call. = FALSE)
  entry
}

diallel_classes <- names(class_registry)

# Every class `effects` may name, in canonical order.
known_classes <- c(diallel_classes, names(extra_classes))

# Order in which classes are tried when deciding whether the present crosses can inform them.
priority_order <- function(classes)
  classes[order(vapply(classes, function(cl) class_entry(cl)$priority, numeric(1)))]
class_priority <- priority_order(diallel_classes)

# The entry of group `g` of a layout: the layout's own entries (a class by environment, a random
# term) or the registry's.
group_entry <- function(g, layout = NULL) {
  entry <- layout$entries[[g]]
  if (is.null(entry)) class_entry(g) else entry
}

# Heading of a group's section in summary() and plot().
class_title <- function(g, layout = NULL) {
  title <- group_entry(g, layout)$title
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
  reciprocal = c("additive", "maternal", "asymmetric"),
  griffing = c("additive", "sca", "asymmetric")
)

# Turn the user's `effects` (set names and/or class names) into class names in canonical order.
resolve_effects <- function(effects, arg = "effects") {
  choices <- paste0('"', unique(c(names(effect_sets), known_classes)), '"', collapse = ", ")
  if (!is.character(effects) || anyNA(effects))
    stop(sprintf("`%s` must be a character vector of effect classes or sets (%s)", arg,
                 choices), call. = FALSE)
  out <- character(0)
  for (e in effects) {
    if (e %in% names(effect_sets)) out <- c(out, effect_sets[[e]])
    else if (e %in% known_classes) out <- c(out, e)
    else stop(sprintf("`%s` has an unknown entry \"%s\"; use effect sets or classes: %s",
                      arg, e, choices), call. = FALSE)
  }
  if ("sca" %in% out && any(c("inbred", "symmetric") %in% out))
    stop(sprintf(paste0("`%s` holds \"sca\" (one variance for every pair, selfs included) ",
                        "with \"inbred\" or \"symmetric\", which it replaces; use ",
                        "\"griffing\" or name the classes"), arg), call. = FALSE)
  known_classes[known_classes %in% out]
}

# Classes with a sex-specific part: `sex_effects` is TRUE (every class in `classes` that may
# have one), FALSE (none) or effect sets and class names as in `effects`.
resolve_sex_effects <- function(sex_effects, classes) {
  sexed <- known_classes[vapply(known_classes, function(cl) class_entry(cl)$sex, logical(1))]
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
# order. A class is kept when its columns (with its fixed companions) add rank to the intercept
# and the classes kept before it, in priority order.
#
# The rank is found without decomposing the cells' whole design. The cells fall into blocks, one
# per unordered pair of parents {s, t} (s <= t): the reciprocal crosses (s, t) and (t, s), or a
# self. A column whose nonzeros lie in one block (the epistatic and sca classes: one column per
# pair) is local; the others (intercept, additive, inbred, maternal: O(J) of them) are global.
# With L the local columns and G the global ones, rank [G L] = rank L + rank (I - P_L) G, where
# P_L, the projection on the span of L, acts block by block. Each block has at most two cells, so
# its local span comes from a 2 x 2 cross-product; what remains of the global columns (sparse:
# a handful of nonzeros per cell) is reduced by a sparse QR to a square factor that one small
# dense decomposition ranks (reduced_rank()).
informed_classes <- function(classes, cells, J, levels = list(strains = seq_len(J))) {
  rows <- if (is.matrix(cells)) list(j = cells[, 1], k = cells[, 2]) else as.list(cells)
  n <- length(rows$j)
  lo <- pmin(rows$j, rows$k); hi <- pmax(rows$j, rows$k)
  block <- match(lo * (J + 1) + hi, unique(lo * (J + 1) + hi))
  # Blocks of more than two cells (per-row variables beyond the parents) are not split: every
  # column is then global and the check is the decomposition of the whole design.
  split <- max(tabulate(block)) <= 2
  global <- matrix(1, n, 1)
  local <- list(i = integer(0), col = integer(0), x = numeric(0))
  ncol_local <- 0L
  r0 <- split_rank(global, local, block, split)
  kept <- character(0)
  for (cl in priority_order(intersect(known_classes, classes))) {
    parts <- class_nonzeros(class_entry(cl), rows, levels, block)
    is_local <- split & parts$local
    g <- parts$dense_global(!is_local)
    trial_global <- if (ncol(g)) cbind(global, g) else global
    keep <- is_local[parts$col]
    loc <- match(parts$col[keep], which(is_local))
    trial_local <- list(i = c(local$i, parts$i[keep]),
                        col = c(local$col, ncol_local + loc),
                        x = c(local$x, parts$x[keep]))
    r1 <- split_rank(trial_global, trial_local, block, split)
    if (r1 > r0) {
      kept <- c(kept, cl)
      global <- trial_global
      local <- trial_local
      ncol_local <- ncol_local + sum(is_local)
      r0 <- r1
    }
  }
  known_classes[known_classes %in% kept]
}

# The nonzeros of a class's identification columns (fixed companions, then its own) on the cells,
# as triplets (row i, column col, value x), read in chunks of rows so that no cells x columns
# matrix is held at once; `local` says for each column whether its nonzeros share one block of
# `block`; dense_global(which) gives the columns `which` as a dense cells x columns matrix.
class_nonzeros <- function(entry, rows, levels, block = NULL) {
  n <- length(rows$j)
  lo <- pmin(rows$j, rows$k); hi <- pmax(rows$j, rows$k)
  if (is.null(block)) block <- match(lo * (length(levels$strains) + 1) + hi,
                                     unique(lo * (length(levels$strains) + 1) + hi))
  sub_rows <- function(idx) lapply(rows, function(v) if (is.matrix(v)) v[idx, , drop = FALSE]
                                   else v[idx])
  # A class that gives its nonzeros is read from them (its fixed companions, few columns, from
  # their dense values); the others from their dense columns.
  own <- entry$nonzeros
  dense_part <- if (is.null(own)) function(r) identification_columns(entry, r, levels) else
    function(r) {
      companions <- lapply(entry$fixed, function(f) f(r, levels))
      if (length(companions)) do.call(cbind, unname(companions)) else matrix(0, length(r$j), 0)
    }
  first <- dense_part(sub_rows(seq_len(min(n, 1L))))
  p0 <- ncol(first)
  chunk <- max(1L, as.integer(4e6 %/% max(1L, p0)))
  ii <- list(); cc <- list(); xx <- list()
  if (p0) for (start in seq(1L, n, by = chunk)) {
    idx <- start:min(n, start + chunk - 1L)
    X <- dense_part(sub_rows(idx))
    nz <- which(X != 0, arr.ind = TRUE)
    ii[[length(ii) + 1]] <- idx[nz[, 1]]
    cc[[length(cc) + 1]] <- nz[, 2]
    xx[[length(xx) + 1]] <- X[nz]
  }
  p <- p0
  if (!is.null(own)) {
    nz <- own(rows, levels)
    keep <- nz$x != 0
    ii[[length(ii) + 1]] <- nz$i[keep]
    cc[[length(cc) + 1]] <- p0 + nz$col[keep]
    xx[[length(xx) + 1]] <- nz$x[keep]
    p <- p0 + length(entry$labels(levels))
  }
  i <- unlist(ii, use.names = FALSE); col <- unlist(cc, use.names = FALSE)
  x <- unlist(xx, use.names = FALSE)
  bmin <- rep(NA_integer_, p); bmax <- rep(NA_integer_, p)
  if (length(i)) {
    bmin[sort(unique(col))] <- as.integer(tapply(block[i], col, min))
    bmax[sort(unique(col))] <- as.integer(tapply(block[i], col, max))
  }
  # A column without nonzeros adds nothing wherever it goes: call it local.
  is_local <- is.na(bmin) | bmin == bmax
  dense_global <- function(which) {
    out <- matrix(0, n, sum(which))
    keep <- which[col]
    if (any(keep)) out[cbind(i[keep], match(col[keep], which(which)))] <- x[keep]
    out
  }
  list(i = i, col = col, x = x, local = is_local, dense_global = dense_global)
}

# rank [G L] for global columns G (dense, cells x columns) and local columns L (triplets i, col,
# x whose columns each lie in one block): rank L plus the rank of G with the span of L projected
# out block by block. Unless `split`, L must be empty.
split_rank <- function(G, L, block, split) {
  if (!length(L$i)) {
    Gs <- as_sparse(G)
    return(reduced_rank(Gs, column_scale(Gs)))
  }
  stopifnot(split)
  # Each block's cells in order: slot 1 or 2.
  ord <- order(block, seq_along(block))
  slot <- integer(length(block))
  slot[ord] <- stats::ave(block[ord], block[ord], FUN = seq_along)
  nb <- max(block)
  # Per block, the 2 x 2 cross-product S = sum over local columns of c c' (c its two values).
  a <- ifelse(slot[L$i] == 1L, L$x, 0); b <- ifelse(slot[L$i] == 2L, L$x, 0)
  ca <- rowsum(a, L$col, reorder = FALSE); cb <- rowsum(b, L$col, reorder = FALSE)
  colblock <- block[L$i][!duplicated(L$col)]
  saa <- numeric(nb); sab <- numeric(nb); sbb <- numeric(nb)
  saa <- saa + tabsum(colblock, ca^2, nb)
  sab <- sab + tabsum(colblock, ca * cb, nb)
  sbb <- sbb + tabsum(colblock, cb^2, nb)
  # Eigenvalues of S: its rank is the number above 1e-16 of the largest (singular values of
  # the local columns above 1e-8 of the largest, as the decomposition's tolerance).
  tr <- saa + sbb; det <- saa * sbb - sab^2
  disc <- sqrt(pmax(0, (saa - sbb)^2 / 4 + sab^2))
  l1 <- tr / 2 + disc; l2 <- tr / 2 - disc
  tol <- 1e-16 * pmax(l1, 1)
  rank_b <- (l1 > tol) + (l2 > tol)
  # The direction u of the span where the rank is 1: the eigenvector of l1.
  ux <- ifelse(abs(sab) > 0, sab, ifelse(saa >= sbb, 1, 0))
  uy <- ifelse(abs(sab) > 0, l1 - saa, ifelse(saa >= sbb, 0, 1))
  un <- sqrt(ux^2 + uy^2); un[un == 0] <- 1
  ux <- ux / un; uy <- uy / un
  # Project G's rows block by block: a block of rank 2 (or a single cell of rank 1) is zeroed;
  # a block of rank 1 loses its part along u. The projection is a sparse matrix T acting on the
  # rows of G (sparse too): R = T G.
  n <- nrow(G)
  one <- which(slot == 1L); two <- which(slot == 2L)
  r1 <- one[match(block[two], block[one])]                  # the block's first cell, per second
  single <- setdiff(one, r1)
  full <- rank_b[block[two]] == 2L
  part <- rank_b[block[two]] == 1L
  zeroed <- c(single[rank_b[block[single]] >= 1], r1[full], two[full])
  p1 <- r1[part]; p2 <- two[part]
  u1 <- ux[block[p2]]; u2 <- uy[block[p2]]
  kept <- setdiff(seq_len(n), c(zeroed, p1, p2))
  T <- Matrix::sparseMatrix(i = c(kept, p1, p1, p2, p2), j = c(kept, p1, p2, p1, p2),
                            x = c(rep(1, length(kept)), 1 - u1^2, -u1 * u2, -u1 * u2, 1 - u2^2),
                            dims = c(n, n))
  Gs <- as_sparse(G)
  sum(rank_b) + reduced_rank(T %*% Gs, column_scale(Gs))
}

# A matrix in column-compressed form.
as_sparse <- function(M) methods::as(methods::as(M, "CsparseMatrix"), "generalMatrix")

# The largest absolute value of each column of a column-compressed matrix (0 for an empty one).
column_scale <- function(M) {
  out <- numeric(ncol(M))
  col <- rep(seq_len(ncol(M)), diff(M@p))
  if (length(M@x)) {
    s <- tapply(abs(M@x), col, max)
    out[as.integer(names(s))] <- s
  }
  out
}

# The rank of the projected global columns R (column-compressed; `scale` the largest absolute
# value of each column before the projection). What the projection leaves of a column in the span
# is rounding: below 1e-10 of the column's largest value it is zero. Rows left all zero carry
# nothing and are dropped. The rank is that of R's decomposition with tolerance 1e-8; for many
# rows, of the triangular factor of a sparse QR of R (the same column norms and residual norms
# as R's own, so the same decision), a matrix no larger than R's columns squared.
reduced_rank <- function(R, scale) {
  if (!ncol(R)) return(0L)
  R <- as_sparse(R)
  col <- rep(seq_len(ncol(R)), diff(R@p))
  R@x[abs(R@x) <= 1e-10 * pmax(scale, 1)[col]] <- 0
  R <- Matrix::drop0(R)
  rows <- sort(unique(R@i)) + 1L
  if (!length(rows)) return(0L)
  R <- R[rows, , drop = FALSE]
  if (nrow(R) > 2 * ncol(R)) R <- Matrix::qrR(Matrix::qr(R), backPermute = TRUE)
  qr(as.matrix(R), tol = 1e-8)$rank
}

tabsum <- function(group, value, n) {
  out <- numeric(n)
  s <- rowsum(as.numeric(value), group)
  out[as.integer(rownames(s))] <- s[, 1]
  out
}

# The full layout of a model: every column's name and role, the groups, and the fixed block.
# `classes` and `sex_classes` are kept classes; `cov_names` the covariate column names; `env`
# NULL or the environment (name, levels), with `env_classes` the classes that also vary by it;
# `random` the random terms (each with its `vars` and `levels`), named by their labels. The
# groups beyond the registry's classes have their entries in `entries`, the levels of the
# per-row variables they read in `levels`.
diallel_layout <- function(strains, classes, sex_classes, has_sex, cov_names, env = NULL,
                           env_classes = character(0), random = list()) {
  entries <- list()
  if (length(env_classes)) for (cl in env_classes) {
    e <- environment_entry(class_entry(cl), env)
    entries[[e$name]] <- e
  }
  for (label in names(random)) entries[[label]] <- random_entry(label, random[[label]])
  levels <- list(strains = strains)
  if (!is.null(env)) levels[[factor_key(env$name)]] <- env$levels
  for (label in names(random)) levels[[factor_key(label)]] <- random[[label]]$levels
  fixed <- "(Intercept)"
  if (has_sex) fixed <- c(fixed, "sex")
  for (cl in known_classes) {
    companions <- names(class_entry(cl)$fixed)
    if (cl %in% classes) fixed <- c(fixed, companions)
    if (has_sex && cl %in% sex_classes && length(companions))
      fixed <- c(fixed, paste0("sex:", companions))
  }
  # The environment's main effect in effects coding: the last level is minus the sum of the
  # others, so that equal weights on the levels (their average) leave it out.
  env_fixed <- if (!is.null(env))
    sprintf("%s[%s]", env$name, env$levels[-length(env$levels)]) else character(0)
  fixed <- c(fixed, env_fixed, unlist(lapply(entries, function(e) names(e$fixed)),
                                      use.names = FALSE), cov_names)
  groups <- c(classes, if (has_sex && length(sex_classes)) paste0("sex:", sex_classes),
              names(entries))
  names_g <- list()
  for (g in groups) {
    lab <- sprintf("%s[%s]", sub("^sex:", "", g), group_entry(g, list(entries = entries))$labels(
      levels))
    names_g[[g]] <- if (startsWith(g, "sex:")) paste0("sex:", lab) else lab
  }
  coef_names <- c(fixed, unlist(names_g, use.names = FALSE))
  group_of <- c(rep(NA_character_, length(fixed)),
                rep(groups, vapply(names_g, length, integer(1))))
  list(strains = strains, classes = classes, sex_classes = if (has_sex) sex_classes else
         character(0), has_sex = has_sex, cov_names = cov_names, fixed = fixed,
       groups = groups, coef_names = coef_names, group_of = group_of,
       group_kind = stats::setNames(c(rep("class", length(classes)),
                                      rep("sex", length(groups) - length(classes) -
                                            length(entries)),
                                      vapply(entries, `[[`, "", "kind")), groups),
       env = env, env_fixed = env_fixed, env_classes = env_classes,
       random = lapply(random, `[`, c("vars", "levels")), entries = entries, levels = levels)
}

# Design rows for mothers j, fathers k (strain numbers), sex codes z (-0.5/+0.5, or 0 for the
# midpoint between the sexes; ignored when the layout has no sex) and a covariate matrix
# already centred as the fit requires. `vars`: the per-row variables that the groups beyond the
# diallel's classes read, a named list: the weights of the environment (under its name) and of
# each random term (under its label), n x levels matrices (see factor_weights()). A dense
# matrix, columns named; design_sparse() gives the same values column-compressed.
design_rows <- function(layout, j, k, z, cov, vars = list()) {
  nz <- design_nonzeros(layout, j, k, z, cov, vars)
  X <- matrix(0, nz$n, length(layout$coef_names))
  colnames(X) <- layout$coef_names
  X[cbind(nz$i, nz$col)] <- nz$x
  X
}

# The same design as a column-compressed sparse matrix (Matrix's dgCMatrix, columns named):
# built from each class's nonzeros, without an n x p matrix at any point. The nonzero values
# are those of design_rows(), so that densifying it gives the same matrix.
design_sparse <- function(layout, j, k, z, cov, vars = list()) {
  nz <- design_nonzeros(layout, j, k, z, cov, vars)
  Matrix::sparseMatrix(i = nz$i, j = nz$col, x = nz$x,
                       dims = c(nz$n, length(layout$coef_names)),
                       dimnames = list(NULL, layout$coef_names))
}

# The nonzeros of the design rows: rows i, columns col (no pair twice) and values x (a missing
# covariate value is kept, as NA), and the number of rows n. The fixed columns (intercept, sex,
# the classes' fixed companions, the environment's main effect, the covariates) are read
# whole; each group from its entry's nonzeros, times the sex code for a sex-specific group.
design_nonzeros <- function(layout, j, k, z, cov, vars = list()) {
  n <- length(j)
  rows <- c(list(j = j, k = k), vars)
  levels <- if (is.null(layout$levels)) list(strains = layout$strains) else layout$levels
  at_name <- function(nm) match(nm, layout$coef_names)
  ii <- list(); cc <- list(); xx <- list()
  add <- function(i, col, x) {
    keep <- x != 0 | is.na(x)
    ii[[length(ii) + 1L]] <<- i[keep]
    cc[[length(cc) + 1L]] <<- col[keep]
    xx[[length(xx) + 1L]] <<- x[keep]
  }
  # A dense block of columns `cols` (names) with values V (n x length(cols), or a vector).
  add_dense <- function(cols, V) {
    V <- as.matrix(V)
    add(rep(seq_len(n), ncol(V)), rep(at_name(cols), each = n), as.vector(V))
  }
  add_dense("(Intercept)", rep(1, n))
  if (layout$has_sex) add_dense("sex", as.numeric(z))
  entries <- c(class_registry, extra_classes, layout$entries)
  for (entry in entries) for (nm in names(entry$fixed)) {
    sexed <- paste0("sex:", nm)
    if (!(nm %in% layout$fixed) && !(sexed %in% layout$fixed)) next
    v <- entry$fixed[[nm]](rows, levels)
    if (nm %in% layout$fixed) add_dense(nm, v)
    if (sexed %in% layout$fixed) add_dense(sexed, v * z)
  }
  if (length(layout$env_fixed)) {
    W <- rows[[factor_key(layout$env$name)]]
    add_dense(layout$env_fixed, W[, -ncol(W), drop = FALSE] - W[, ncol(W)])
  }
  if (length(layout$cov_names)) add_dense(layout$cov_names, cov)
  for (g in layout$groups) {
    at <- which(layout$group_of == g)
    nz <- entry_nonzeros(group_entry(g, layout), rows, levels)
    add(nz$i, at[nz$col], if (startsWith(g, "sex:")) nz$x * z[nz$i] else nz$x)
  }
  list(i = unlist(ii, use.names = FALSE), col = unlist(cc, use.names = FALSE),
       x = unlist(xx, use.names = FALSE), n = n)
}

# The nonzeros of an entry's columns (rows i, columns col, values x): its own, or those of its
# dense columns for an entry that gives none.
entry_nonzeros <- function(entry, rows, levels) {
  if (!is.null(entry$nonzeros)) return(entry$nonzeros(rows, levels))
  X <- entry$columns(rows, levels)
  at <- which(X != 0 | is.na(X), arr.ind = TRUE)
  list(i = at[, 1], col = at[, 2], x = X[at])
}

# Half the difference between the design rows of the second and the first sex for mothers j,
# fathers k and covariates `cov`: what a change of sex adds to (or takes from) a row. A dense
# matrix, or with `sparse` a column-compressed one (dgCMatrix, no zero among its values, no
# dimnames) with the same values, built without a dense matrix of the rows.
sex_half_difference <- function(layout, j, k, cov, vars = list(), sparse = FALSE) {
  n <- length(j)
  if (!sparse)
    return((design_rows(layout, j, k, rep(0.5, n), cov, vars) -
              design_rows(layout, j, k, rep(-0.5, n), cov, vars)) / 2)
  D <- (design_sparse(layout, j, k, rep(0.5, n), cov, vars) -
          design_sparse(layout, j, k, rep(-0.5, n), cov, vars)) / 2
  D <- Matrix::drop0(D)
  D@Dimnames <- list(NULL, NULL)
  D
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
