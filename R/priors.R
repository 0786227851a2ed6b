# Prior settings of a diallel fit. Every scale is in units of the response's standard deviation:
# the fit standardises the response, works on that scale and reports on the original one.

diallel_priors <- function(fixed_sd = 10, group_df = 1, group_scale = 0.25, sigma_df = 1,
                           sigma_scale = 0.5, sex_prob = NULL) {
  positive_number <- function(x, arg) {
    if (!is.numeric(x) || length(x) != 1 || is.na(x) || !is.finite(x) || x <= 0)
      stop(sprintf("`%s` must be one positive finite number", arg), call. = FALSE)
  }
  positive_number(fixed_sd, "fixed_sd")
  positive_number(sigma_df, "sigma_df")
  positive_number(sigma_scale, "sigma_scale")
  per_group <- function(x, arg) {
    if (!is.numeric(x) || !length(x) || anyNA(x) || any(!is.finite(x)) || any(x <= 0))
      stop(sprintf("`%s` must hold positive finite numbers", arg), call. = FALSE)
    # Names are checked against the model's groups when a fit reads them: a random term or
    # an environment's class is named by the model.
    if (length(x) > 1 || !is.null(names(x))) {
      nm <- names(x)
      if (is.null(nm) || any(is.na(nm) | !nzchar(nm)) || anyDuplicated(nm))
        stop(sprintf(paste0("`%s` must be one number or a vector named by classes (%s) or ",
                            "other groups of the model"), arg,
                     paste0('"', diallel_classes, '"', collapse = ", ")), call. = FALSE)
    }
    x
  }
  per_group(group_df, "group_df")
  per_group(group_scale, "group_scale")
  if (!is.null(sex_prob) && (!is.numeric(sex_prob) || length(sex_prob) != 1 ||
                             is.na(sex_prob) || sex_prob <= 0 || sex_prob >= 1))
    stop("`sex_prob` must be NULL or one probability strictly between 0 and 1", call. = FALSE)
  structure(list(fixed_sd = fixed_sd, group_df = group_df, group_scale = group_scale,
                 sigma_df = sigma_df, sigma_scale = sigma_scale, sex_prob = sex_prob),
            class = "diallel_priors")
}

print.diallel_priors <- function(x, ...) {
  defaults <- formals(diallel_priors)
  # A per-class setting names the classes it sets; the other classes keep the default.
  show <- function(v, arg) if (length(v) == 1 && is.null(names(v))) format(v) else
    paste0(paste(names(v), format(v), sep = " = ", collapse = ", "), ", others ",
           format(defaults[[arg]]))
  cat("Diallel priors (scales in response standard deviations)\n")
  cat("  fixed effects:       normal, sd ", format(x$fixed_sd), "\n", sep = "")
  cat("  group variances:     scaled inverse chi-squared, df ", show(x$group_df, "group_df"),
      "; scale ", show(x$group_scale, "group_scale"), "\n", sep = "")
  cat("  noise variance:      scaled inverse chi-squared, df ", format(x$sigma_df),
      "; scale ", format(x$sigma_scale), "\n", sep = "")
  cat("  unknown sex:         ", if (is.null(x$sex_prob)) "observed share of the second level"
      else paste0("probability ", format(x$sex_prob), " of the second level"), "\n", sep = "")
  invisible(x)
}

# Value of a per-group setting for group `g` ("additive", "sex:maternal", "block", ...): the
# one unnamed value, else a named entry for the group itself, else for its class (of a
# sex-specific group), else NA.
value_for_group <- function(x, g) {
  if (length(x) == 1 && is.null(names(x))) return(unname(x))
  if (g %in% names(x)) return(unname(x[[g]]))
  base <- sub("^sex:", "", g)
  if (base %in% names(x)) return(unname(x[[base]]))
  NA_real_
}

# Stop unless every name of a per-group setting is a group of the model or a class (a class
# the crosses cannot inform may be named and is then unused).
check_prior_names <- function(priors, groups) {
  known <- unique(c(groups, known_classes, paste0("sex:", known_classes)))
  for (arg in c("group_df", "group_scale")) {
    bad <- setdiff(names(priors[[arg]]), known)
    if (length(bad))
      stop(sprintf(paste0("`%s` must be one number or a vector named by classes or groups of ",
                          "this model (%s); it names %s"), arg,
                   paste0('"', groups, '"', collapse = ", "),
                   paste0('"', bad, '"', collapse = ", ")), call. = FALSE)
  }
}

# Sampler prior arguments for the groups of a layout. A scaled inverse chi-squared (nu, s^2)
# is the inverse gamma with shape nu / 2 and scale nu * s^2 / 2.
group_prior_arguments <- function(priors, groups) {
  defaults <- diallel_priors()
  df <- scale <- numeric(length(groups))
  for (i in seq_along(groups)) {
    df[i] <- value_for_group(priors$group_df, groups[i])
    if (is.na(df[i])) df[i] <- defaults$group_df
    scale[i] <- value_for_group(priors$group_scale, groups[i])
    if (is.na(scale[i])) scale[i] <- defaults$group_scale
  }
  list(dftau = df / 2, mtau = df * scale^2 / 2)
}
