# Installs the package from this source tree into a private library and runs its test suite.
# Prints one closing line "N passed, N failed" (", N skipped" when any) and exits non-zero on any
# failure or error.
#
#   Rscript tools/run-tests.R            # the whole suite
#   Rscript tools/run-tests.R variates   # only tests/testthat/test-variates*.R
args <- commandArgs(trailingOnly = TRUE)
filter <- if (length(args)) args[1] else NULL

root <- normalizePath(".")
if (!file.exists(file.path(root, "DESCRIPTION")))
  stop("run tools/run-tests.R from the package's top folder")
# The packages the package and its tests use, installed when missing.
status <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(file.path(root, "tools", "install.R")), "--tests"))
if (status != 0) stop("could not install the packages the tests need")
lib <- Sys.getenv("CORVANE_TEST_LIB", file.path(tempdir(), "corvane-lib"))
dir.create(lib, showWarnings = FALSE, recursive = TRUE)
if (!nzchar(Sys.getenv("CORVANE_SKIP_INSTALL"))) {
  if (!nzchar(Sys.getenv("MAKEFLAGS"))) Sys.setenv(MAKEFLAGS = "-j4")
  # The tests reach internal routines through the test shims, which only a library built with
  # CORVANE_TEST_SHIMS=1 holds (src/RDiallel/test_shims.h).
  Sys.setenv(CORVANE_TEST_SHIMS = "1")
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--preclean", "--no-test-load", "--no-multiarch", "-l", shQuote(lib),
                      shQuote(root)),
                    stdout = file.path(tempdir(), "install.log"),
                    stderr = file.path(tempdir(), "install.log"))
  if (status != 0) {
    cat(readLines(file.path(tempdir(), "install.log")), sep = "\n")
    cat("0 passed, 1 failed\n")
    quit(status = 1)
  }
}
.libPaths(c(lib, .libPaths()))
library(testthat)
library(Corvane, lib.loc = lib)
# Run every test file: the closing counts must cover the whole suite.
Sys.setenv(TESTTHAT_MAX_FAILS = "Inf")
options(testthat.progress.max_fails = Inf)

results <- testthat::test_dir(file.path(root, "tests", "testthat"), filter = filter,
                              package = "Corvane", load_package = "installed",
                              reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE)
df <- as.data.frame(results)
failed <- sum(df$failed > 0 | df$error)
skipped <- sum(df$skipped & !(df$failed > 0 | df$error))
passed <- nrow(df) - failed - skipped
line <- sprintf("%d passed, %d failed", passed, failed)
if (skipped > 0) line <- paste0(line, sprintf(", %d skipped", skipped))
cat("\n", line, "\n", sep = "")
quit(status = if (failed > 0 || passed == 0) 1 else 0)
