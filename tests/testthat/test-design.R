# Design matrix of a diallel, checked cell by cell against the class definitions written out
# independently here: additive [j=s]+[k=s]; inbred [j=k=s] (and overall [j=k]); maternal
# ([j=s]-[k=s])/2; symmetric [{j,k}={s,t}]; asymmetric ([j=s,k=t]-[j=t,k=s])/2, s < t.

expected_value <- function(name, j, k, z, strains) {
  sexed <- startsWith(name, "sex:")
  base <- sub("^sex:", "", name)
  f <- if (sexed) z else 1
  if (base == "(Intercept)") return(1)
  if (base == "sex") return(z)
  if (base == "inbred") return(f * (j == k))
  cls <- sub("\\[.*$", "", base)
  lab <- strsplit(sub("^.*\\[(.*)\\]$", "\\1", base), ":")[[1]]
  s <- match(lab[1], strains); t <- if (length(lab) > 1) match(lab[2], strains)
  v <- switch(cls,
    additive = (j == s) + (k == s),
    inbred = as.numeric(j == s && k == s),
    maternal = ((j == s) - (k == s)) / 2,
    symmetric = as.numeric((j == s && k == t) || (j == t && k == s)),
    asymmetric = ((j == s && k == t) - (j == t && k == s)) / 2)
  f * v
}

cells_of <- function(J, selfs, reciprocals) {
  g <- expand.grid(j = seq_len(J), k = seq_len(J))
  if (!selfs) g <- g[g$j != g$k, ]
  if (!reciprocals) g <- g[g$j <= g$k, ]
  g
}

test_that("every design cell follows the class definitions, with and without selfs and reciprocals", {
  strains <- c("A", "B", "C")
  designs <- expand.grid(selfs = c(TRUE, FALSE), reciprocals = c(TRUE, FALSE))
  for (d in seq_len(nrow(designs))) {
    g <- cells_of(3, designs$selfs[d], designs$reciprocals[d])
    g <- rbind(g, g)                      # each cell once per sex
    z <- rep(c(-0.5, 0.5), each = nrow(g) / 2)
    lay <- Corvane:::diallel_layout(strains, Corvane:::diallel_classes,
                                    Corvane:::diallel_classes, TRUE, character(0))
    X <- Corvane:::design_rows(lay, g$j, g$k, z, NULL)
    expect_identical(colnames(X)[1:4], c("(Intercept)", "sex", "inbred", "sex:inbred"))
    expect_identical(ncol(X), 4L + 2L * (3L + 3L + 3L + 3L + 3L))
    E <- X
    for (r in seq_len(nrow(g))) for (cn in colnames(X))
      E[r, cn] <- expected_value(cn, g$j[r], g$k[r], z[r], strains)
    expect_identical(X, E, label = sprintf("design %d", d))
  }
})

test_that("the half-difference between the sexes sits in the sex column and the interactions only", {
  lay <- Corvane:::diallel_layout(c("A", "B", "C", "D"), Corvane:::diallel_classes,
                                  c("additive", "maternal"), TRUE, "w")
  g <- cells_of(4, TRUE, TRUE)
  w <- matrix(seq_len(nrow(g)) / 7, ncol = 1)
  up <- Corvane:::design_rows(lay, g$j, g$k, rep(0.5, nrow(g)), w)
  down <- Corvane:::design_rows(lay, g$j, g$k, rep(-0.5, nrow(g)), w)
  mid <- Corvane:::design_rows(lay, g$j, g$k, rep(0, nrow(g)), w)
  d <- (up - down) / 2
  expect_true(all(d[, 2] == 0.5))                        # 0-based column 1: the sex coding
  sexed <- grepl("^sex", colnames(d))
  expect_true(all(d[, !sexed] == 0))
  expect_equal(d[, "sex:additive[B]"], mid[, "additive[B]"] / 2)
  expect_equal(d[, "sex:maternal[C]"], mid[, "maternal[C]"] / 2)
  expect_true(all(mid[, sexed] == 0))                     # the midpoint has no sex-specific part
  expect_equal(up, mid + d)
})

