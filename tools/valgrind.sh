#!/usr/bin/env bash
# Runs the sampler and variate tests (and the robustness tests) under valgrind's memcheck and
# fails on invalid reads, writes or frees, on uses of uninitialised values, and on definite leaks
# whose stack passes through the package's library (Corvane.so). Errors that valgrind reports
# only inside R itself are listed but do not fail the run.
#
#   tools/valgrind.sh [test file filter, a regular expression over test-<name>.R]
#
# The default filter takes every test file whose name mentions the sampler, its stages or the
# variates. Takes several minutes: valgrind runs R some 20-50 times slower. Prints
# "N passed, N failed" as its last line (the tests' own counts, plus one failure per valgrind
# error from the package); exits non-zero on any failure.
set -u
# The library is built with the test shims, which the checks call (src/RDiallel/test_shims.h).
export CORVANE_TEST_SHIMS=1
cd "$(dirname "$0")/.."
filter=${1:-"^(gamma|variates-.*|sampler-.*|tnoise|impute|replay|regression|fastdraw|sparse-draw|variance|crossprod|crossimpute|robustness)$"}
work=$(mktemp -d /tmp/corvane-valgrind.XXXXXX)
lib="$work/lib"
mkdir -p "$lib"
command -v valgrind >/dev/null || { echo "valgrind is not installed"; echo "0 passed, 1 failed"; exit 1; }

t0=$(date +%s)
# -O0 keeps every read and write in the code that valgrind sees; -g gives file and line.
cat > "$work/Makevars" <<'EOF'
CXX17FLAGS = -g -O0
CXXFLAGS = -g -O0
EOF
# Build from a copy of the sources, so that no instrumented object file is left in the tree.
mkdir -p "$work/pkg"
tar --exclude=.git --exclude='*.o' --exclude='*.so' -cf - . | tar -xf - -C "$work/pkg"
if ! R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --preclean -l "$lib" "$work/pkg" > "$work/install.log" 2>&1; then
  tail -n 40 "$work/install.log"; echo "0 passed, 1 failed"; exit 1
fi

# tools/run-tests.R takes one name filter; list the matching test files and pass them as one
# regular expression.
files=$(ls tests/testthat | grep -E '^test-.*\.R$' | sed -E 's/^test-(.*)\.R$/\1/' | grep -E "$filter" | paste -sd'|')
if [ -z "$files" ]; then echo "no test files match '$filter'"; echo "0 passed, 0 failed"; exit 0; fi
echo "== valgrind memcheck over test files: $files"
CORVANE_TEST_LIB="$lib" CORVANE_SKIP_INSTALL=1 \
  R --vanilla -d "valgrind --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite --num-callers=40 --log-file=$work/vg.%p.log" \
  -f tools/run-tests.R --args "^($files)\$" > "$work/tests.log" 2>&1
status=$?
tests_line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$work/tests.log" | tail -n 1)
[ -n "$tests_line" ] || { tail -n 40 "$work/tests.log"; tests_line="0 passed, 1 failed"; }
echo "tests under valgrind: $tests_line ($(( $(date +%s) - t0 ))s)"

# Split each valgrind log into error blocks; classify them.
Rscript --vanilla - "$work" <<'EOF'
work <- commandArgs(trailingOnly = TRUE)[1]
logs <- list.files(work, pattern = "^vg\\.[0-9]+\\.log$", full.names = TRUE)
kinds <- "^(Invalid (read|write|free)|Conditional jump|Use of uninitialised|Syscall param|Mismatched free|Source and destination overlap|Argument .* of function)|definitely lost in loss record"
# A frame of the package: a source file of ours (debug information) or the library itself.
ours_frame <- "\\([A-Za-z0-9_]+\\.(cpp|h|hpp|c):[0-9]+\\)|Corvane\\.so"
ours <- 0L; theirs <- 0L; shown <- 0L
for (f in logs) {
  l <- sub("^==[0-9]+== ?", "", readLines(f, warn = FALSE))
  start <- grep(kinds, l)
  for (s in start) {
    e <- s
    while (e < length(l) && nzchar(l[e + 1])) e <- e + 1
    block <- l[s:e]
    if (any(grepl(ours_frame, block))) {
      ours <- ours + 1L
      if (shown < 6L) { cat(block, sep = "\n"); cat("\n"); shown <- shown + 1L }
    } else theirs <- theirs + 1L
  }
}
cat(sprintf("valgrind errors from the package: %d (outside it, in R: %d) in %d logs\n", ours, theirs, length(logs)))
writeLines(as.character(ours), file.path(work, "ours"))
EOF
ours=$(cat "$work/ours" 2>/dev/null || echo 1)
echo "logs: $work"
read tp tf <<<"$(echo "$tests_line" | sed -E 's/^([0-9]+) passed, ([0-9]+) failed.*/\1 \2/')"
failed=$(( tf + ours ))
[ "$status" -ne 0 ] && [ "$tf" -eq 0 ] && failed=$(( failed + 1 ))
echo "valgrind: $(( $(date +%s) - t0 ))s in all"
echo "$tp passed, $failed failed"
[ "$failed" -eq 0 ]
