# Every plot of a fit is a ggplot object that renders without a warning, with and without sex,
# selfs and reciprocals.

render_png <- function(g) {
  f <- tempfile(fileext = ".png")
  on.exit(unlink(f))
  ggplot2::ggsave(f, g, width = 7, height = 5, dpi = 40)
  file.size(f)
}

test_that("each plot builds and renders for fits with and without sex and reciprocals", {
  d_sex <- sim_diallel(51, 4, n_per_cross = 2, sex = TRUE)
  d_half <- sim_diallel(52, 4, n_per_cross = 2, reciprocals = FALSE, selfs = FALSE)
  fits <- list(
    full = fake_diallel_fit(sim_diallel(53, 3, n_per_cross = 2))$fit,
    sex = fake_diallel_fit(d_sex, sex = "sex", sex_effects = TRUE)$fit,
    half = suppressMessages(fake_diallel_fit(d_half))$fit)
  for (nm in names(fits)) {
    fit <- fits[[nm]]
    for (type in c("effects", "trace", "density", "shares", "table")) {
      expect_no_warning(g <- plot(fit, type = type))
      expect_s3_class(g, "ggplot")
      expect_no_warning(size <- render_png(g))
      expect_gt(size, 0)
    }
  }
  # the heat map has a panel per sex, the effects plot one per class and the variances
  expect_identical(nrow(ggplot2::ggplot_build(plot(fits$sex, "table"))$layout$layout), 2L)
  expect_identical(nrow(ggplot2::ggplot_build(plot(fits$half))$layout$layout),
                   length(fits$half$layout$groups) + 1L)
})

test_that("trace and density show the chosen parameters, every chain on one page", {
  d <- sim_diallel(54, 4, n_per_cross = 2)
  fit <- fake_diallel_fit(d, chains = 3, draws = 30)$fit
  pars <- c("var(additive)", "additive[B]", "(Intercept)")
  for (type in c("trace", "density")) {
    g <- plot(fit, type = type, pars = pars)
    expect_identical(levels(g$data$parameter), pars)
    expect_identical(nrow(ggplot2::ggplot_build(g)$layout$layout), 3L)
    expect_setequal(as.integer(as.character(g$data$chain)), 1:3)
    expect_identical(g$data$value[g$data$chain == "2" & g$data$parameter == "additive[B]"],
                     fit$draws[[2]][, "additive[B]"])
  }
  # by default the variance components
  expect_identical(levels(plot(fit, "trace")$data$parameter),
                   colnames(fit$draws[[1]])[-seq_along(fit$layout$coef_names)])
  expect_identical(range(plot(fit, "trace")$data$iteration), c(31, 60))
  # effects of chosen classes only, ordered by their posterior means
  g <- plot(fit, pars = c("maternal", "variance"))
  expect_identical(levels(droplevels(g$data$panel)), c("Maternal effects", "Variance components"))
  mat <- g$data[g$data$panel == "Maternal effects", ]
  expect_false(is.unsorted(mat$mean))
  expect_error(plot(fit, pars = "dominance"), "`pars` must name effect classes of the fit",
               fixed = TRUE)
  expect_error(plot(fit, type = "table", pars = "var(additive)"), "`pars` is not used",
               fixed = TRUE)
  expect_error(plot(fit, type = "bars"), "should be one of")
  expect_error(plot(fit, colour = "red"), "plot() does not use `colour`", fixed = TRUE)
})

test_that("a point estimate plots its effects, shares and table but has no chains", {
  d <- sim_diallel(55, 4, n_per_cross = 3)
  fit <- diallel(y ~ 1, d, method = "mode")
  for (type in c("effects", "shares", "table")) {
    expect_no_warning(g <- plot(fit, type))
    expect_no_warning(render_png(g))
  }
  expect_error(plot(fit, "trace"), "a fit by method = \"mode\" has no chains", fixed = TRUE)
})
