# Runs a batch of fuzz cases in this process and logs each one to a progress file:
#   S <id>            before the case runs
#   E <id>\t<message> the case ended in an R error
#   R <id>            the case returned a valid result
#   V <id>\t<problem> the case returned something that is not a valid result
#   DONE              after the last case
# When the process dies in a case, the parent finds its id as the last S line without an end.
#
#   Rscript child.R <batch.rds> <progress file> <library> <cases.R>
args <- commandArgs(trailingOnly = TRUE)
batch <- readRDS(args[1])
progress <- file(args[2], open = "a")
lib <- args[3]
source(args[4])
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Corvane))
options(warn = 0, expressions = 5000)

one_line <- function(s) {
  s <- gsub("[\r\n\t]+", " ", paste(s, collapse = " "))
  if (nchar(s) > 300) s <- paste0(substr(s, 1, 300), "...")
  s
}
put <- function(...) {
  writeLines(paste0(...), progress)
  flush(progress)
}

for (case in batch) {
  put("S ", case$id)
  r <- run_case(case)
  # A full collection after every case walks the whole heap, so memory that a case corrupted is
  # found while that case is still the one in progress.
  gc(verbose = FALSE)
  switch(r$outcome,
    error = put("E ", case$id, "\t", one_line(r$message)),
    result = put("R ", case$id),
    invalid = put("V ", case$id, "\t", one_line(r$message)))
}
put("DONE")
close(progress)
quit(save = "no", status = 0)
