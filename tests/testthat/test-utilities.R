match_rows <- function(a, b) .Call("DoMeAMatrixMatch", a, b, PACKAGE = "Corvane")
new_vector <- function(m, v) .Call("CreateNewVector", m, v, PACKAGE = "Corvane")
fill_exp <- function(x, alpha, out, spare = NULL) {
  .Call("FillSecondDerivative", x, spare, alpha, out, PACKAGE = "Corvane")
}

test_that("DoMeAMatrixMatch gives the first row of bX equal to each row of aX, or -1", {
  a <- rbind(c(1, 2), c(3, 4))
  b <- rbind(c(3, 4), c(1, 2))
  cases <- list(
    # a row of aX is found wherever it stands in bX, for doubles as for integers
    list(a, b, c(2L, 1L)),
    list(matrix(as.integer(a), 2), matrix(as.integer(b), 2), c(2L, 1L)),
    list(rbind(c(5, 6), c(1, 1)), rbind(c(1, 1), c(5, 6), c(5, 6), c(1, 1)), c(2L, 1L)),
    list(rbind(c(5, 6)), rbind(c(6, 5), c(5, 7)), -1L),
    # candidates that agree on leading columns only
    list(rbind(c(1, 2, 3)), rbind(c(1, 2, 4), c(1, 9, 3), c(1, 2, 3)), 3L),
    # NaN and NA never match among doubles; an integer NA matches NA
    list(rbind(c(NaN, 1), c(NA, 1), c(2, 1)), rbind(c(NaN, 1), c(NA, 1), c(2, 1)),
         c(-1L, -1L, 3L)),
    list(rbind(c(NA, 1L), c(2L, 1L)), rbind(c(2L, 1L), c(NA, 1L)), c(2L, 1L)),
    list(a, matrix(numeric(0), 0, 2), c(-1L, -1L)),
    list(matrix(numeric(0), 0, 2), b, integer(0))
  )
  for (case in cases) expect_identical(match_rows(case[[1]], case[[2]]), case[[3]])
})

test_that("DoMeAMatrixMatch rejects inputs that are not two matrices of one type", {
  m <- rbind(c(1, 2), c(3, 4))
  cases <- list(
    list(c(1, 2), m, "DoMeAMatrixMatch: no, aX has null dimension!\n"),
    list(m, NULL, "DoMeAMatrixMatch: no, bX has null dimension!\n"),
    list(array(1, c(2, 2, 1)), m, "DoMeAMatrixMatch: no, aX has dimension length 3\n"),
    list(m, array(c(1, 2)), "DoMeAMatrixMatch: no, bX has dimension length 1\n"),
    list(matrix(1, 2, 3), m, "DoMeAMatrixMatch: no, aX has col length 3, bX has col length 2\n"),
    list(m, matrix(1:4, 2),
         "Hey, aX and bX are either not real or different type, unlikely they match! \n"),
    list(matrix(c("a", "b"), 1), matrix(c("a", "b"), 1),
         "Hey, aX and bX are either not real or different type, unlikely they match! \n"),
    list(matrix(TRUE, 1, 2), matrix(TRUE, 1, 2),
         "Hey, aX and bX are either not real or different type, unlikely they match! \n")
  )
  for (case in cases) expect_error(match_rows(case[[1]], case[[2]]), case[[3]], fixed = TRUE)
})

test_that("CreateNewVector appends OneVec as a new last row and leaves its inputs alone", {
  v <- c(4, 5, 6)
  expect_identical(new_vector(NULL, v), v)
  expect_identical(new_vector(NULL, "anything"), "anything")
  m <- rbind(c(1, 2, 3), c(7, 8, 9))
  cases <- list(
    list(c(1, 2, 3), v, rbind(c(1, 2, 3), v, deparse.level = 0)),
    list(m, v, rbind(m, v, deparse.level = 0)),
    list(matrix(numeric(0), 0, 3), v, matrix(v, 1)),
    list(matrix(c(1, 2), 2, 1), 3, matrix(c(1, 2, 3), 3, 1)),
    list(numeric(0), numeric(0), matrix(numeric(0), 2, 0))
  )
  for (case in cases) {
    one_mat <- case[[1]]
    one_vec <- case[[2]]
    kept <- list(one_mat + 0, one_vec + 0)
    expect_identical(new_vector(one_mat, one_vec), case[[3]])
    expect_identical(list(one_mat, one_vec), kept)
  }
})

