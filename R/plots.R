# Plots of a fitted diallel, each a ggplot object: effects per class, trace and density of
# chosen parameters, variance shares and the heat map of the cross means.

plot.diallel_fit <- function(x, type = c("effects", "trace", "density", "shares", "table"),
                             pars = NULL, level = 0.95, ...) {
  check_dots("plot", ...)
  type <- match.arg(type)
  switch(type,
         effects = plot_effects(x, pars),
         trace = plot_chains(x, pars, "trace"),
         density = plot_chains(x, pars, "density"),
         shares = {
           if (!is.null(pars)) stop("`pars` is not used by type = \"shares\"", call. = FALSE)
           plot(variance_shares(x, level = level))
         },
         table = {
           if (!is.null(pars)) stop("`pars` is not used by type = \"table\"", call. = FALSE)
           plot(diallel_table(x, level = level))
         })
}

# Facet labels: the class titles of the summary, and the variances.
effect_panels <- function(groups, layout = NULL)
  c(vapply(groups, class_title, "", layout = layout, USE.NAMES = FALSE), "Variance components")

plot_effects <- function(x, pars) {
  lay <- x$layout
  groups <- lay$groups
  if (!length(groups)) stop("the fit has no effect classes to plot", call. = FALSE)
  choices <- c(groups, "variance")
  if (is.null(pars)) pars <- choices
  if (!is.character(pars) || !length(pars) || anyNA(pars) || !all(pars %in% choices))
    stop(sprintf("`pars` must name effect classes of the fit or \"variance\": %s",
                 paste0('"', choices, '"', collapse = ", ")), call. = FALSE)
  D <- as.matrix(x)
  p <- length(lay$coef_names)
  parts <- list()
  panels <- effect_panels(groups, lay)
  for (i in seq_along(choices)) {
    if (!choices[i] %in% pars) next
    cols <- if (choices[i] == "variance") p + seq_along(groups) else which(lay$group_of == choices[i])
    S <- D[, cols, drop = FALSE]
    q <- apply(S, 2, stats::quantile, probs = c(0.025, 0.25, 0.75, 0.975), names = FALSE)
    q <- matrix(q, nrow = 4)
    labels <- if (choices[i] == "variance") sub("^var\\((.*)\\)$", "\\1", colnames(S)) else
      effect_label(colnames(S))
    parts[[i]] <- data.frame(panel = panels[i], label = labels, mean = unname(colMeans(S)),
                             lo95 = q[1, ], lo50 = q[2, ], hi50 = q[3, ], hi95 = q[4, ],
                             stringsAsFactors = FALSE)
  }
  df <- do.call(rbind, parts)
  # Within each panel the effects are ordered by their posterior mean, the largest on top; a
  # key unique to the panel keeps labels shared by two classes apart.
  df$panel <- factor(df$panel, levels = panels)
  df <- df[order(df$panel, df$mean), ]
  df$key <- factor(paste(df$panel, df$label, sep = "\r"),
                   levels = unique(paste(df$panel, df$label, sep = "\r")))
  strip_key <- function(b) sub("^.*\r", "", b)
  ggplot2::ggplot(df, ggplot2::aes(y = .data$key)) +
    ggplot2::geom_vline(xintercept = 0, linetype = "dashed", colour = "grey50") +
    ggplot2::geom_linerange(ggplot2::aes(xmin = .data$lo95, xmax = .data$hi95),
                            colour = "steelblue3", linewidth = 0.4) +
    ggplot2::geom_linerange(ggplot2::aes(xmin = .data$lo50, xmax = .data$hi50),
                            colour = "steelblue4", linewidth = 1.2) +
    ggplot2::geom_point(ggplot2::aes(x = .data$mean), size = 1.6) +
    ggplot2::scale_y_discrete(labels = strip_key) +
    ggplot2::facet_wrap(ggplot2::vars(.data$panel), scales = "free") +
    ggplot2::labs(x = "posterior mean with 50% and 95% intervals", y = NULL) +
    ggplot2::theme_bw()
}

