# Fuzzer for the package's .Call entries and exported R functions.
#
# Generates cases from a seed (cases.R), runs them in batches, each batch in a child R process,
# and counts how every case ended: an R error, a valid result, an invalid result, a crash (the
# child died: a signal, an abnormal exit, a sanitizer report) or a hang (a case ran longer than
# the per-case time limit). After a crash or hang the batch resumes in a new child after the
# case. Each crashing or hanging case is written to the output folder as <name>.rds (the case),
# <name>.R (a script that replays it) and <name>.log (the child's output, with any sanitizer
# report); the case is also run alone once more to tell whether it crashes by itself.
#
#   Rscript tests/fuzz/fuzz.R --lib=<library with Corvane> [--cases=2000] [--seed=1]
#       [--batch=100] [--jobs=2] [--out=<folder>] [--case-timeout=60] [--targets=a,b,...]
#       [--no-functions] [--child-env=NAME=value]... [--messages] [--mem-limit-mb=4000]
#       [--shims] (also the test shims: internal routines, reached by users only through entries)
#       [--valgrind] (every child under valgrind's memcheck; give a long --case-timeout)
#
# Each child's address space is limited (ulimit -v) so that a call asking for absurd amounts of
# memory fails with R's "cannot allocate" error instead of taking the machine; under
# AddressSanitizer, which reserves a huge address space, the limit is ASan's largest allocation.
#
# Exit status 0 when every case ended in an R error or a valid result, 1 otherwise.
# Prints a table per target and the line "fuzz: N cases, ..." with the totals.

opts <- list(cases = 2000L, seed = 1L, batch = 100L, jobs = 2L, out = NULL, lib = "",
             `mem-limit-mb` = 4000,
             `case-timeout` = 60, targets = NULL, functions = TRUE, messages = FALSE)
child_env <- character(0)
for (a in commandArgs(trailingOnly = TRUE)) {
  if (a == "--no-functions") { opts$functions <- FALSE; next }
  if (a == "--messages") { opts$messages <- TRUE; next }
  if (a == "--selftest") { opts$selftest <- TRUE; next }
  if (a == "--shims") { opts$shims <- TRUE; next }
  if (a == "--valgrind") { opts$valgrind <- TRUE; next }
  m <- regmatches(a, regexec("^--([a-z-]+)=(.*)$", a))[[1]]
  if (length(m) != 3L) stop("unknown argument ", a)
  if (m[2] == "child-env") { kv <- strsplit(m[3], "=", fixed = TRUE)[[1]]
    child_env[kv[1]] <- paste(kv[-1], collapse = "="); next }
  if (!m[2] %in% names(opts)) stop("unknown option --", m[2])
  opts[[m[2]]] <- m[3]
}
ncases <- as.integer(opts$cases)
seed <- as.integer(opts$seed)
batch_size <- as.integer(opts$batch)
jobs <- as.integer(opts$jobs)
case_timeout <- as.numeric(opts$`case-timeout`)
lib <- if (nzchar(opts$lib)) normalizePath(opts$lib) else ""
out <- if (is.null(opts$out)) file.path(tempdir(), "fuzz-out") else opts$out
dir.create(file.path(out, "logs"), recursive = TRUE, showWarnings = FALSE)
dir.create(file.path(out, "crashes"), recursive = TRUE, showWarnings = FALSE)
out <- normalizePath(out)

