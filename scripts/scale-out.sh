#!/usr/bin/env bash
# Starts N narvo-meshcast replicas on loopback ports behind Debian's nginx (an upstream with
# least_conn), prints the MESHCAST_SERVICE_API to use, and stops them all on Ctrl-C.
#
#   bash scripts/scale-out.sh 2
#   export MESHCAST_SERVICE_API=http://127.0.0.1:<port>   # as printed
#   narvo-pinforge detect lib/* --jobs 4
#
# Options (after N):
#   --port P     nginx listens on 127.0.0.1:P (default: a free port)
#   --bin PATH   the narvo-meshcast executable (default: $NARVO_MESHCAST_BIN, else build/narvo-meshcast)
#   --pin        run replica k on CPU core k only (taskset), to measure one core per replica
#
# Lines on stdout, for people and for scripts:
#   replica <k> pid <pid> http://127.0.0.1:<port> tmp <dir>
#   access log <file>           one line per request: upstream address, status, seconds, request
#   MESHCAST_SERVICE_API=http://127.0.0.1:<port>
#   FOOTLIB_SERVICE_API=http://127.0.0.1:<port>   (the replicas serve the footprint library too)
#   ready
# Each replica runs its translations in its own TMPDIR, so a job in flight shows as a
# narvo-meshcast-* directory there.
set -euo pipefail

n="${1:-}"
[[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "usage: scale-out.sh N [--port P] [--bin PATH] [--pin]" >&2; exit 2; }
shift
port=""
bin="${NARVO_MESHCAST_BIN:-}"
pin=0
while (($#)); do
  case "$1" in
    --port) port="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    --pin) pin=1; shift ;;
    *) echo "scale-out.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
here="$(cd "$(dirname "$0")/.." && pwd)"
[ -n "$bin" ] || bin="$here/build/narvo-meshcast"
[ -x "$bin" ] || { echo "scale-out.sh: no narvo-meshcast at $bin (build it, or pass --bin)" >&2; exit 1; }
nginx="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx" ] || { echo "scale-out.sh: nginx is not installed (apt-get install nginx-light)" >&2; exit 1; }
cores="$(nproc)"

work="$(mktemp -d "${TMPDIR:-/tmp}/narvo-scale-out-XXXXXX")"
pids=()
nginx_pid=""
stop() {
  trap - INT TERM EXIT
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap 'stop; exit 0' INT TERM
trap stop EXIT

# A replica announces its port on its first line ("narvo-meshcast listening on http://127.0.0.1:<port>").
servers=""
for ((k = 0; k < n; k++)); do
  mkdir -p "$work/replica-$k/tmp"
  out="$work/replica-$k/out"
  mkfifo "$out.fifo"
  launch=(env TMPDIR="$work/replica-$k/tmp" "$bin" --port 0)
  ((pin)) && launch=(taskset -c "$((k % cores))" "${launch[@]}")
  "${launch[@]}" >"$out.fifo" 2>"$work/replica-$k/err" &
  pids+=($!)
  exec {fd}<"$out.fifo"
  line=""
  IFS= read -r -t 60 line <&"$fd" || true
  # Keep reading, so the replica never blocks on a full pipe.
  cat <&"$fd" >"$out" &
  exec {fd}<&-
  url="${line##* on }"
  [[ "$url" == http://127.0.0.1:* ]] || { echo "scale-out.sh: replica $k did not start: $line $(cat "$work/replica-$k/err")" >&2; exit 1; }
  echo "replica $k pid ${pids[$k]} $url tmp $work/replica-$k/tmp"
  servers+="    server ${url#http://} max_fails=1 fail_timeout=10s;"$'\n'
done

if [ -z "$port" ]; then
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')"
fi
mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
# Run as root, nginx's workers drop to an unprivileged user: they must reach the directory
# where request bodies (STEP uploads) are buffered.
chmod 711 "$work" "$work/nginx"
chmod 1777 "$work/nginx/tmp"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  log_format upstream '\$upstream_addr \$status \$request_time "\$request"';
  access_log $work/nginx/logs/access.log upstream;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  # STEP files of large parts and their GLBs; a conversion may take minutes.
  client_max_body_size 512m;
  proxy_read_timeout 200s;
  proxy_send_timeout 200s;
  upstream meshcast {
    least_conn;
$servers  }
  server {
    listen 127.0.0.1:$port;
    location / {
      proxy_pass http://meshcast;
      # The replicas answer only hosts they know: loopback here, NARVO_MESHCAST_ALLOWED_HOSTS elsewhere.
      proxy_set_header Host \$host;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      # A replica that cannot be reached is skipped; a POST that reached one is not sent
      # again by nginx (the client retries it and says so).
      proxy_next_upstream error timeout;
    }
  }
}
EOF
"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>>"$work/nginx/logs/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -fs -o /dev/null "http://127.0.0.1:$port/health" && break
  kill -0 "$nginx_pid" 2>/dev/null || { echo "scale-out.sh: nginx did not start: $(cat "$work/nginx/logs/error.log")" >&2; exit 1; }
  sleep 0.1
done
echo "access log $work/nginx/logs/access.log"
echo "MESHCAST_SERVICE_API=http://127.0.0.1:$port"
echo "FOOTLIB_SERVICE_API=http://127.0.0.1:$port"
echo "ready"
wait "$nginx_pid" || true
