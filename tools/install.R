# Installs Corvane from this source tree together with the R packages it needs that are not
# installed yet (from the repositories set in R's options).
#
#   Rscript tools/install.R            # the packages Corvane imports, then Corvane
#   Rscript tools/install.R --tests    # also what the test suite uses
args <- commandArgs(trailingOnly = TRUE)
if (!file.exists("DESCRIPTION")) stop("run tools/install.R from the package's top folder")

fields <- read.dcf("DESCRIPTION", fields = c("Imports", "Suggests"))
pkgs <- function(field) {
  x <- fields[1, field]
  if (is.na(x)) return(character(0))
  x <- trimws(sub("\\(.*\\)", "", strsplit(x, ",")[[1]]))
  setdiff(x[nzchar(x)], c("R", rownames(installed.packages(priority = "base"))))
}
need <- pkgs("Imports")
if ("--tests" %in% args) need <- c(need, pkgs("Suggests"), "callr")
missing <- need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) {
  repos <- getOption("repos")
  if (is.null(repos) || any(repos == "@CRAN@")) utils::chooseCRANmirror(graphics = FALSE, ind = 1)
  install.packages(missing)
}
if (!("--tests" %in% args) || "--install" %in% args) {
  status <- system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "."))
  if (status != 0) quit(status = status)
}
