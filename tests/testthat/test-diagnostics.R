skip_without_test_shims()  # the file calls internal routines through the test shims

print_vector <- function(values, n = length(values)) {
  console_text(.Call("test_PrintVector", values, as.integer(n), PACKAGE = "Corvane"))
}
print_matrix <- function(x, rows = nrow(x), cols = ncol(x)) {
  console_text(.Call("test_PrintRMatrix", as.double(x), as.integer(rows), as.integer(cols),
                     PACKAGE = "Corvane"))
}
print_features <- function(x, name = "x", null_handle = FALSE) {
  console_text(.Call("test_PrintFeatures", x, name, as.integer(null_handle), PACKAGE = "Corvane"))
}

test_that("PrintVector prints at most ten values in R's vector syntax", {
  cases <- list(
    list(1:3, 3, "c(  1, 2, 3)"),
    list(-4L, 1, "c(  -4)"),
    list(1:5, 2, "c(  1, 2)"),
    list(1:10, 10, "c(  1, 2, 3, 4, 5, 6, 7, 8, 9, 10)"),
    list(1:11, 11, "c(  1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ... )\n"),
    list(1:12, 12, "c(  1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ... )\n"),
    # nothing to show
    list(integer(0), 0, "c( )"),
    list(1:3, -2, "c( )")
  )
  for (case in cases) expect_identical(print_vector(case[[1]], case[[2]]), case[[3]])
})

test_that("PrintRMatrix prints the top-left corner as an rbind expression", {
  expect_identical(print_matrix(rbind(c(1, 2), c(3, 4))),
                   paste0("  rbind( \n",
                          "c(  1.000000000, 2.000000000 ),\n",
                          "c(  3.000000000, 4.000000000 ) ) \n\n"))
  # at most five columns: nine digits; magnitudes up to 0.001 (inclusive) in exponent format
  expect_identical(print_matrix(rbind(c(0.001, -0.0015, 0), c(2.5, -3, 0.0005))),
                   paste0("  rbind( \n",
                          "c(  1.000000000e-03, -0.001500000, 0.000000000e+00 ),\n",
                          "c(  2.500000000, -3.000000000, 5.000000000e-04 ) ) \n\n"))
  # six or more columns: three decimals, or four digits in exponent format, and the last
  # exponent of a row is closed without a blank
  expect_identical(print_matrix(rbind(c(1.5, 0.0005, -2, 0.001, 3.25, 6),
                                      c(1, 2, 3, 4, 5, 1e-4))),
                   paste0("  rbind( \n",
                          "c(  1.500, 5.0000e-04, -2.000, 1.0000e-03, 3.250, 6.000 ),\n",
                          "c(  1.000, 2.000, 3.000, 4.000, 5.000, 1.0000e-04) ) \n\n"))
  # no rows: only the opening; rows without columns: empty vectors
  expect_identical(print_matrix(numeric(0), 0, 3), "  rbind( \n")
  expect_identical(print_matrix(numeric(0), 2, 0), "  rbind( \nc( ),\nc( ) ) \n\n")
  expect_identical(print_matrix(numeric(0), 1, -1), "  rbind( \nc( ) ) \n\n")
})

test_that("PrintRMatrix's text reads back into R as the matrix's top-left 8 x 8 block", {
  x <- outer(1:20, 1:20, function(i, j) i + j / 8)
  text <- print_matrix(x)
  expect_identical(eval(parse(text = text)), x[1:8, 1:8])
  expect_false(grepl("...", text, fixed = TRUE))
  small <- rbind(c(1, 2.5, -0.125), c(1e-5, 4, 8))
  expect_identical(eval(parse(text = print_matrix(small))), small)
  # a corner of a larger matrix read with its own row count as stride
  expect_identical(eval(parse(text = print_matrix(x, 20, 3))), x[1:8, 1:3])
})

test_that("PrintFeatures says in one line what an object is", {
  cases <- list(
    list(NULL, TRUE, "Object x is a NULL pointer\n"),
    list(NULL, FALSE, "Object x is a NIL\n"),
    list(7:9, FALSE, "Object x is an integer array of length 3, first member 7\n"),
    list(c(2.5, 1), FALSE, "Object x is a real array of length 2, first member 2.500000\n"),
    list(matrix(-1, 2, 2), FALSE, "Object x is a real array of length 4, first member -1.000000\n"),
    list(integer(0), FALSE, "Object x is an integer array of length 0\n"),
    list(numeric(0), FALSE, "Object x is a real array of length 0\n"),
    list("a", FALSE, "I don't know what x is! \n"),
    list(list(1), FALSE, "I don't know what x is! \n")
  )
  for (case in cases) {
    expect_identical(print_features(case[[1]], null_handle = case[[2]]), case[[3]])
  }
  expect_identical(print_features(1L, "sBeta"),
                   "Object sBeta is an integer array of length 1, first member 1\n")
})

test_that("the printer shims refuse sizes beyond their data", {
  expect_error(.Call("test_PrintVector", 1:3, 4L, PACKAGE = "Corvane"),
               "sCount (4) exceeds the length of sValues", fixed = TRUE)
  expect_error(.Call("test_PrintRMatrix", as.double(1:5), 2L, 3L, PACKAGE = "Corvane"),
               "sValues is too short for a 2 x 3 matrix", fixed = TRUE)
})

test_that("the printers write the same text under gctorture", {
  run <- function() {
    c(print_vector(1:12), print_matrix(rbind(c(1, 2), c(3, 4))), print_features(7:9))
  }
  normal <- run()
  expect_identical(with_gctorture(run()), normal)
})
