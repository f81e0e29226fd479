#!/usr/bin/env bash
# Runs the Windows build's tests under wine: the unit tests through ctest and
# the end-to-end suite against the fake service, in a wine prefix of its own
# in a temporary folder that goes away afterwards.
#
# Usage: scripts/test-windows.sh [build folder]   (JOBS: parallel unit tests)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/windows}"
jobs="${JOBS:-3}"

# Debian's wine64 package installs the loader outside PATH.
wine="$(command -v /usr/lib/wine/wine64 wine64 wine 2>/dev/null | head -n1 || true)"
wineserver="$(command -v /usr/lib/wine/wineserver wineserver 2>/dev/null | head -n1 || true)"
[ -n "$wine" ] && [ -n "$wineserver" ] || { echo "test-windows: wine is not installed (scripts/install-deps.sh windows)" >&2; exit 1; }
[ -f "$build/quorvex.exe" ] || { echo "test-windows: no $build/quorvex.exe (make windows)" >&2; exit 1; }

WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/quorvex-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# One server for the whole run, started outside every test's process group,
# and the prefix made once up front (the first start takes seconds).
"$wineserver" -p
"$wine" wineboot --init >/dev/null 2>&1 || true

started=$SECONDS
ctest --test-dir "$build" --output-on-failure -j "$jobs"
echo "test-windows: unit tests took $((SECONDS - started)) s"

started=$SECONDS
QVX_BINARY="$build/quorvex.exe" QVX_RUNNER="$wine" /usr/bin/python3 -m pytest -q -rs "$root/tests/e2e"
echo "test-windows: end-to-end tests took $((SECONDS - started)) s"
