# The built-in example: both its paths run on small settings and report the run they made.

test_that("the built-in example runs through diallel() and through the sampler entry", {
  out <- capture.output(res <- corvane_example(n_strains = 4, n_per_cross = 1, chains = 1,
                                               iter = 40))
  expect_s3_class(res$fit, "diallel_fit")
  expect_identical(nrow(res$fit$draws[[1]]), 20L)
  expect_true(any(grepl("true effects lie inside their 95% interval", out, fixed = TRUE)))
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
