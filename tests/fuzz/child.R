# Runs a batch of fuzz cases in this process and logs each one to a progress file:
#   S <id>            before the case runs
#   E <id> <seconds>\t<message>  the case ended in an R error
#   R <id> <seconds>             the case returned a valid result
#   V <id> <seconds>\t<problem>  the case returned something that is not a valid result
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
grDevices::pdf(NULL)  # plots of method cases go nowhere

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
  t0 <- proc.time()[["elapsed"]]
  # A time limit that fires after the call itself (interrupted cases) is still that case's error.
  r <- tryCatch(run_case(case), error = function(e) list(outcome = "error",
                                                         message = conditionMessage(e)))
  setTimeLimit()
  # A full collection after every case walks the whole heap, so memory that a case corrupted is
  # found while that case is still the one in progress.
  gc(verbose = FALSE)
  dt <- sprintf("%.3f", proc.time()[["elapsed"]] - t0)
  switch(r$outcome,
    error = put("E ", case$id, " ", dt, "\t", one_line(r$message)),
    result = put("R ", case$id, " ", dt),
    invalid = put("V ", case$id, " ", dt, "\t", one_line(r$message)))
}
put("DONE")
close(progress)
quit(save = "no", status = 0)
