# Model terms beside the diallel classes: random intercept terms of factors written in the
# formula, `(1 | block)` or `(1 | year:block)`, and the environment, whose main effect is fixed
# and whose interaction with each diallel class is a class of its own.
#
# A factor of the model (a random term's grouping or the environment) enters the design through
# its weights: an n x L matrix with one column per level, one-hot for observed rows. A row of
# equal weights 1 / L stands for the average over the levels and a row of zeros leaves the
# factor out (a random term's population mean).

# Split a formula into its fixed part and its random terms. Returns the fixed formula (same
# environment) and the random terms as a list of variable-name vectors, named by their labels
# ("block", "year:block").
split_random_terms <- function(formula) {
  supported <- paste0("random terms must be intercepts of factors, such as `(1 | block)` or ",
                      "`(1 | year:block)`")
  random <- list()
  is_bar <- function(e) is.call(e) && (identical(e[[1]], as.name("|")) ||
                                         identical(e[[1]], as.name("||")))
  grouping <- function(g, text) {
    if (is.name(g)) return(as.character(g))
    if (is.call(g) && identical(g[[1]], as.name(":")) && length(g) == 3)
      return(c(grouping(g[[2]], text), grouping(g[[3]], text)))
    stop(sprintf("`formula` has the random term `%s`: %s, named by columns joined with \":\"",
                 text, supported), call. = FALSE)
  }
  take <- function(e) {
    text <- paste0("(", paste(deparse(e), collapse = " "), ")")
    if (identical(e[[1]], as.name("||")))
      stop(sprintf(paste0("`formula` has the term `%s`: uncorrelated terms `||` are not ",
                          "supported; %s"), text, supported), call. = FALSE)
    lhs <- e[[2]]
    if (!(is.numeric(lhs) && length(lhs) == 1 && lhs == 1))
      stop(sprintf(paste0("`formula` has the term `%s`: random slopes and correlated terms are ",
                          "not supported; %s, each with its own variance"), text, supported),
           call. = FALSE)
    vars <- grouping(e[[3]], text)
    label <- paste(vars, collapse = ":")
    if (label %in% names(random))
      stop(sprintf("`formula` has the random term `(1 | %s)` twice", label), call. = FALSE)
    random[[label]] <<- vars
  }
  # Walk the sums of the right-hand side, taking out the random terms.
  walk <- function(e) {
    if (is.call(e) && identical(e[[1]], as.name("(")) && is_bar(e[[2]])) {
      take(e[[2]]); return(NULL)
    }
    if (is_bar(e)) { take(e); return(NULL) }
    if (is.call(e) && identical(e[[1]], as.name("+"))) {
      parts <- lapply(as.list(e)[-1], walk)
      parts <- parts[!vapply(parts, is.null, logical(1))]
      if (!length(parts)) return(NULL)
      if (length(parts) == 1) return(if (length(e) == 2) e else parts[[1]])
      return(as.call(c(list(as.name("+")), parts)))
    }
    if (is.call(e) && identical(e[[1]], as.name("-")) && length(e) == 3 &&
        !contains_bar(e[[3]])) {
      kept <- walk(e[[2]])
      return(as.call(list(as.name("-"), if (is.null(kept)) 1 else kept, e[[3]])))
    }
    if (contains_bar(e))
      stop(sprintf(paste0("`formula` has a random term inside `%s`: %s, added to the rest of ",
                          "the formula"), paste(deparse(e), collapse = " "), supported),
           call. = FALSE)
    e
  }
  contains_bar <- function(e) is_bar(e) || (is.call(e) && any(vapply(as.list(e)[-1],
                                                                      contains_bar, logical(1))))
  rhs <- walk(formula[[3]])
  if (is.null(rhs)) rhs <- 1
  fixed <- formula
  fixed[[3]] <- rhs
  list(fixed = fixed, random = random)
}

# One factor of the model from columns of `data`: the levels seen (combinations joined with
# ":", in the order of the columns' levels) and each row's level number. `what` names the
# factor in messages.
model_factor <- function(data, vars, what, arg) {
  cols <- lapply(vars, function(v) {
    if (!v %in% names(data))
      stop(sprintf("`data` has no column \"%s\" (used in %s)", v, what), call. = FALSE)
    x <- data[[v]]
    if (anyNA(x))
      stop(sprintf("`%s`: the column \"%s\" (%s) must not hold missing values", arg, v, what),
           call. = FALSE)
    if (!is.factor(x) && !is.character(x) && !is.numeric(x) && !is.logical(x))
      stop(sprintf("`%s`: the column \"%s\" (%s) must be a factor, character, numeric or logical",
                   arg, v, what), call. = FALSE)
    if (is.factor(x)) droplevels(x) else factor(x)
  })
  f <- if (length(cols) == 1) cols[[1]] else interaction(cols, sep = ":", drop = TRUE,
                                                         lex.order = TRUE)
  f <- droplevels(f)
  if (nlevels(f) < 2)
    stop(sprintf("`%s`: %s needs at least 2 levels in `data`, but \"%s\" has %d", arg, what,
                 paste(vars, collapse = ":"), nlevels(f)), call. = FALSE)
  list(vars = vars, levels = levels(f), code = as.integer(f))
}

