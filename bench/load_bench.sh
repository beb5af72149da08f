#!/usr/bin/env bash
# Load figures for both servers (narvo-pinforge and narvo-meshcast), each under
# the three kinds of abuse a local server meets:
#   - /health latency while 200 connections trickle request bodies one byte at a time;
#   - peak resident memory while 8 gzip bombs (1 MiB that inflate to about 1 GiB) arrive at once;
#   - wrk with 1000 connections on /health: errors and the worst latency.
# Prints a table; not a test. Usage: bash bench/load_bench.sh <build-dir>
set -euo pipefail
build="${1:-build-bench}"
SECONDS_PER_RUN="${LOAD_BENCH_SECONDS:-5}"

for tool in wrk python3 curl; do
  command -v "$tool" >/dev/null || { echo "load_bench: $tool is not installed (bash scripts/install-deps.sh --bench)"; exit 0; }
done
for exe in narvo-pinforge narvo-meshcast; do
  [ -x "$build/$exe" ] || { echo "load_bench: no executable at $build/$exe"; exit 0; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
wait_up() {
  for _ in $(seq 300); do curl -fs -o /dev/null "$1" && return 0; sleep 0.1; done
  echo "load_bench: $1 never answered" >&2
  exit 1
}

# The abuse itself, in one small Python program: `trickle`, `bombs` and `rss`.
cat > "$work/abuse.py" <<'EOF'
import socket, statistics, sys, threading, time, urllib.request, zlib

def health_ms(port):
    t = time.monotonic()
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=30) as r:
            ok = r.status == 200
    except Exception:
        ok = False
    return (time.monotonic() - t) * 1000, ok

def trickle(port, path, conns=200, seconds=12):
    socks = []
    for _ in range(conns):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n".encode())
        socks.append(s)
    stop = time.monotonic() + seconds
    def drip():
        while time.monotonic() < stop:
            for s in socks:
                try: s.send(b"x")
                except OSError: pass
            time.sleep(2)
    t = threading.Thread(target=drip, daemon=True); t.start()
    samples, failed = [], 0
    while time.monotonic() < stop:
        ms, ok = health_ms(port)
        samples.append(ms); failed += 0 if ok else 1
        time.sleep(0.25)
    for s in socks: s.close()
    print(f"{statistics.median(samples):.1f} {max(samples):.1f} {failed}/{len(samples)}")

def peak_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"): rss = int(line.split()[1])
            if line.startswith("VmHWM:"): hwm = int(line.split()[1])
    return rss, hwm

def bombs(port, path, pid, count=8):
    z = zlib.compressobj(9, zlib.DEFLATED, 31)  # gzip framing
    zeros = b"\0" * (1 << 20)
    body = b"".join(z.compress(zeros) for _ in range(1024)) + z.flush()
    before, _ = peak_kb(pid)
    peak = [before]
    done = threading.Event()
    def watch():
        while not done.is_set():
            try: peak[0] = max(peak[0], peak_kb(pid)[0])
            except OSError: return
            time.sleep(0.02)
    w = threading.Thread(target=watch, daemon=True); w.start()
    statuses = []
    def send():
        try:
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Encoding: gzip\r\n"
                      f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
            answer = s.recv(64).decode(errors="replace")
            statuses.append(answer.split(" ")[1] if " " in answer else "?")
            s.close()
        except OSError as e:
            statuses.append("reset")
    ts = [threading.Thread(target=send) for _ in range(count)]
    for t in ts: t.start()
    for t in ts: t.join()
    time.sleep(0.2); done.set()
    codes = ",".join(sorted(statuses))
    print(f"{len(body) // 1024} {before // 1024} {peak[0] // 1024} {codes}")

if __name__ == "__main__":
    what = sys.argv[1]
    if what == "trickle": trickle(int(sys.argv[2]), sys.argv[3])
    elif what == "bombs": bombs(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]))
EOF

# wrk at 1000 connections: socket errors plus non-2xx answers, and the worst latency.
wrk_1000() {
  local out
  out="$(wrk -t2 -c1000 -d"${SECONDS_PER_RUN}s" --latency "$1" 2>&1 || true)"
  local errors bad worst
  errors="$(echo "$out" | awk '/Socket errors/ { gsub(/,/, ""); s=0; for (i=1;i<=NF;i++) if ($i ~ /^[0-9]+$/) s+=$i; print s }')"
  bad="$(echo "$out" | awk '/Non-2xx/ {print $NF}')"
  worst="$(echo "$out" | awk '/Latency/ && !/Distribution/ {print $4; exit}')"
  echo "$(( ${errors:-0} + ${bad:-0} )) ${worst:-?}"
}

# narvo-pinforge on a small real chip: converted once at start, then served from the cache.
cp tests/fixtures/kicad_pairs/D_MELF.step "$work/chip.step"
mkdir -p "$work/cache"
pf_port="$(free_port)"
NARVO_STEP_CACHE="$work/cache" HOME="$work" "$build/narvo-pinforge" view "$work/chip.step" --no-open --port "$pf_port" \
  >"$work/pinforge.log" 2>&1 &
pf_pid=$!
pids+=("$pf_pid")
wait_up "http://127.0.0.1:$pf_port/health"

mc_port="$(free_port)"
"$build/narvo-meshcast" --port "$mc_port" >"$work/meshcast.log" 2>&1 &
mc_pid=$!
pids+=("$mc_pid")
wait_up "http://127.0.0.1:$mc_port/health"

echo "load figures (taken on a shared, loaded machine: compare runs on one machine only)"
printf '%-15s %-34s %s\n' server figure value
for server in pinforge meshcast; do
  if [ "$server" = pinforge ]; then port=$pf_port pid=$pf_pid slow=/console bomb=/api/load
  else port=$mc_port pid=$mc_pid slow=/convert bomb=/convert; fi
  read -r med worst failed < <(python3 "$work/abuse.py" trickle "$port" "$slow")
  printf '%-15s %-34s %s\n' "narvo-$server" "/health under 200 trickles" "median ${med} ms, worst ${worst} ms, failed ${failed}"
  read -r gz before peak codes < <(python3 "$work/abuse.py" bombs "$port" "$bomb" "$pid")
  printf '%-15s %-34s %s\n' "narvo-$server" "RSS under 8 gzip bombs (${gz} KiB)" "${before} MiB before, peak ${peak} MiB; answers ${codes}"
  read -r errors worst < <(wrk_1000 "http://127.0.0.1:$port/health")
  printf '%-15s %-34s %s\n' "narvo-$server" "wrk -c1000 /health" "${errors} errors, worst latency ${worst}"
done
