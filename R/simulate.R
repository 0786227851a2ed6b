# A diallel with known effects, drawn from the model that diallel() fits.

simulate_diallel <- function(n_strains = 4, n_per_cross = 10, selfs = TRUE, reciprocals = TRUE,
                             effects = "full", effect_sd = 1, noise_sd = 1, mean = 0,
                             inbred = 0, sex = FALSE, sex_effect = 0, sex_effects = FALSE,
                             strains = NULL) {
  J <- check_count(n_strains, "n_strains", 2)
  reps <- check_count(n_per_cross, "n_per_cross", 1)
  check_flag(selfs, "selfs")
  check_flag(reciprocals, "reciprocals")
  check_flag(sex, "sex")
  num <- function(x, arg, positive = FALSE) {
    if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || (positive && x <= 0))
      stop(sprintf("`%s` must be one %snumber", arg, if (positive) "positive " else "finite "),
           call. = FALSE)
  }
  num(noise_sd, "noise_sd", TRUE); num(mean, "mean"); num(inbred, "inbred")
  num(sex_effect, "sex_effect")
  if (is.null(strains)) strains <- if (J <= 26) LETTERS[seq_len(J)] else sprintf("S%d", seq_len(J))
  check_strain_labels(strains, J)
  strains <- as.character(strains)
  classes <- resolve_effects(effects)
  sex_classes <- resolve_sex_effects(sex_effects, classes)
  if (length(sex_classes) && !sex)
    stop("`sex_effects` needs `sex = TRUE`", call. = FALSE)
  sex_classes <- intersect(sex_classes, classes)
  if (!is.numeric(effect_sd) || !length(effect_sd) || any(!is.finite(effect_sd)) ||
      any(effect_sd < 0))
    stop("`effect_sd` must hold non-negative numbers, one or one per class", call. = FALSE)

  # The design has about J^2 * n_per_cross rows and J^2 columns (one per pair of strains and
  # class): refuse a request whose design could not be held, before anything is allocated.
  cells_needed <- as.double(J)^2 * reps * (as.double(J)^2 + 3 * J + 3)
  if (cells_needed > .Machine$integer.max)
    stop(sprintf(paste("`n_strains` = %d with `n_per_cross` = %d asks for a design of about",
                       "%.2g cells, more than the %d a design may hold"),
                 J, reps, cells_needed, .Machine$integer.max), call. = FALSE)
  cells <- expand.grid(mother = seq_len(J), father = seq_len(J))
  if (!selfs) cells <- cells[cells$mother != cells$father, ]
  if (!reciprocals) cells <- cells[cells$mother <= cells$father, ]
  if (!nrow(cells)) stop("no crosses are left to simulate", call. = FALSE)
  j <- rep(cells$mother, each = reps)
  k <- rep(cells$father, each = reps)
  n <- length(j)
  z <- if (sex) ifelse(stats::runif(n) < 0.5, -0.5, 0.5) else numeric(n)

  layout <- diallel_layout(strains, classes, sex_classes, sex, character(0))
  check_effect_names(layout, "the labels of `strains`")
  truth <- numeric(length(layout$coef_names))
  names(truth) <- layout$coef_names
  truth["(Intercept)"] <- mean
  if (sex) truth["sex"] <- sex_effect
  if ("inbred" %in% layout$fixed) truth["inbred"] <- inbred
  for (g in layout$groups) {
    sd_g <- value_for_group(effect_sd, g)
    if (is.na(sd_g)) stop(sprintf("`effect_sd` has no entry for \"%s\"", g), call. = FALSE)
    idx <- which(layout$group_of == g)
    truth[idx] <- stats::rnorm(length(idx), 0, sd_g)
  }
  X <- design_sparse(layout, j, k, z, NULL)
  y <- as.vector(X %*% truth) + stats::rnorm(n, 0, noise_sd)
  out <- data.frame(mother = factor(strains[j], levels = strains),
                    father = factor(strains[k], levels = strains))
  if (sex) out$sex <- factor(ifelse(z > 0, "M", "F"), levels = c("F", "M"))
  out$y <- y
  attr(out, "truth") <- truth
  attr(out, "noise_sd") <- noise_sd
  out
}
