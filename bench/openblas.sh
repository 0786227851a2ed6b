#!/usr/bin/env bash
# Runs a command with OpenBLAS (single-threaded) in place of R's reference BLAS and LAPACK, for
# this process only: Debian's libopenblas0-pthread is unpacked into a private folder (not
# installed, so the system's BLAS alternative stays as it is).
#
#   bench/openblas.sh Rscript bench/bench-sampler.R
set -eu
dir=${OPENBLAS_DIR:-/tmp/corvane-openblas}
lib=$dir/root/usr/lib/x86_64-linux-gnu/openblas-pthread
if [ ! -e "$lib/libblas.so.3" ]; then
  mkdir -p "$dir"
  # A fresh machine may not have read the package lists yet.
  (cd "$dir" && { apt-get download libopenblas0-pthread >/dev/null 2>&1 ||
                  { apt-get update -qq >/dev/null 2>&1 && apt-get download libopenblas0-pthread >/dev/null; }; } &&
     for f in libopenblas0-pthread_*.deb; do dpkg -x "$f" root; done)
  if [ ! -e "$lib/libblas.so.3" ]; then
    echo "openblas.sh: could not fetch Debian's libopenblas0-pthread" >&2
    exit 1
  fi
fi
export R_LD_LIBRARY_PATH="$lib:$(R RHOME)/lib:/usr/lib/x86_64-linux-gnu"
export OPENBLAS_NUM_THREADS=1
exec "$@"