script_dir <- local({
  f <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  dirname(normalizePath(sub("^--file=", "", f[1])))
})
cases_file <- file.path(script_dir, "cases.R")
child_file <- file.path(script_dir, "child.R")
source(cases_file)
options(width = 200)
rscript <- file.path(R.home("bin"), "Rscript")
mem_mb <- as.numeric(opts$`mem-limit-mb`)
asan <- grepl("asan", paste(child_env, collapse = " "))
if (asan) {
  asan_opts <- Sys.getenv("ASAN_OPTIONS")
  child_env["ASAN_OPTIONS"] <- paste0(if (nzchar(asan_opts)) paste0(asan_opts, ":") else "",
                                      "allocator_may_return_null=1:max_allocation_size_mb=", mem_mb)
}
env <- c("current", child_env)
# The command that starts a child R process with its memory limit. Under valgrind (--valgrind)
# a memory error or a use of an uninitialised value in the package makes the child exit with
# status 99, which counts as a crash of the case in progress (or, at exit, of the last one).
child_command <- function(args) {
  if (isTRUE(opts$valgrind)) {
    vg <- "valgrind -q --error-exitcode=99 --leak-check=no --num-callers=30"
    return(list(cmd = file.path(R.home("bin"), "R"),
                args = c("-d", vg, "--vanilla", "--slave", "-f", args[2], "--args", args[-(1:2)])))
  }
  if (asan) return(list(cmd = rscript, args = args))
  list(cmd = "bash", args = c("-c", sprintf('ulimit -v %d && exec "$0" "$@"', as.integer(mem_mb * 1024)),
                              rscript, args))
}

# What the installed package offers: its registered entries and exported functions with formals.
# Read in a child so that this process never loads the (possibly instrumented) library.
probe <- local({
  f <- file.path(out, "probe.rds")
  code <- sprintf(
    'if (nzchar("%s")) .libPaths(c("%s", .libPaths())); suppressPackageStartupMessages(library(Corvane));
     r <- getDLLRegisteredRoutines("Corvane")$.Call; ex <- sort(getNamespaceExports("Corvane"));
     ex <- ex[vapply(ex, function(e) is.function(getExportedValue("Corvane", e)), logical(1))];
     s3 <- getNamespaceInfo("Corvane", "S3methods");
     saveRDS(list(entries = names(r), generics = unique(s3[s3[, 2] == "diallel_fit", 1]), nargs = vapply(r, function(x) x$numParameters, 1),
                  functions = ex, formals = lapply(stats::setNames(ex, ex), function(e) as.list(formals(getExportedValue("Corvane", e))))), "%s")',
    lib, lib, f)
  p <- processx::run(rscript, c("-e", code), env = env, error_on_status = FALSE)
  if (p$status != 0 || !file.exists(f)) {
    cat(p$stdout, p$stderr, sep = "\n")
    stop("could not load Corvane from ", if (nzchar(lib)) lib else "the default library")
  }
  readRDS(f)
})
entries <- intersect(entry_names, probe$entries)
unknown_entries <- setdiff(probe$entries[!startsWith(probe$entries, "test_")], entry_names)
shim_names <- probe$entries[startsWith(probe$entries, "test_")]
shims <- if (isTRUE(opts$shims)) stats::setNames(as.integer(probe$nargs[shim_names]), shim_names) else integer(0)
if (length(unknown_entries))
  cat("note: registered entries without fuzz cases:", paste(unknown_entries, collapse = ", "), "\n")
functions <- if (isTRUE(opts$functions)) probe$functions else character(0)
methods <- if (isTRUE(opts$functions) && "diallel" %in% functions)
  intersect(names(fit_generics), probe$generics) else character(0)
functions <- setdiff(functions, methods)  # a generic is fuzzed through its method cases
if (!is.null(opts$targets)) {
  want <- strsplit(opts$targets, ",", fixed = TRUE)[[1]]
  entries <- intersect(entries, want)
  functions <- intersect(functions, sub("^R:", "", want))
  methods <- intersect(methods, sub("^M:", "", want))
}
# Shares of the cases: the sampler, with the most arguments, a third; a method call half a share.
all_targets <- c(entries, if (length(functions)) paste0("R:", functions), if (length(methods)) paste0("M:", methods),
                 names(shims))
weights <- stats::setNames(ifelse(startsWith(all_targets, "M:"), 0.5, 1), all_targets)
# A function without arguments has little to vary: a tenth of a share.
for (f in functions) if (length(probe$formals[[f]]) == 0L) weights[paste0("R:", f)] <- 0.1
if ("RunDiallelAlgorithmNoNet" %in% all_targets)
  weights["RunDiallelAlgorithmNoNet"] <- max(1, (sum(weights) - 1) / 2)

