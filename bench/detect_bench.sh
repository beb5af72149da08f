#!/usr/bin/env bash
# `detect` throughput, as ratios measured in one run with the runs interleaved:
#   1. cold detect (empty cache: the B-rep detection alone) against a plain conversion
#      (POST /convert) of the same STEP files, per chip and in total;    goal ≤ 0.75×
#   2. the batch with --jobs 2 against --jobs 1, through the bundled service;  goal ≥ 1.7×
#   3. the batch through nginx with 2 replicas against 1, each replica on one core (taskset),
#      --jobs 2;                                                        goal ≥ 1.7×
# The chips: DETECT_BENCH_LIB (a directory of chip directories), else the library check's
# sample of KiCad's own pairs (seed 1, DETECT_BENCH_COUNT chips, default 55; the check
# fetches the libraries once), else, offline, the fixture chips of tests/fixtures/detect.
# Prints tables; not a test.
# Usage: bash bench/detect_bench.sh <build-dir>
set -euo pipefail
build="${1:-build-bench}"
bin="$build/narvo-pinforge"
mc="$build/narvo-meshcast"
[ -x "$bin" ] && [ -x "$mc" ] || { echo "detect_bench: no executables in $build"; exit 0; }
command -v node >/dev/null || { echo "detect_bench: node is not installed"; exit 0; }
mc="$(cd "$(dirname "$mc")" && pwd)/$(basename "$mc")"

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

count="${DETECT_BENCH_COUNT:-55}"
if [ -n "${DETECT_BENCH_LIB:-}" ]; then
  chips=("$DETECT_BENCH_LIB"/*/)
  from="$DETECT_BENCH_LIB"
elif NARVO_STEP_CACHE="$work/sample-cache" bash scripts/kicad-library-check.sh --bin "$bin" --seed 1 --count "$count" \
       --jobs "$(nproc)" --out "$work/sample" >"$work/sample.log" 2>&1 && [ -d "$work/sample/chips" ]; then
  chips=("$work"/sample/chips/*/)
  from="the KiCad library check's sample (seed 1, --count $count)"
