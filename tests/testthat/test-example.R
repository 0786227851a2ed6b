# The built-in example: both its paths run on small settings and report the run they made.

test_that("the built-in example runs through diallel() and through the sampler entry", {
  out <- capture.output(res <- corvane_example(n_strains = 4, n_per_cross = 1, chains = 1,
                                               iter = 40))
  expect_s3_class(res$fit, "diallel_fit")
  expect_identical(nrow(res$fit$draws[[1]]), 20L)
  expect_true(any(grepl("identified true effects lie inside their 95% interval", out, fixed = TRUE)))
  # what is compared is identified: each class's effects centred on their class mean, draw by draw
  tab <- res$summary
  draws <- as.matrix(res$fit)
  lay <- res$fit$layout
  for (g in lay$groups) {
    idx <- lay$coef_names[which(lay$group_of == g)]
    expect_equal(sum(tab[idx, "true"]), 0)
    expect_equal(tab[idx, "posterior.mean"],
                 unname(colMeans(draws[, idx] - rowMeans(draws[, idx]))))
    truth <- attr(res$data, "truth")[idx]
    expect_equal(tab[idx, "true"], unname(truth - mean(truth)))
  }
  expect_identical(rownames(tab)[1], "sex")
  # with the sampler entry, the first half of any chain length is the warm-up
  for (iter in c(60, 501)) {
    out <- capture.output(core <- corvane_example(iter = iter, core = TRUE))
    expect_identical(dim(core$chain), c(as.integer(iter), 19L))
    expect_equal(core$summary$posterior.mean,
                 unname(colMeans(core$chain[-seq_len(iter %/% 2), ])))
  }
  expect_error(corvane_example(iter = 1), "`iter` must be a whole number of at least 2",
               fixed = TRUE)
  expect_error(corvane_example(core = NA), "`core` must be TRUE or FALSE", fixed = TRUE)
})
