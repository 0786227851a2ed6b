#!/usr/bin/env bash
# Line coverage of the native code by a fuzz batch: builds the package with gcov instrumentation
# from a copy of the sources, runs the fuzzer on it and prints, per source file, the share of
# lines that the cases executed. Shows where the fuzzer's cases do not reach.
#
#   tools/fuzz-coverage.sh [cases (default 4000)] [seed (default 3)] [more fuzz.R options...]
set -u
# The library is built with the test shims, which the checks call (src/RDiallel/test_shims.h).
export CORVANE_TEST_SHIMS=1
cd "$(dirname "$0")/.."
cases=${1:-4000}
seed=${2:-3}
shift 2 2>/dev/null || shift $#
work=$(mktemp -d /tmp/corvane-coverage.XXXXXX)
mkdir -p "$work/pkg" "$work/lib"
tar --exclude=.git --exclude='*.o' --exclude='*.so' --exclude='*.gc*' -cf - . | tar -xf - -C "$work/pkg"
printf 'CXX17FLAGS = -g -O0 --coverage\nLDFLAGS = --coverage\n' > "$work/Makevars"
if ! R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --no-test-load -l "$work/lib" "$work/pkg" \
    > "$work/install.log" 2>&1; then
  tail -n 40 "$work/install.log"; exit 1
fi
Rscript tests/fuzz/fuzz.R --lib="$work/lib" --cases="$cases" --seed="$seed" --out="$work/fuzz" \
  --jobs=4 "$@" > "$work/fuzz.log" 2>&1
grep -E '^fuzz: [0-9]' "$work/fuzz.log"
cd "$work/pkg/src"
total=0; hit=0
for f in $(ls */*.cpp | grep -v test_shims); do
  line=$(gcov -n -o "$(dirname "$f")" "$f" 2>/dev/null | grep -A1 "^File '$f'" | tail -n 1)
  pct=$(echo "$line" | sed -nE 's/Lines executed:([0-9.]+)% of ([0-9]+)/\1/p')
  n=$(echo "$line" | sed -nE 's/Lines executed:([0-9.]+)% of ([0-9]+)/\2/p')
  [ -n "$n" ] || { printf '%-40s not reached\n' "$f"; continue; }
  printf '%-40s %6s%% of %4s lines\n' "$f" "$pct" "$n"
  total=$(( total + n )); hit=$(awk -v h="$hit" -v p="$pct" -v n="$n" 'BEGIN { printf "%d", h + p * n / 100 + 0.5 }')
done
echo "all files (without the test shims): $hit of $total lines ($(awk -v h="$hit" -v t="$total" 'BEGIN { printf "%.1f", 100 * h / t }')%)"
echo "gcov data: $work/pkg/src"
