#!/usr/bin/env bash
# Lists every #include "..." of the library's sources as an arrow between layers, with its count,
# and fails when an arrow runs from a lower layer to an upper one or across a layer (an include
# within a folder, or of a source's own header, is always allowed). The layers, from the bottom:
#
#   0 views.h   1 frame.h, frame.cpp   2 entries.h
#   3 regression/, variates/, assessment/   4 variance/   5 augmentation/
#   6 RDiallel/   7 init.cpp
#
#   tools/include-graph.sh
set -u
cd "$(dirname "$0")/../src"
layer() {
  case "$1" in
    views.h) echo 0 ;;
    frame.h | frame.cpp) echo 1 ;;
    entries.h) echo 2 ;;
    regression/* | variates/* | assessment/*) echo 3 ;;
    variance/*) echo 4 ;;
    augmentation/*) echo 5 ;;
    RDiallel/*) echo 6 ;;
    init.cpp) echo 7 ;;
    *) echo "?" ;;
  esac
}
name() { case "$1" in */*) echo "${1%%/*}/" ;; *) echo "$1" ;; esac; }
bad=0
edges=$(for f in $(git ls-files '*.cpp' '*.h'); do
  grep -o '^#include "[^"]*"' "$f" | sed 's/^#include "//; s/"$//' | while read -r inc; do
    echo "$f $inc"
  done
done)
while read -r f inc; do
  lf=$(layer "$f"); li=$(layer "$inc")
  if [ "$lf" = "?" ] || [ "$li" = "?" ]; then
    echo "UNKNOWN LAYER: $f includes $inc"; bad=1
  elif [ "$(name "$f")" != "$(name "$inc")" ] && [ "${f%.*}" != "${inc%.*}" ] &&
       [ "$li" -ge "$lf" ]; then
    echo "UPWARD: $f includes $inc"; bad=1
  fi
done <<< "$edges"
while read -r f inc; do echo "$(name "$f") -> $(name "$inc")"; done <<< "$edges" | sort | uniq -c
if [ "$bad" -ne 0 ]; then echo "include graph: an arrow runs up"; exit 1; fi
echo "include graph: every arrow runs down"