# The chains' draws of `pars` (default: the variance components) in long form.
chain_frame <- function(x, pars) {
  if (x$method != "mcmc") stop("a fit by method = \"mode\" has no chains", call. = FALSE)
  known <- colnames(x$draws[[1]])
  if (is.null(pars)) pars <- known[-seq_along(x$layout$coef_names)]
  if (!is.character(pars) || !length(pars) || anyNA(pars) || !all(pars %in% known))
    stop(sprintf("`pars` must name parameters of the fit, such as %s",
                 paste0('"', utils::head(known, 3), '"', collapse = ", ")), call. = FALSE)
  pars <- unique(pars)
  iteration <- x$warmup + x$thin * seq_len(nrow(x$draws[[1]]))
  do.call(rbind, lapply(seq_along(x$draws), function(ch) {
    M <- x$draws[[ch]][, pars, drop = FALSE]
    data.frame(parameter = factor(rep(pars, each = nrow(M)), levels = pars),
               iteration = rep(iteration, length(pars)), value = as.vector(M),
               chain = factor(ch, levels = seq_along(x$draws)))
  }))
}

plot_chains <- function(x, pars, what) {
  df <- chain_frame(x, pars)
  base <- if (what == "trace") {
    ggplot2::ggplot(df, ggplot2::aes(x = .data$iteration, y = .data$value,
                                     colour = .data$chain)) +
      ggplot2::geom_line(linewidth = 0.3, alpha = 0.8) +
      ggplot2::labs(x = "iteration", y = NULL)
  } else {
    ggplot2::ggplot(df, ggplot2::aes(x = .data$value, colour = .data$chain)) +
      ggplot2::geom_density() +
      ggplot2::labs(x = NULL, y = "density")
  }
  base + ggplot2::facet_wrap(ggplot2::vars(.data$parameter), scales = "free") +
    ggplot2::theme_bw()
}

plot.diallel_shares <- function(x, ...) {
  check_dots("plot", ...)
  if (x$infinite_noise)
    stop("the shares are not defined: the Student-t noise has infinite variance", call. = FALSE)
  tab <- x$table[x$table$kind != "summary", ]
  names_type <- c(cross = "F1 crosses", self = "Selfs")
  tab$type <- factor(names_type[tab$type], levels = names_type[unique(tab$type)])
  tab$class <- factor(tab$class, levels = rev(c(rownames(x$multipliers), "noise")))
  g <- ggplot2::ggplot(tab, ggplot2::aes(y = .data$class, x = .data$median)) +
    ggplot2::geom_point(size = 2)
  if (x$method == "mcmc")
    g <- g + ggplot2::geom_errorbarh(ggplot2::aes(xmin = .data$lower, xmax = .data$upper),
                                     height = 0.25)
  g + ggplot2::facet_wrap(ggplot2::vars(.data$type)) +
    ggplot2::scale_x_continuous(limits = c(0, 1)) +
    ggplot2::labs(x = if (x$method == "mcmc") sprintf(
      "share of the variance of an observation (median, %g%% interval)", 100 * x$level) else
        sprintf("share of the variance of an observation (%s)", if (x$method == "joint")
          "joint posterior mode" else "approximate posterior means"), y = NULL) +
    ggplot2::theme_bw()
}

plot.diallel_table <- function(x, ...) {
  check_dots("plot", ...)
  tab <- x$table
  tab$mother <- factor(tab$mother, levels = rev(x$strains))
  tab$label <- format(round_for_display(tab$mean, 2), digits = 3)
  tab$seen <- factor(ifelse(tab$n > 0, "observed", "not observed"),
                     levels = c("observed", "not observed"))
  g <- ggplot2::ggplot(tab, ggplot2::aes(x = .data$father, y = .data$mother)) +
    ggplot2::geom_tile(ggplot2::aes(fill = .data$mean), colour = "white") +
    ggplot2::geom_text(ggplot2::aes(label = .data$label, fontface = .data$seen), size = 3) +
    ggplot2::scale_discrete_manual("fontface", values = c(observed = "plain",
                                                          `not observed` = "italic"),
                                   drop = FALSE, name = NULL) +
    ggplot2::scale_fill_gradient2(midpoint = stats::median(tab$mean), low = "#2166AC",
                                  mid = "#F7F7F7", high = "#B2182B", name = "mean") +
    ggplot2::coord_equal() +
    ggplot2::labs(x = "father", y = "mother") +
    ggplot2::theme_minimal()
  if (!is.null(x$sex_levels)) g <- g + ggplot2::facet_wrap(ggplot2::vars(.data$sex))
  g
}