t0 <- Sys.time()
cases <- generate_cases(ncases, seed, entries, functions, probe$formals, weights, methods, shims)
if (isTRUE(opts$selftest)) {
  # Replace a few cases by ones that crash, hang or exit on purpose, to check the counting.
  actions <- c("segv", "abort", "exit", "hang", "invalid")
  at <- round(seq(2, ncases - 1, length.out = length(actions)))
  for (k in seq_along(actions))
    cases[[at[k]]] <- list(target = "selftest", kind = "selftest", args = list(action = actions[k]),
                           variant = actions[k], mutation = "none", id = at[k], seed = at[k])
}
by_id <- cases
targets <- vapply(cases, `[[`, "", "target")
cat(sprintf("fuzz: seed %d, %d cases over %d targets, batches of %d, %d jobs, case limit %gs\n",
            seed, ncases, length(unique(targets)), batch_size, jobs, case_timeout))

# ---------------------------------------------------------------------------------------------
outcome <- rep(NA_character_, ncases)   # error, result, invalid, crash, hang
message_of <- rep("", ncases)
seconds <- rep(NA_real_, ncases)
alone <- rep(NA, ncases)                # for crashes and hangs: did the case fail again alone?
queue <- split(seq_len(ncases), ceiling(seq_len(ncases) / batch_size))
running <- list()
serial <- 0L
shown <- 0L

start_child <- function(ids, tag = NULL) {
  serial <<- serial + 1L
  tag <- if (is.null(tag)) sprintf("b%05d", serial) else tag
  bf <- file.path(out, "logs", paste0(tag, ".rds"))
  pf <- file.path(out, "logs", paste0(tag, ".progress"))
  of <- file.path(out, "logs", paste0(tag, ".out"))
  saveRDS(by_id[ids], bf)
  unlink(pf)
  file.create(pf)
  cc <- child_command(c("--vanilla", child_file, bf, pf, lib, cases_file))
  p <- processx::process$new(cc$cmd, cc$args, stdout = of, stderr = "2>&1", env = env,
                             cleanup = TRUE, cleanup_tree = TRUE)
  list(p = p, ids = ids, progress = pf, log = of, batchfile = bf, last = NA_integer_,
       since = Sys.time())
}

read_progress <- function(pf) {
  l <- suppressWarnings(readLines(pf))
  l[nzchar(l)]
}

parse_progress <- function(lines) {
  st <- grep("^S ", lines, value = TRUE)
  ended <- grep("^[ERV] ", lines, value = TRUE)
  ids_ended <- as.integer(sub("^[ERV] ([0-9]+).*$", "\\1", ended))
  secs <- suppressWarnings(as.numeric(sub("^[ERV] [0-9]+ ([0-9.]+).*$", "\\1", ended)))
  list(started = as.integer(sub("^S ", "", st)), ended = ids_ended, secs = secs,
       kinds = substr(ended, 1, 1),
       msgs = ifelse(grepl("\t", ended), sub("^[^\t]*\t", "", ended), ""),
       done = "DONE" %in% lines)
}

record_ended <- function(pp) {
  if (!length(pp$ended)) return(invisible())
  outcome[pp$ended] <<- c(E = "error", R = "result", V = "invalid")[pp$kinds]
  seconds[pp$ended] <<- pp$secs
  message_of[pp$ended] <<- pp$msgs
}

