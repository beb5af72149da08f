#!/usr/bin/env bash
# Checks `detect` against KiCad's own footprint/model pairs (Debian kicad-footprints and
# kicad-packages3d). The packages are fetched once with `apt-get download` and unpacked with
# `dpkg -x` into a cache directory (kicad-packages3d is a 380 MB download, 4.2 GB unpacked),
# so nothing is installed system-wide. Then a stratified sample drawn with the given seed is
# run through `detect`, and a table per family and per check is printed.
#
# Usage: bash scripts/kicad-library-check.sh [--seed N] [--count N] [--jobs N] [--bin PATH]
#                                            [--only FAMILY] [--pairs LIB/NAME,...]
# Env:   KICAD_CHECK_CACHE (default ~/.cache/narvo-pinforge/kicad)
set -euo pipefail
cd "$(dirname "$0")/.."
cache="${KICAD_CHECK_CACHE:-$HOME/.cache/narvo-pinforge/kicad}"
bin="build/narvo-pinforge"
pass=()
while (($#)); do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    *) pass+=("$1"); shift ;;
  esac
done
[ -x "$bin" ] || make release >/dev/null
command -v node >/dev/null || bash scripts/install-deps.sh

fetch() {  # package → unpacked into $cache/root
  local pkg="$1"
  [ -f "$cache/.$pkg.done" ] && return
  mkdir -p "$cache/root"
  echo "kicad-library-check: fetching $pkg into $cache" >&2
  (cd "$cache" && apt-get download -q "$pkg" 2>/dev/null || { apt-get update -qq && apt-get download -q "$pkg"; })
  dpkg -x "$cache"/"$pkg"_*.deb "$cache/root"
  rm -f "$cache"/"$pkg"_*.deb
  touch "$cache/.$pkg.done"
}
fetch kicad-footprints
fetch kicad-packages3d

exec node scripts/kicad-library-check.mjs --bin "$bin" \
  --footprints "$cache/root/usr/share/kicad/footprints" \
  --models "$cache/root/usr/share/kicad/3dmodels" "${pass[@]}"
