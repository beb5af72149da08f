#!/usr/bin/env bash
# Runs every benchmark program the bench build produced and prints its figures.
set -uo pipefail
build="$1"
found=0
for b in "$build"/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b" || echo "(benchmark $(basename "$b") failed with status $?)"
done
for s in bench/*.sh bench/*.mjs; do
  [ -f "$s" ] || continue
  found=1
  echo "== $(basename "$s")"
  case "$s" in
    *.sh) bash "$s" "$build" ;;
    *.mjs) node "$s" "$build" ;;
  esac
done
[ "$found" = 1 ] || echo "no benchmarks built"
