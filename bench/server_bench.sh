#!/usr/bin/env bash
# HTTP serving figures: wrk against our server's /health and /model.glb (a 1 MiB GLB),
# at 1 and 32 connections, next to nginx serving the same bytes on loopback in the same run.
# Prints a table; not a test. Usage: bash bench/server_bench.sh <build-dir>
set -euo pipefail
build="${1:-build-bench}"
bin="$build/narvo-pinforge"
SECONDS_PER_RUN="${SERVER_BENCH_SECONDS:-5}"

for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "server_bench: $tool is not installed (bash scripts/install-deps.sh --bench)"; exit 0; }
done
[ -x "$bin" ] || { echo "server_bench: no executable at $bin"; exit 0; }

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
  for _ in $(seq 100); do curl -fs -o /dev/null "$1" && return 0; sleep 0.1; done
  echo "server_bench: $1 never answered; $2:" >&2
  cat "$3" >&2 2>/dev/null || true
  exit 1
}

# Our server, started on a STEP whose 1 MiB GLB is already in a private cache: no conversion runs.
printf 'ISO-10303-21;\nEND-ISO-10303-21;\n' > "$work/chip.step"
mkdir -p "$work/cache"
key="$(sha256sum "$work/chip.step" | cut -d' ' -f1)"
head -c 1048576 /dev/urandom > "$work/cache/$key.glb"
ours="$(free_port)"
NARVO_STEP_CACHE="$work/cache" HOME="$work" "$bin" view "$work/chip.step" --no-open --port "$ours" >"$work/server.log" 2>&1 &
pids+=($!)
wait_up "http://127.0.0.1:$ours/health" "our server" "$work/server.log"

# nginx serves the very bytes our server answers, as static files.
mkdir -p "$work/www" "$work/nginx"
# Run as root, nginx's workers take an unprivileged user; they must be able to read the files.
chmod 755 "$work" "$work/www"
curl -fs "http://127.0.0.1:$ours/health" > "$work/www/health"
curl -fs "http://127.0.0.1:$ours/model.glb" > "$work/www/model.glb"
theirs="$(free_port)"
cat > "$work/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$theirs;
    root $work/www;
    default_type application/octet-stream;
    location = /health { default_type application/json; }
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
wait_up "http://127.0.0.1:$theirs/health" nginx "$work/nginx/error.log"

# Requests per second and transfer rate of one wrk run.
measure() {
  local url="$1" conns="$2" threads=1
  ((conns > 1)) && threads=2
  wrk -t"$threads" -c"$conns" -d"${SECONDS_PER_RUN}s" "$url" |
    awk '/^Requests\/sec:/ {rps=$2} /^Transfer\/sec:/ {tr=$2} /Non-2xx/ {bad=$NF} END {printf "%s %s %s\n", rps, tr, (bad ? bad : 0)}'
}

printf '%-12s %-6s %14s %14s %12s %12s %8s\n' path conns ours_req_s nginx_req_s ours_xfer nginx_xfer ratio
health_ratio=""
for path in /health /model.glb; do
  for conns in 1 32; do
    read -r our_rps our_xfer our_bad < <(measure "http://127.0.0.1:$ours$path" "$conns")
    read -r their_rps their_xfer _ < <(measure "http://127.0.0.1:$theirs$path" "$conns")
    ratio="$(awk -v a="$our_rps" -v b="$their_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
    printf '%-12s %-6s %14s %14s %12s %12s %8s\n' "$path" "$conns" "$our_rps" "$their_rps" "$our_xfer" "$their_xfer" "$ratio"
    [ "$our_bad" = 0 ] || echo "  (our server answered $our_bad non-2xx responses)"
    [ "$path" = /health ] && health_ratio="$health_ratio $ratio"
  done
done
echo "goal: our /health requests per second at least 0.5 of nginx's (ratios:$health_ratio)"