else
  node tests/fixtures/detect/make-chips.mjs "$work/lib" >/dev/null
  chips=("$work"/lib/*/)
  from="tests/fixtures/detect (the KiCad libraries could not be fetched)"
fi
chips=("${chips[@]%/}")
echo "${#chips[@]} chips from $from; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

now() { date +%s.%N; }
since() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$(now)"; }
freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
export NO_COLOR=1

# ── 1. cold detect against a plain conversion, chip by chip, on one service ──
port="$(freeport)"
"$mc" --port "$port" >"$work/meshcast.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do curl -fs -o /dev/null "http://127.0.0.1:$port/health" && break; sleep 0.1; done
api="http://127.0.0.1:$port"
: >"$work/per-chip"
for dir in "${chips[@]}"; do
  mpn="$(basename "$dir")"
  step="$(ls "$dir"/*.step "$dir"/*.STEP 2>/dev/null | head -1 || true)"
  [ -n "$step" ] || continue
  t=$(now)
  curl -fs -o /dev/null -X POST -H 'Content-Type: application/step' --data-binary @"$step" "$api/convert" || true
  conv=$(since "$t")
  t=$(now)
  MESHCAST_SERVICE_API="$api" FOOTLIB_SERVICE_API="$api" NARVO_STEP_CACHE="$work/cold-$mpn" "$bin" detect "$dir" --json \
    >"$work/one.json" 2>/dev/null || true
  cold=$(since "$t")
  # The chip's own detect time, as detect reports it: no process start, no footprint library scan.
  own=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("detect_ms", 0) / 1000)' "$work/one.json" 2>/dev/null || echo 0)
  echo "$mpn $conv $cold $own" >>"$work/per-chip"
done
python3 - "$work/per-chip" <<'EOF'
import sys, statistics
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
conv = [float(r[1]) for r in rows]; cold = [float(r[2]) for r in rows]; own = [float(r[3]) for r in rows]
def p90(v): return sorted(v)[max(0, int(round(0.9 * len(v))) - 1)]
print(f"{'per chip':<22} {'convert s':>10} {'detect s':>10} {'detect run s':>13}")
print(f"{'median':<22} {statistics.median(conv):10.3f} {statistics.median(own):10.3f} {statistics.median(cold):13.3f}")
print(f"{'p90':<22} {p90(conv):10.3f} {p90(own):10.3f} {p90(cold):13.3f}")
print(f"{'total':<22} {sum(conv):10.2f} {sum(own):10.2f} {sum(cold):13.2f}")
print(f"cold detect / conversion: {sum(own) / sum(conv):.2f}x   (goal <= 0.75x; the chip's own detect_ms)")
print(f"whole detect run / conversion: {sum(cold) / sum(conv):.2f}x   (with the process start, its service and the footprints)")
EOF
kill "${pids[0]}" 2>/dev/null || true
wait "${pids[0]}" 2>/dev/null || true
pids=()

# ── 2. --jobs 2 against --jobs 1 through the bundled service, interleaved ──
batch() {  # <label> <jobs> [env...] → wall seconds of a cold batch
  local label="$1" jobs="$2"
  shift 2
  local t
  t=$(now)
  env "$@" NARVO_STEP_CACHE="$work/batch-$label-$RANDOM$RANDOM" "$bin" detect "${chips[@]}" --json --jobs "$jobs" >/dev/null 2>&1 || true
  since "$t"
}
j1=(); j2=()
for round in 1 2 3; do
  j1+=("$(batch j1 1)")
  j2+=("$(batch j2 2)")
done
python3 - "${j1[*]}" "${j2[*]}" <<'EOF'
import sys
j1 = [float(v) for v in sys.argv[1].split()]; j2 = [float(v) for v in sys.argv[2].split()]
print(f"\n{'batch':<22} {'wall s (each run)':>24}")
print(f"{'--jobs 1':<22} {' '.join(f'{v:7.2f}' for v in j1):>24}")
print(f"{'--jobs 2':<22} {' '.join(f'{v:7.2f}' for v in j2):>24}")
print(f"--jobs 2 speed-up: {sum(j1) / sum(j2):.2f}x   (goal >= 1.7x on 2 idle cores)")
EOF

# ── 3. 2 replicas against 1 behind nginx, one core each ──
if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then
  echo "(no nginx: replicas not measured; apt-get install nginx-light)"
  exit 0
fi
replicas() {  # <n> → wall seconds of a cold batch through n pinned replicas
  local n="$1" out="$work/scale-$1.out" api="" t
  bash scripts/scale-out.sh "$n" --bin "$mc" --pin >"$out" 2>"$work/scale-$n.err" &
  local sp=$!
  for _ in $(seq 300); do grep -q '^ready$' "$out" 2>/dev/null && break; sleep 0.1; done
  api="$(sed -n 's/^MESHCAST_SERVICE_API=//p' "$out")"
  t="$(batch "r$n" 2 MESHCAST_SERVICE_API="$api" FOOTLIB_SERVICE_API="$api")"
  kill -TERM "$sp" 2>/dev/null || true  # a background job ignores SIGINT
  wait "$sp" 2>/dev/null || true
  echo "$t"
}
r1=(); r2=()
for round in 1 2 3; do
  r1+=("$(replicas 1)")
  r2+=("$(replicas 2)")
done
python3 - "${r1[*]}" "${r2[*]}" <<'EOF'
import sys
r1 = [float(v) for v in sys.argv[1].split()]; r2 = [float(v) for v in sys.argv[2].split()]
print(f"\n{'replicas (1 core each)':<22} {'wall s (each run)':>24}")
print(f"{'1 replica':<22} {' '.join(f'{v:7.2f}' for v in r1):>24}")
print(f"{'2 replicas':<22} {' '.join(f'{v:7.2f}' for v in r2):>24}")
print(f"2 replicas speed-up: {sum(r1) / sum(r2):.2f}x   (goal >= 1.7x)")
EOF
