#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer, runs the whole test
# suite and a fuzz batch under them, and fails on any sanitizer report.
#
#   tools/sanitize.sh [fuzz cases (default 1000)] [fuzz seed (default 7)]
#
# R itself is not instrumented, so the sanitizer runtime is preloaded into every R process that
# loads the instrumented library. Leak detection stays off here: R does not free its own memory
# at exit (leaks are tools/valgrind.sh's job). R keeps vectors of up to 128 bytes in its own
# pages, where ASan cannot see their bounds; the tests and fuzz cases therefore also use long
# vectors. Prints "N passed, N failed" (tests plus fuzz cases, a sanitizer report counting as a
# failure) as its last line; exits non-zero on any failure.
set -u
# The library is built with the test shims, which the checks call (src/RDiallel/test_shims.h).
export CORVANE_TEST_SHIMS=1
cd "$(dirname "$0")/.."
root=$(pwd)
ncases=${1:-1000}
seed=${2:-7}
work=$(mktemp -d /tmp/corvane-sanitize.XXXXXX)
lib="$work/lib"
mkdir -p "$lib"

asan_lib=$(gcc -print-file-name=libasan.so)
ubsan_lib=$(gcc -print-file-name=libubsan.so)
cat > "$work/Makevars" <<'EOF'
SAN = -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer -fno-sanitize-recover=undefined,float-cast-overflow
CXX17 = g++ $(SAN)
CXX17FLAGS = -g -O1 -D_GLIBCXX_ASSERTIONS
CXX = g++ $(SAN)
CXXFLAGS = -g -O1 -D_GLIBCXX_ASSERTIONS
CC = gcc $(SAN)
CFLAGS = -g -O1
EOF

t0=$(date +%s)
echo "== sanitizer build (ASan + UBSan)"
# Build from a copy of the sources, so that no instrumented object file is left in the tree.
mkdir -p "$work/pkg"
tar --exclude=.git --exclude='*.o' --exclude='*.so' -cf - . | tar -xf - -C "$work/pkg"
if ! R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --no-test-load --preclean -l "$lib" "$work/pkg" \
    > "$work/install.log" 2>&1; then
  tail -n 40 "$work/install.log"
  echo "0 passed, 1 failed"
  exit 1
fi
if ! nm -D "$lib/Corvane/libs/Corvane.so" | grep -q __asan_; then
  echo "the installed library is not instrumented"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "built in $(( $(date +%s) - t0 ))s"

export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:detect_stack_use_after_return=0:strict_string_checks=1:check_initialization_order=1:print_summary=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
preload="$asan_lib:$ubsan_lib"

echo "== test suite under the sanitizers"
t1=$(date +%s)
LD_PRELOAD="$preload" CORVANE_TEST_LIB="$lib" CORVANE_SKIP_INSTALL=1 \
  Rscript tools/run-tests.R > "$work/tests.log" 2>&1
test_status=$?
tests_line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$work/tests.log" | tail -n 1)
[ -n "$tests_line" ] || { tail -n 40 "$work/tests.log"; tests_line="0 passed, 1 failed"; }
echo "tests: $tests_line ($(( $(date +%s) - t1 ))s)"

echo "== fuzz batch under the sanitizers ($ncases cases, seed $seed)"
t2=$(date +%s)
Rscript tests/fuzz/fuzz.R --lib="$lib" --cases="$ncases" --seed="$seed" --out="$work/fuzz" \
  --case-timeout=120 --child-env=LD_PRELOAD="$preload" > "$work/fuzz.log" 2>&1
fuzz_status=$?
sed -n '/^ *target  *cases/,/^fuzz: [0-9]/p' "$work/fuzz.log" | head -n 120
fuzz_line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$work/fuzz.log" | tail -n 1)
[ -n "$fuzz_line" ] || { tail -n 40 "$work/fuzz.log"; fuzz_line="0 passed, 1 failed"; }
echo "fuzz under sanitizers: $fuzz_line ($(( $(date +%s) - t2 ))s)"

# Every sanitizer report, in the test log or in any fuzz child's output.
reports=$(cat "$work/tests.log" "$work"/fuzz/logs/*.out 2>/dev/null |
  grep -cE 'runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|SUMMARY: UndefinedBehaviorSanitizer')
if [ "$reports" -gt 0 ]; then
  echo "sanitizer reports: $reports"
  grep -h -B2 -A25 -E 'runtime error:|ERROR: AddressSanitizer' "$work/tests.log" "$work"/fuzz/logs/*.out |
    head -n 120
else
  echo "sanitizer reports: 0"
fi
echo "logs: $work"

read tp tf <<<"$(echo "$tests_line" | sed -E 's/^([0-9]+) passed, ([0-9]+) failed.*/\1 \2/')"
read fp ff <<<"$(echo "$fuzz_line" | sed -E 's/^([0-9]+) passed, ([0-9]+) failed.*/\1 \2/')"
failed=$(( tf + ff + reports ))
[ "$test_status" -ne 0 ] && [ "$tf" -eq 0 ] && failed=$(( failed + 1 ))
[ "$fuzz_status" -ne 0 ] && [ "$ff" -eq 0 ] && failed=$(( failed + 1 ))
echo "sanitizers: $(( $(date +%s) - t0 ))s in all"
echo "$(( tp + fp )) passed, $failed failed"
[ "$failed" -eq 0 ]
