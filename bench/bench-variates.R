# Per-draw cost of the truncated variates, run by hand from the package's top folder:
#   Rscript bench/bench-variates.R [library]
# Compares the rTNorm entry (and rtnorm()) with truncnorm::rtruncnorm on three intervals, and
# the rTT entry (and rtt()) with inversion in R, 1e6 draws each, and both on central intervals
# whose lower bound changes with every draw. Prints one table in ns/draw
# (the median of nine timed runs after one warm-up run).
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) .libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages({
  library(Corvane)
  library(truncnorm)
})

n <- 1e6
timeIt <- function(f) {
  f()
  times <- vapply(1:9, function(i) system.time(f())[["elapsed"]], numeric(1))
  median(times) / n * 1e9
}

normalCases <- list(
  "central [-1, 1]" = c(-1, 1),
  "tail [5, Inf)" = c(5, Inf),
  "narrow [0.5, 0.6]" = c(0.5, 0.6))
tCases <- list(
  "t(4) central [-1, 1]" = c(4, -1, 1),
  "t(4) tail [5, Inf)" = c(4, 5, Inf),
  "t(4) narrow [0.5, 0.6]" = c(4, 0.5, 0.6))

rows <- list()
set.seed(1)
for (name in names(normalCases)) {
  a <- normalCases[[name]][1]
  b <- normalCases[[name]][2]
  rows[[length(rows) + 1]] <- data.frame(
    case = name,
    entry = timeIt(function() .Call("rTNorm", numeric(n), 0, 1, a, b, PACKAGE = "Corvane")),
    wrapper = timeIt(function() rtnorm(n, 0, 1, a, b)),
    reference = timeIt(function() rtruncnorm(n, a, b, 0, 1)),
    reference_is = "truncnorm::rtruncnorm")
}
for (name in names(tCases)) {
  df <- tCases[[name]][1]
  a <- tCases[[name]][2]
  b <- tCases[[name]][3]
  rows[[length(rows) + 1]] <- data.frame(
    case = name,
    entry = timeIt(function() .Call("rTT", numeric(n), df, 0, 1, a, b, PACKAGE = "Corvane")),
    wrapper = timeIt(function() rtt(n, df, 0, 1, a, b)),
    reference = timeIt(function() qt(runif(n, pt(a, df), pt(b, df)), df)),
    reference_is = "inversion qt(runif(pt))")
}
# Central intervals whose lower bound changes with every draw: the negative piece's share is
# then computed for every draw (two distribution-function values).
varying <- -1 - seq_len(n) * 1e-7
rows[[length(rows) + 1]] <- data.frame(
  case = "central, lower varies",
  entry = timeIt(function() .Call("rTNorm", numeric(n), 0, 1, varying, 1, PACKAGE = "Corvane")),
  wrapper = timeIt(function() rtnorm(n, 0, 1, varying, 1)),
  reference = timeIt(function() rtruncnorm(n, varying, 1, 0, 1)),
  reference_is = "truncnorm::rtruncnorm")
rows[[length(rows) + 1]] <- data.frame(
  case = "t(4) central, lower varies",
  entry = timeIt(function() .Call("rTT", numeric(n), 4, 0, 1, varying, 1, PACKAGE = "Corvane")),
  wrapper = timeIt(function() rtt(n, 4, 0, 1, varying, 1)),
  reference = timeIt(function() qt(runif(n, pt(varying, 4), pt(1, 4)), 4)),
  reference_is = "inversion qt(runif(pt))")
table <- do.call(rbind, rows)
table$ratio <- table$entry / table$reference
cat(sprintf("R %s, %s, %s\n", getRversion(), R.version$platform, format(Sys.time(), tz = "UTC",
                                                                       usetz = TRUE)))
cat(sprintf("CPU: %s\n", tryCatch(sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"),
                                                        value = TRUE)[1]),
                                  error = function(e) "unknown")))
print(format(table, digits = 3), row.names = FALSE)
