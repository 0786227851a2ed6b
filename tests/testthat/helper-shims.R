# The test shims (.Call wrappers around internal routines, prefixed "test_") are compiled only
# into a library built for the tests: tools/run-tests.R installs the package with
# CORVANE_TEST_SHIMS=1. Files that call them start with skip_without_test_shims(), so that the
# rest of the suite still runs against an ordinary installation (R CMD check).
has_test_shims <- function() is.loaded("test_sparse_draw", PACKAGE = "Corvane")

skip_without_test_shims <- function() {
  testthat::skip_if_not(has_test_shims(),
                        "the test shims are compiled only with CORVANE_TEST_SHIMS=1 (tools/run-tests.R)")
}