# The weights of a factor's rows: one-hot for level numbers, equal weights 1 / L for `average`
# rows and zeros for `none` rows (both logical, or NULL).
factor_weights <- function(code, L, average = NULL, none = NULL) {
  n <- length(code)
  W <- matrix(0, n, L)
  at <- which(!is.na(code))
  W[cbind(at, code[at])] <- 1
  if (!is.null(average)) W[which(average), ] <- 1 / L
  if (!is.null(none)) W[which(none), ] <- 0
  W
}

# The level numbers of a factor of a fit for the rows of `newdata`: NA where the columns are
# absent or missing; an unknown level is an error.
newdata_factor <- function(fac, newdata, what) {
  n <- nrow(newdata)
  if (!all(fac$vars %in% names(newdata))) return(rep(NA_integer_, n))
  parts <- lapply(fac$vars, function(v) as.character(newdata[[v]]))
  key <- do.call(paste, c(parts, sep = ":"))
  key[Reduce(`|`, lapply(parts, is.na))] <- NA
  code <- match(key, fac$levels)
  bad <- unique(key[is.na(code) & !is.na(key)])
  if (length(bad))
    stop(sprintf("`newdata` holds levels of %s the fit does not know: %s", what,
                 paste0('"', bad, '"', collapse = ", ")), call. = FALSE)
  code
}

# Rows `rows` of a list of factor weights.
weight_rows <- function(weights, rows) lapply(weights, function(W) W[rows, , drop = FALSE])

# The key of a model factor's weights among the per-row variables and of its levels among the
# layout's levels: apart from the strains and the parents' `j` and `k`, whatever its name.
factor_key <- function(name) paste0("~", name)

# The entry of a class's interaction with the environment `env` (name, levels): the class's
# columns within each environment, one environment after the other, labelled "A:1951"; the
# class's fixed companions also vary by environment ("inbred:year[1951]", in the effects coding
# of the environment's main effect).
environment_entry <- function(base, env) {
  key <- factor_key(env$name)
  E <- length(env$levels)
  within <- function(W, x) do.call(cbind, lapply(seq_len(ncol(W)), function(e) x * W[, e]))
  fixed <- list()
  for (nm in names(base$fixed)) for (e in seq_len(E - 1)) {
    fixed[[sprintf("%s:%s[%s]", nm, env$name, env$levels[e])]] <- local({
      f <- base$fixed[[nm]]; at <- e
      function(rows, levels) {
        W <- rows[[key]]
        f(rows, levels) * (W[, at] - W[, ncol(W)])
      }
    })
  }
  entry <- effect_class(
    paste0(base$name, ":", env$name), paste0(base$title, " by ", env$name),
    priority = base$priority,
    columns = function(rows, levels) within(rows[[key]], base$columns(rows, levels)),
    nonzeros = function(rows, levels) {
      W <- rows[[key]]
      nz <- entry_nonzeros(base, rows, levels)
      pb <- length(base$labels(levels))
      parts <- lapply(seq_len(ncol(W)), function(e) {
        w <- W[nz$i, e]
        keep <- w != 0
        list(i = nz$i[keep], col = (e - 1L) * pb + nz$col[keep], x = nz$x[keep] * w[keep])
      })
      lapply(c(i = "i", col = "col", x = "x"), function(f)
        unlist(lapply(parts, `[[`, f), use.names = FALSE))
    },
    labels = function(levels) as.vector(outer(base$labels(levels), levels[[key]], paste,
                                              sep = ":")),
    fixed = fixed, sex = FALSE, vars = key)
  entry$kind <- "environment"
  entry
}

# The entry of a random intercept term: one column per level, its weights.
random_entry <- function(label, fac) {
  key <- factor_key(label)
  entry <- effect_class(label, sprintf("Random term (1 | %s)", label), priority = Inf,
                        columns = function(rows, levels) rows[[key]],
                        nonzeros = function(rows, levels) {
                          W <- rows[[key]]
                          at <- which(W != 0, arr.ind = TRUE)
                          list(i = at[, 1], col = at[, 2], x = W[at])
                        },
                        labels = function(levels) levels[[key]], sex = FALSE, vars = key)
  entry$kind <- "random"
  entry
}

