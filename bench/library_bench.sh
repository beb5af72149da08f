#!/usr/bin/env bash
# `detect` on a sample of KiCad's own footprint/model pairs (scripts/kicad-library-check.sh,
# which fetches the libraries once into its cache): the table per family and per check, then
# the cold detect time per chip (median, p90) next to a plain conversion of the same STEP files.
# Usage: bash bench/library_bench.sh <build-dir>   (LIBRARY_BENCH_COUNT, default 200)
set -euo pipefail
build="${1:-build-bench}"
[ -x "$build/narvo-pinforge" ] && [ -x "$build/narvo-meshcast" ] || { echo "library_bench: no executables in $build"; exit 0; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
NARVO_STEP_CACHE="$out/cache" bash scripts/kicad-library-check.sh --bin "$build/narvo-pinforge" \
  --seed 1 --count "${LIBRARY_BENCH_COUNT:-200}" --timing --out "$out/check" | sed '/^failing or warning chips:/,/^detect: /{/^detect: /!d}'
