#!/usr/bin/env bash
# Installs the package from this source tree into a private library and runs the fuzzer on it.
#
#   tools/fuzz.sh [cases (default 10000)] [seed (default 1)] [more fuzz.R options...]
#
# For example `tools/fuzz.sh 10000 1 --messages --jobs=4`. Prints the per-target table and the
# line "fuzz: N cases, ..."; exits non-zero when any case crashed, hung or returned an invalid
# result. The failing cases are left for replay in the output folder that the last line names.
set -u
# The library is built with the test shims, which the checks call (src/RDiallel/test_shims.h).
export CORVANE_TEST_SHIMS=1
cd "$(dirname "$0")/.."
cases=${1:-10000}
seed=${2:-1}
shift 2 2>/dev/null || shift $#
work=$(mktemp -d /tmp/corvane-fuzz.XXXXXX)
mkdir -p "$work/lib"
if ! R CMD INSTALL --no-test-load -l "$work/lib" . > "$work/install.log" 2>&1; then
  tail -n 40 "$work/install.log"; exit 1
fi
Rscript tests/fuzz/fuzz.R --lib="$work/lib" --cases="$cases" --seed="$seed" --out="$work/fuzz" "$@"
