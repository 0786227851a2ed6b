test_that("GiveRandomGamma follows R's gamma generator and advances the stream", {
  set.seed(11)
  x <- .Call("GiveRandomGamma", numeric(5), c(2, 5), c(3, 7), PACKAGE = "Corvane")
  set.seed(11)
  expect_identical(x, rgamma(5, shape = 2, scale = 3))
  y <- .Call("GiveRandomGamma", numeric(5), 2, 3, PACKAGE = "Corvane")
  expect_false(identical(x, y))
  expect_identical(.Call("GiveRandomGamma", numeric(0), 2, 3, PACKAGE = "Corvane"), numeric(0))
})

test_that("GiveRandomGamma rejects parameters it cannot read", {
  expect_error(.Call("GiveRandomGamma", numeric(2), numeric(0), 1, PACKAGE = "Corvane"),
               "sShape must have at least 1 element(s)", fixed = TRUE)
  expect_error(.Call("GiveRandomGamma", numeric(2), 1, NULL, PACKAGE = "Corvane"),
               "sScale must be a numeric (double) vector, not NULL", fixed = TRUE)
  expect_error(.Call("GiveRandomGamma", 1:2, 1, 1, PACKAGE = "Corvane"),
               "sDraws must be a numeric (double) vector", fixed = TRUE)
})