save_failure <- function(id, kind, logfile) {
  case <- by_id[[id]]
  name <- sprintf("%s-%s-%05d", kind, gsub("[^A-Za-z0-9_]", "_", case$target), id)
  saveRDS(case, file.path(out, "crashes", paste0(name, ".rds")))
  if (!is.null(logfile))
    file.copy(logfile, file.path(out, "crashes", paste0(name, ".log")), overwrite = TRUE)
  writeLines(c(
    sprintf("# Replays fuzz case %d (%s, %s of a valid '%s' call; changed: %s).", id, kind,
            case$target, case$variant, case$mutation),
    "# Run with: Rscript <this file> [library with Corvane]",
    "lib <- commandArgs(trailingOnly = TRUE)",
    "if (length(lib)) .libPaths(c(lib, .libPaths()))",
    "library(Corvane)",
    "here <- dirname(normalizePath(sub('^--file=', '', grep('^--file=', commandArgs(FALSE), value = TRUE)[1])))",
    sprintf("case <- readRDS(file.path(here, '%s.rds'))", name),
    "set.seed(as.integer(case$seed %% .Machine$integer.max))",
    "str(case$args, max.level = 1)",
    "# An aliasing case: one object for two arguments.",
    "if (!is.null(case$alias)) case$args[[case$alias[2]]] <- case$args[[case$alias[1]]]",
    "if (!is.null(case$timelimit)) setTimeLimit(elapsed = case$timelimit, transient = TRUE)",
    "res <- if (case$kind == 'call') do.call(.Call, c(list(case$target), case$args, list(PACKAGE = 'Corvane')), quote = TRUE) else",
    "  do.call(getExportedValue('Corvane', substring(case$target, 3L)), case$args, quote = TRUE)",
    "str(res)"), file.path(out, "crashes", paste0(name, ".R")))
  name
}

# Runs one case alone in a fresh child; TRUE when it crashes or hangs again.
fails_alone <- function(id) {
  ch <- start_child(id, tag = sprintf("alone%05d", id))
  ch$p$wait(timeout = case_timeout * 1000)
  if (ch$p$is_alive()) { ch$p$kill(); return(TRUE) }
  pp <- parse_progress(read_progress(ch$progress))
  !(pp$done && ch$p$get_exit_status() == 0L)
}

finish_child <- function(ch, killed = FALSE) {
  pp <- parse_progress(read_progress(ch$progress))
  record_ended(pp)
  status <- ch$p$get_exit_status()
  if (!killed && pp$done && identical(status, 0L)) return(integer(0))
  # The case in progress when the child died (or the last one, if it died after its cases).
  open_ids <- setdiff(pp$started, pp$ended)
  bad <- if (length(open_ids)) open_ids[length(open_ids)] else
    if (length(pp$ended)) pp$ended[length(pp$ended)] else ch$ids[1]
  kind <- if (killed) "hang" else "crash"
  outcome[bad] <<- kind
  log <- readLines(ch$log, warn = FALSE)
  sig <- if (killed) sprintf("no end after %gs", case_timeout) else
    sprintf("exit status %s", format(status))
  report <- grep("ERROR: AddressSanitizer|runtime error:|caught segfault|LeakSanitizer|address|cause",
                 log, value = TRUE)
  message_of[bad] <<- paste(c(sig, head(report, 3)), collapse = " | ")
  name <- save_failure(bad, kind, ch$log)
  alone[bad] <<- fails_alone(bad)
  shown <<- shown + 1L
  if (shown <= 20L) cat(sprintf("  %s in case %d (%s, %s, changed %s): %s%s -> %s\n", toupper(kind), bad,
              by_id[[bad]]$target, by_id[[bad]]$variant, by_id[[bad]]$mutation,
              message_of[bad], if (isTRUE(alone[bad])) "" else " [does not fail alone]",
              file.path(out, "crashes", name)))
  # Resume after the failed case.
  rest <- ch$ids[match(bad, ch$ids) + seq_len(max(0L, length(ch$ids) - match(bad, ch$ids)))]
  rest[is.na(outcome[rest])]
}

