#!/usr/bin/env bash
# R CMD build, then R CMD check --as-cran of the tarball (vignette, examples and tests included;
# the PDF manual only where pdflatex is installed), with nothing fetched from the network.
# Any ERROR or WARNING fails it, and any NOTE but the clock check's (which needs the network to
# verify the time). Prints the flagged checks and one closing line "1 passed, 0 failed" or
# "0 passed, 1 failed"; exits non-zero on failure.
#
#   tools/check.sh [work folder]     # default: a new folder under /tmp
set -u
cd "$(dirname "$0")/.."
pkg_dir=$(pwd)
out=${1:-$(mktemp -d /tmp/corvane-check.XXXXXX)}
mkdir -p "$out"
manual="--no-manual"
if command -v pdflatex >/dev/null 2>&1; then manual=""; else echo "no pdflatex: the PDF manual is not checked"; fi
fail() { echo "R CMD check: $1 (logs in $out)"; echo "0 passed, 1 failed"; exit 1; }

cd "$out" || fail "no work folder"
rm -rf Corvane_*.tar.gz Corvane.Rcheck
R CMD build "$pkg_dir" > build.log 2>&1 || { tail -n 40 build.log; fail "R CMD build failed"; }
_R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_FORCE_SUGGESTS_=false \
  R CMD check --as-cran $manual Corvane_*.tar.gz > check.log 2>&1
log="Corvane.Rcheck/00check.log"
[ -f "$log" ] || { tail -n 40 check.log; fail "no check log"; }
status_line=$(grep -E '^Status:' "$log" | tail -n 1)
echo "$status_line"
flagged=$(grep -E '\.\.\. ?(\[[^]]*\] )?(ERROR|WARNING|NOTE)$' "$log")
[ -n "$flagged" ] && echo "$flagged"
allowed=$(echo "$flagged" | grep -cE '^\* checking for future file timestamps \.\.\. NOTE$')
notes=$(echo "$status_line" | sed -nE 's/.* ([0-9]+) NOTEs?.*/\1/p')
[ -n "$notes" ] || notes=0
if [ -z "$status_line" ] || echo "$status_line" | grep -qE 'ERROR|WARNING' || [ "$notes" -gt "$allowed" ]; then
  grep -A25 -E '\.\.\. ?(\[[^]]*\] )?(ERROR|WARNING|NOTE)$' "$log" | head -n 150
  fail "ERROR, WARNING or NOTE"
fi
echo "1 passed, 0 failed"
