#!/usr/bin/env bash
# `detect` over the fixture chips (tests/fixtures/detect): seconds per chip cold (empty cache,
# conversion included) and warm (cache hit), next to sha256sum of the same STEP and its plain
# conversion (POST /convert to the same narvo-meshcast) in the same run. Then the whole batch
# cold with --jobs 1 and --jobs 2, and how many cores it kept busy (CPU seconds of detect and
# the service with its workers, over wall seconds). Prints tables; not a test.
# Usage: bash bench/detect_bench.sh <build-dir>
set -euo pipefail
build="${1:-build-bench}"
bin="$build/narvo-pinforge"
mc="$build/narvo-meshcast"
[ -x "$bin" ] && [ -x "$mc" ] || { echo "detect_bench: no executables in $build"; exit 0; }
command -v node >/dev/null || { echo "detect_bench: node is not installed"; exit 0; }

work="$(mktemp -d)"
svc=""
cleanup() {
  [ -n "$svc" ] && kill "$svc" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

node tests/fixtures/detect/make-chips.mjs "$work/lib" >/dev/null
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')"
"$mc" --port "$port" >"$work/meshcast.log" 2>&1 &
svc=$!
for _ in $(seq 100); do curl -fs -o /dev/null "http://127.0.0.1:$port/health" && break; sleep 0.1; done
# One service for everything, as a batch uses it; the footprint library is the same service.
export MESHCAST_SERVICE_API="http://127.0.0.1:$port" FOOTLIB_SERVICE_API="http://127.0.0.1:$port" NO_COLOR=1

now() { date +%s.%N; }
since() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$(now)"; }
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
# CPU seconds (user + system, children included) of a process.
cpu() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15 + $16 + $17) / hz }' "/proc/$1/stat"; }

printf '%-8s %9s %11s %9s %9s %9s\n' chip "sha256 s" "convert s" "cold s" "warm s" "cold/conv"
for dir in "$work"/lib/*; do
  mpn="$(basename "$dir")"
  step="$dir/$mpn.step"
  t=$(now); sha256sum "$step" >/dev/null; sha=$(since "$t")
  convs=(); colds=(); warms=()
  for i in 1 2 3; do
    t=$(now)
    curl -fs -o /dev/null -X POST -H 'Content-Type: application/step' --data-binary @"$step" "$MESHCAST_SERVICE_API/convert"
    convs+=("$(since "$t")")
    cache="$work/cache-$mpn-$i"
    t=$(now); NARVO_STEP_CACHE="$cache" "$bin" detect "$dir" --json >/dev/null 2>&1 || true; colds+=("$(since "$t")")
    t=$(now); NARVO_STEP_CACHE="$cache" "$bin" detect "$dir" --json >/dev/null 2>&1 || true; warms+=("$(since "$t")")
  done
  conv=$(median3 "${convs[@]}"); cold=$(median3 "${colds[@]}"); warm=$(median3 "${warms[@]}")
  ratio=$(python3 -c "print(f'{$cold / $conv:.2f}')")
  printf '%-8s %9s %11s %9s %9s %9s\n' "$mpn" "$sha" "$conv" "$cold" "$warm" "$ratio"
done
echo "(cold includes the conversion, the /step-meta detection riding along in the GLB, the footprint"
echo " sources and the stock footprint fetch; goals: warm under 0.150 s per chip)"

echo
printf '%-8s %9s %10s %11s\n' jobs "wall s" "CPU s" "cores busy"
chips=("$work"/lib/*)
for jobs in 1 2; do
  cache="$work/batch-$jobs"
  before=$(cpu "$svc")
  t=$(now)
  /usr/bin/env time -f '%U %S' -o "$work/time" env NARVO_STEP_CACHE="$cache" "$bin" detect "${chips[@]}" --json --jobs "$jobs" >/dev/null 2>&1 || true
  wall=$(since "$t")
  after=$(cpu "$svc")
  mine=$(awk '{ print $1 + $2 }' "$work/time")
  python3 -c "
wall, cpu = $wall, ($after - $before) + $mine
print(f'{$jobs:<8} {wall:9.2f} {cpu:10.2f} {cpu / wall:11.2f}')"
done