test_that("classes the present crosses cannot inform are dropped", {
  cases <- list(
    list(selfs = TRUE, reciprocals = TRUE, kept = Corvane:::diallel_classes),
    list(selfs = FALSE, reciprocals = TRUE,
         kept = c("additive", "maternal", "symmetric", "asymmetric")),
    list(selfs = TRUE, reciprocals = FALSE, kept = c("additive", "inbred", "symmetric")),
    list(selfs = FALSE, reciprocals = FALSE, kept = c("additive", "symmetric")))
  for (cs in cases) {
    g <- as.matrix(cells_of(5, cs$selfs, cs$reciprocals))
    expect_identical(Corvane:::informed_classes(Corvane:::diallel_classes, g, 5), cs$kept)
  }
  # asked-for subsets are kept as long as they add information
  g <- as.matrix(cells_of(5, FALSE, FALSE))
  expect_identical(Corvane:::informed_classes(c("additive", "maternal"), g, 5),
                   c("additive", "maternal"))
})

test_that("effect sets and class names resolve to classes in a fixed order", {
  expect_identical(Corvane:::resolve_effects("full"), Corvane:::diallel_classes)
  expect_identical(Corvane:::resolve_effects(c("asymmetric", "additive", "symmetric")),
                   c("additive", "symmetric", "asymmetric"))
  expect_identical(Corvane:::resolve_effects("epistatic"), c("additive", "symmetric", "asymmetric"))
  expect_identical(Corvane:::resolve_effects("none"), character(0))
  expect_error(Corvane:::resolve_effects("dominance"),
               "`effects` has an unknown entry \"dominance\"", fixed = TRUE)
})

test_that("simulate_diallel draws its effects and noise from R's stream in a fixed order", {
  set.seed(42)
  d <- simulate_diallel(3, n_per_cross = 2, sex = TRUE, sex_effects = "additive",
                        effect_sd = c(additive = 1, inbred = 0.5, maternal = 0.3,
                                      symmetric = 0.2, asymmetric = 0.1),
                        noise_sd = 0.7, mean = 5, inbred = -1, sex_effect = 0.4)
  truth <- attr(d, "truth")
  n <- nrow(d)
  expect_identical(n, 18L)
  set.seed(42)
  z <- ifelse(runif(n) < 0.5, -0.5, 0.5)
  sds <- c(1, 0.5, 0.3, 0.2, 0.1, 1)
  sizes <- c(3, 3, 3, 3, 3, 3)
  eff <- unlist(Map(function(m, s) rnorm(m, 0, s), sizes, sds))
  noise <- rnorm(n, 0, 0.7)
  expect_identical(names(truth)[1:3], c("(Intercept)", "sex", "inbred"))
  expect_identical(unname(truth[1:3]), c(5, 0.4, -1))
  expect_identical(unname(truth[-(1:3)]), eff)
  expect_identical(ifelse(d$sex == "M", 0.5, -0.5), z)
  j <- as.integer(d$mother); k <- as.integer(d$father)
  X <- Corvane:::design_rows(Corvane:::diallel_layout(c("A", "B", "C"),
                             Corvane:::diallel_classes, "additive", TRUE, character(0)),
                             j, k, z, NULL)
  expect_equal(d$y, drop(X %*% truth) + noise)
  half <- simulate_diallel(4, 1, selfs = FALSE, reciprocals = FALSE)
  expect_true(all(as.integer(half$mother) < as.integer(half$father)))
  expect_identical(nrow(half), 6L)
})

test_that("simulate_diallel stops on bad settings with a message naming the argument", {
  cases <- list(
    list(quote(simulate_diallel(Inf)), "`n_strains` must be a whole number of at least 2"),
    list(quote(simulate_diallel(3, 1e10)), "`n_per_cross` must be at most 2147483647"),
    list(quote(simulate_diallel(3, selfs = NA)), "`selfs` must be TRUE or FALSE"),
    list(quote(simulate_diallel(65536)),
         "`n_strains` = 65536 with `n_per_cross` = 10 asks for a design of about"),
    list(quote(simulate_diallel(200, 2)), "more than the 2147483647 a design may hold"),
    list(quote(simulate_diallel(3, effect_sd = c(additive = 1))),
         "`effect_sd` has no entry for \"inbred\""),
    list(quote(simulate_diallel(3, strains = c("a", "a", "b"))),
         "`strains` must hold `n_strains` distinct labels"),
    list(quote(simulate_diallel(3, sex_effects = TRUE)), "`sex_effects` needs `sex = TRUE`"),
    list(quote(simulate_diallel(2, selfs = FALSE, reciprocals = FALSE, noise_sd = 0)),
         "`noise_sd` must be one positive number"))
  for (cs in cases)
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, label = deparse(cs[[1]]))
})