# Which of the kept classes also vary by the environment: an interaction is kept when its
# columns (with its fixed companions) add rank, on the cells (mother, father, environment)
# present, to the intercept, the environment's main effect, the kept classes and the
# interactions kept before it.
#
# As in informed_classes(), the rank is found without decomposing the cells' whole design: the
# cells fall into blocks, one per unordered pair of parents (now with every environment's
# reciprocal crosses, up to twice the environments' number of cells); the columns whose
# nonzeros lie in one block (the epistatic, sca and inbred classes, alone and by environment)
# are projected out block by block and what remains of the others (O(J) per environment) is
# decomposed once per class tried.
informed_environment_classes <- function(classes, j, k, e, J, env) {
  E <- length(env$levels)
  cells <- unique(cbind(j, k, e))
  W <- factor_weights(cells[, 3], E)
  rows <- list(j = cells[, 1], k = cells[, 2])
  rows[[factor_key(env$name)]] <- W
  levels <- list(strains = seq_len(J))
  levels[[factor_key(env$name)]] <- env$levels
  lo <- pmin(rows$j, rows$k); hi <- pmax(rows$j, rows$k)
  block <- match(lo * (J + 1) + hi, unique(lo * (J + 1) + hi))
  state <- list(global = cbind(1, W[, -E, drop = FALSE] - W[, E]),
                local = list(i = integer(0), col = integer(0), x = numeric(0)), ncol_local = 0L)
  # The state with an entry's columns added: its global ones to the dense part, its local ones
  # (renumbered after those already held) to the triplets.
  with_entry <- function(state, entry) {
    parts <- class_nonzeros(entry, rows, levels, block)
    g <- parts$dense_global(!parts$local)
    keep <- parts$local[parts$col]
    loc <- match(parts$col[keep], which(parts$local))
    list(global = if (ncol(g)) cbind(state$global, g) else state$global,
         local = list(i = c(state$local$i, parts$i[keep]),
                      col = c(state$local$col, state$ncol_local + loc),
                      x = c(state$local$x, parts$x[keep])),
         ncol_local = state$ncol_local + sum(parts$local))
  }
  for (cl in classes) state <- with_entry(state, class_entry(cl))
  r0 <- block_rank(state$global, state$local, block)
  kept <- character(0)
  for (cl in priority_order(classes)) {
    trial <- with_entry(state, environment_entry(class_entry(cl), env))
    r1 <- block_rank(trial$global, trial$local, block)
    if (r1 > r0) {
      kept <- c(kept, cl)
      state <- trial
      r0 <- r1
    }
  }
  classes[classes %in% kept]
}

# rank [G L] for global columns G (dense, cells x columns) and local columns L (triplets i, col,
# x whose columns each lie in one block of `block`, blocks of any size): the rank of L, block by
# block, plus the rank of G with the span of L projected out block by block. The projection is
# a sparse matrix on the cells' rows (each block's I - QQ', Q an orthonormal basis of its local
# columns), applied to G column-compressed.
block_rank <- function(G, L, block) {
  Gs <- as_sparse(G)
  scale <- column_scale(Gs)
  if (!length(L$i)) return(reduced_rank(Gs, scale))
  total <- 0L
  ti <- list(); tj <- list(); tx <- list()
  for (t in split(seq_along(L$i), block[L$i])) {
    r <- sort(unique(L$i[t])); cols <- unique(L$col[t])
    M <- matrix(0, length(r), length(cols))
    M[cbind(match(L$i[t], r), match(L$col[t], cols))] <- L$x[t]
    dec <- qr(M, tol = 1e-8)
    if (!dec$rank) next
    total <- total + dec$rank
    Q <- qr.Q(dec)[, seq_len(dec$rank), drop = FALSE]
    ti[[length(ti) + 1L]] <- rep(r, length(r))
    tj[[length(tj) + 1L]] <- rep(r, each = length(r))
    tx[[length(tx) + 1L]] <- as.vector(diag(length(r)) - tcrossprod(Q))
  }
  n <- nrow(G)
  ti <- unlist(ti, use.names = FALSE); tj <- unlist(tj, use.names = FALSE)
  kept <- setdiff(seq_len(n), ti)
  T <- Matrix::sparseMatrix(i = c(kept, ti), j = c(kept, tj),
                            x = c(rep(1, length(kept)), unlist(tx, use.names = FALSE)),
                            dims = c(n, n))
  total + reduced_rank(T %*% Gs, scale)
}
