#!/usr/bin/env bash
# Serves the example chip. Without the workspace application (narvo-cli) the
# tab cannot be opened, so the server runs with --no-open and the URL is printed.
set -euo pipefail
bin="$1"; chip="$2"; port="${3:-8871}"
open_flag=()
command -v narvo-cli >/dev/null 2>&1 || open_flag=(--no-open)
echo "narvo-pinforge demo: open http://127.0.0.1:${port}/ in a browser (Ctrl-C stops the server)"
exec "$bin" view-library "${open_flag[@]}" --port "$port" "$chip"