test_that("CreateNewVector reports a length mismatch on the console and returns NULL", {
  m <- rbind(c(1, 2, 3), c(7, 8, 9))
  out <- NULL
  expect_identical(console_text(out <- new_vector(m, c(1, 2))),
                   "ERROR HERE: RDiallel: CreateNewVector, L1,L2 = (2, 3), but LV = 2\n")
  expect_null(out)
  out <- 1
  expect_identical(console_text(out <- new_vector(c(1, 2, 3), c(1, 2))),
                   paste0("ERROR HERE: RDiallel: CreateNewVector, OneMat's a vector but OneVec",
                          "Length OneMat = 3 (NoDim), length(OneVec) = 2 \n"))
  expect_null(out)
})

test_that("CreateNewVector rejects data it cannot read as doubles", {
  cases <- list(
    list(matrix(1:6, 2), c(1, 2, 3), "OneMat must be a numeric (double) vector, not integer"),
    list(c(1, 2), c("a", "b"), "OneVec must be a numeric (double) vector, not character"),
    list(c(1, 2), 1:2, "OneVec must be a numeric (double) vector, not integer"),
    list(list(1, 2), c(1, 2), "OneMat must be a numeric (double) vector, not list"),
    list(array(1, c(1, 2, 2)), c(1, 2),
         "CreateNewVector: OneMat must be a vector or a matrix, not an array with 3 dimensions")
  )
  for (case in cases) expect_error(new_vector(case[[1]], case[[2]]), case[[3]], fixed = TRUE)
})

test_that("FillSecondDerivative writes exp(sX %*% Alpha) into sExp and returns it", {
  x <- cbind(c(1, 0, -1), c(0.5, 2, 1))
  alpha <- c(0.3, -0.2)
  out <- rep(-7, 3)
  res <- fill_exp(x, alpha, out, spare = "not read")
  expect_identical(res, out)
  expect_equal(out, exp(drop(x %*% alpha)), tolerance = 1e-15)

  out <- rep(-7, 3)
  fill_exp(x, c(0, 0), out)
  expect_identical(out, rep(1, 3))
  out <- rep(-7, 4)
  fill_exp(matrix(1, 4, 1), log(2), out)
  expect_equal(out, rep(2, 4), tolerance = 1e-15)
  # no coefficients: the empty product is 0, so every factor is 1
  out <- rep(-7, 2)
  fill_exp(matrix(numeric(0), 2, 0), numeric(0), out)
  expect_identical(out, c(1, 1))
  # no observations: nothing to write
  expect_identical(fill_exp(matrix(numeric(0), 0, 2), c(1, 2), numeric(0)), numeric(0))
})

test_that("FillSecondDerivative rejects malformed input and leaves sExp unchanged", {
  x <- matrix(c(1, 2, 3, 4, 5, 6), 3, 2)
  alpha <- c(1, 2)
  cases <- list(
    list(x, c(1, 2, 3), 3, "FillSecondDerivative: Alpha and sX are wrong!\n"),
    list(x, alpha, 2, "FillSecondDerivative: sExp is not right length!\n"),
    list(c(1, 2, 3), 1, 3, "sX must be a matrix (it has no two-element dim)"),
    list(matrix(1:6, 3), alpha, 3, "sX must be a numeric (double) matrix, not integer"),
    list(x, 1:2, 3, "Alpha must be a numeric (double) vector, not integer"),
    list(x, alpha, 0, "sExp must be a numeric (double) vector, not NULL")
  )
  for (case in cases) {
    out <- if (case[[3]] > 0) rep(-7, case[[3]]) else NULL
    expect_error(fill_exp(case[[1]], case[[2]], out), case[[4]], fixed = TRUE)
    if (!is.null(out)) expect_identical(out, rep(-7, case[[3]]))
  }
  # sExp may not be one of the inputs it is computed from
  sq <- diag(2)
  v <- c(1, 2)
  expect_error(fill_exp(sq, v, v), "sExp must be a separate object from sX and Alpha",
               fixed = TRUE)
  expect_identical(v, c(1, 2))
})

test_that("the data utilities give the same results under gctorture", {
  a <- rbind(c(1, 2), c(3, 4), c(5, 6))
  b <- rbind(c(5, 6), c(1, 2))
  ai <- matrix(as.integer(a), 3)
  bi <- matrix(as.integer(b), 2)
  x <- cbind(c(1, 0, -1), c(0.5, 2, 1))
  normal <- list(match_rows(a, b), match_rows(ai, bi), new_vector(a, c(7, 8)),
                 new_vector(c(1, 2), c(3, 4)), fill_exp(x, c(0.3, -0.2), numeric(3)))
  tortured <- with_gctorture(
    list(match_rows(a, b), match_rows(ai, bi), new_vector(a, c(7, 8)),
         new_vector(c(1, 2), c(3, 4)), fill_exp(x, c(0.3, -0.2), numeric(3))))
  expect_identical(tortured, normal)
})