while (length(queue) || length(running)) {
  while (length(running) < jobs && length(queue)) {
    running[[length(running) + 1L]] <- start_child(queue[[1L]])
    queue[[1L]] <- NULL
  }
  Sys.sleep(0.05)
  keep <- list()
  for (ch in running) {
    if (ch$p$is_alive()) {
      lines <- read_progress(ch$progress)
      lastS <- tail(grep("^S ", lines, value = TRUE), 1)
      cur <- if (length(lastS) && tail(lines, 1) == lastS) as.integer(sub("^S ", "", lastS)) else NA_integer_
      if (!identical(cur, ch$last)) { ch$last <- cur; ch$since <- Sys.time() }
      if (!is.na(cur) && as.numeric(difftime(Sys.time(), ch$since, units = "secs")) > case_timeout) {
        ch$p$kill()
        rest <- finish_child(ch, killed = TRUE)
        if (length(rest)) queue[[length(queue) + 1L]] <- rest
      } else {
        keep[[length(keep) + 1L]] <- ch
      }
    } else {
      rest <- finish_child(ch)
      if (length(rest)) queue[[length(queue) + 1L]] <- rest
    }
  }
  running <- keep
}
elapsed <- as.numeric(difftime(Sys.time(), t0, units = "secs"))

# ---------------------------------------------------------------------------------------------
# Report
outcome[is.na(outcome)] <- "crash"   # never reported back: counted as lost, hence failed
tab <- table(factor(targets, levels = unique(c(all_targets, targets))),
             factor(outcome, levels = c("error", "result", "invalid", "crash", "hang")))
tab <- tab[rowSums(tab) > 0, , drop = FALSE]
df <- data.frame(target = rownames(tab), cases = rowSums(tab), errors = tab[, "error"],
                 results = tab[, "result"], invalid = tab[, "invalid"], crashes = tab[, "crash"],
                 hangs = tab[, "hang"], row.names = NULL)
df$seconds <- round(vapply(df$target, function(t) sum(seconds[targets == t], na.rm = TRUE), 1), 1)
df$max_s <- round(vapply(df$target, function(t) max(c(0, seconds[targets == t]), na.rm = TRUE), 1), 2)
print(df, row.names = FALSE)
write.csv(df, file.path(out, "summary.csv"), row.names = FALSE)
saveRDS(list(outcome = outcome, message = message_of, target = targets, alone = alone,
             seconds = seconds, seed = seed), file.path(out, "outcomes.rds"))
slow <- order(-seconds)[seq_len(min(3L, sum(!is.na(seconds))))]
cat("slowest cases:", paste(sprintf("%d (%s, %.1fs)", slow, targets[slow], seconds[slow]),
                            collapse = ", "), "\n")
if (isTRUE(opts$messages)) {
  cat("\nMost frequent R error messages per target:\n")
  for (t in unique(targets)) {
    m <- sort(table(message_of[targets == t & outcome == "error"]), decreasing = TRUE)
    cat(" ", t, "\n")
    for (k in head(seq_along(m), 8)) cat(sprintf("    %5d  %s\n", m[k], substr(names(m)[k], 1, 110)))
  }
}
bad <- which(outcome %in% c("invalid", "crash", "hang"))
# Invalid results are written as crashes are, for replay.
for (i in which(outcome == "invalid")) save_failure(i, "invalid", NULL)
if (length(bad)) {
  cat("\nFailing cases:\n")
  if (length(bad) > 50L) cat(sprintf("  (the first 50 of %d)\n", length(bad)))
  for (i in head(bad, 50L)) cat(sprintf("  %d %s %s (%s; changed %s): %s\n", i, outcome[i], targets[i],
                             by_id[[i]]$variant, by_id[[i]]$mutation, message_of[i]))
}
n_ok <- sum(outcome %in% c("error", "result"))
cat(sprintf("fuzz: %d cases, %d R errors, %d results, %d invalid, %d crashes, %d hangs in %.0fs (%s)\n",
            ncases, sum(outcome == "error"), sum(outcome == "result"), sum(outcome == "invalid"),
            sum(outcome == "crash"), sum(outcome == "hang"), elapsed, out))
cat(sprintf("%d passed, %d failed\n", n_ok, ncases - n_ok))
quit(save = "no", status = if (n_ok == ncases) 0L else 1L)