# The check as it was first written: one decomposition of the cells' whole design per class.
# The split check must make the same decisions.
informed_classes_by_qr <- function(classes, cells, J, levels = list(strains = seq_len(J))) {
  rows <- list(j = cells[, 1], k = cells[, 2])
  base <- matrix(1, length(rows$j), 1)
  rank_of <- function(M) qr(M, tol = 1e-8)$rank
  r0 <- rank_of(base)
  kept <- character(0)
  for (cl in Corvane:::priority_order(intersect(Corvane:::known_classes, classes))) {
    trial <- cbind(base, Corvane:::identification_columns(Corvane:::class_entry(cl), rows,
                                                           levels))
    r1 <- rank_of(trial)
    if (r1 > r0) {
      kept <- c(kept, cl)
      base <- trial
      r0 <- r1
    }
  }
  Corvane:::known_classes[Corvane:::known_classes %in% kept]
}

test_that("the split identifiability check decides as the decomposition of the whole design", {
  sets <- list(Corvane:::diallel_classes, c("additive", "sca", "asymmetric"),
               c("additive", "maternal"), c("inbred", "maternal", "asymmetric"),
               c("symmetric", "asymmetric"), c("sca", "maternal"), c("additive", "sca"))
  with_seed <- function(seed, code) {
    old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
    on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
      assign(".Random.seed", old, globalenv()))
    set.seed(seed)
    code
  }
  designs <- with_seed(16, {
    out <- list()
    for (J in 2:6) for (selfs in c(TRUE, FALSE)) for (reciprocals in c(TRUE, FALSE))
      out[[length(out) + 1]] <- list(J = J, cells = as.matrix(cells_of(J, selfs, reciprocals)))
    # partial diallels: random subsets of the crosses, a few reciprocals or selfs missing
    for (r in 1:80) {
      J <- sample(2:7, 1)
      all <- as.matrix(expand.grid(j = seq_len(J), k = seq_len(J)))
      out[[length(out) + 1]] <- list(J = J, cells = all[sample(nrow(all), sample(nrow(all), 1)),
                                                        , drop = FALSE])
    }
    for (J in c(5, 8)) {
      all <- as.matrix(expand.grid(j = seq_len(J), k = seq_len(J)))
      recip <- which(all[, 1] > all[, 2])
      selfs <- which(all[, 1] == all[, 2])
      out[[length(out) + 1]] <- list(J = J, cells = all[-sample(recip, 3), ])
      out[[length(out) + 1]] <- list(J = J, cells = all[-sample(selfs, 2), ])
      out[[length(out) + 1]] <- list(J = J, cells = all[-c(selfs[-1], sample(recip, 2)), ])
    }
    out
  })
  drops <- 0
  for (d in designs) for (cl in sets) {
    want <- informed_classes_by_qr(cl, d$cells, d$J)
    expect_identical(Corvane:::informed_classes(cl, d$cells, d$J), want,
                     label = sprintf("J = %d, %d cells, classes %s", d$J, nrow(d$cells),
                                     paste(cl, collapse = "+")))
    drops <- drops + (length(want) < length(cl))
  }
  expect_gt(drops, 50)                      # the designs exercise dropping, not only keeping
})

test_that("a class's nonzeros are its columns' nonzeros", {
  cases <- list(cells_of(4, TRUE, TRUE), cells_of(4, FALSE, TRUE), cells_of(5, TRUE, FALSE),
                data.frame(j = c(3, 1, 2, 2, 4), k = c(1, 3, 2, 4, 1)))
  for (cl in Corvane:::known_classes) {
    entry <- Corvane:::class_entry(cl)
    if (is.null(entry$nonzeros)) next
    for (g in cases) {
      J <- max(g$j, g$k)
      rows <- list(j = g$j, k = g$k); levels <- list(strains = seq_len(J))
      X <- entry$columns(rows, levels)
      nz <- entry$nonzeros(rows, levels)
      expect_false(anyDuplicated(cbind(nz$i, nz$col)) > 0, label = cl)
      rebuilt <- matrix(0, nrow(X), ncol(X))
      rebuilt[cbind(nz$i, nz$col)] <- nz$x
      expect_identical(rebuilt, X, label = cl)
    }
  }
})
