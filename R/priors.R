# Prior settings of a diallel fit. Every scale is in units of the response's standard deviation:
# the fit standardises the response, works on that scale and reports on the original one.

diallel_priors <- function(fixed_sd = 10, group_df = 1, group_scale = 0.25, sigma_df = 1,
                           sigma_scale = 0.5, sex_prob = NULL) {
  priors <- structure(list(fixed_sd = fixed_sd, group_df = group_df, group_scale = group_scale,
                           sigma_df = sigma_df, sigma_scale = sigma_scale, sex_prob = sex_prob),
                      class = "diallel_priors")
  check_priors(priors)
  priors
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
