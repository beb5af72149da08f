#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs each one for
# a bounded time on its seed corpus (tests/fixtures, tests/fuzz/seeds). Any crash, sanitizer
# report, leak or timeout fails the script.
#   scripts/fuzz.sh                  all targets, FUZZ_SECONDS (default 60) each
#   scripts/fuzz.sh kicad_footprint_fuzz ...   only these
# Findings go to build-fuzz/findings/<target>/; the evolving corpus to
# build-fuzz/corpus/<target>/ (the fixtures are only read).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_BUILD_JOBS:-2}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DPINFORGE_FUZZ=ON -DPINFORGE_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

listing="$build/tests/fuzz/fuzz_targets.txt"
[ -f "$listing" ] || { echo "no fuzz targets configured ($listing missing)" >&2; exit 1; }

declare -a targets=() seeds=()
while read -r name seed; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ]; then
    keep=0
    for want in "$@"; do [ "$want" = "$name" ] && keep=1; done
    [ "$keep" = 1 ] || continue
  fi
  targets+=("$name")
  seeds+=("$seed")
done <"$listing"
[ ${#targets[@]} -gt 0 ] || { echo "no matching fuzz targets" >&2; exit 1; }

cmake --build "$build" -j"$jobs" --target "${targets[@]}"

failed=()
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  seed_dir="$root/tests/${seeds[$i]}"
  seed_args=()
  [ -d "$seed_dir" ] && seed_args=("$seed_dir")
  # A target's own dictionary, when it has one (tokens for depth and size).
  dict_args=()
  [ -f "$root/tests/fuzz/$t.dict" ] && dict_args=(-dict="$root/tests/fuzz/$t.dict" -max_len=65536)
  echo "== $t: ${seconds}s, seeds ${seed_dir}"
  if ! "$build/tests/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
      -artifact_prefix="$findings/" -print_final_stats=1 "${dict_args[@]}" "$corpus" "${seed_args[@]}" \
      2>"$build/fuzz-$t.log"; then
    failed+=("$t")
    echo "FAILED: $t (log $build/fuzz-$t.log, artifacts in $findings/)"
    tail -40 "$build/fuzz-$t.log"
  else
    grep -E "^stat::number_of_executed_units|^Done" "$build/fuzz-$t.log" | tail -2 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing clean: ${targets[*]}"
