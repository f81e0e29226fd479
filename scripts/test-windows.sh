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

# A unit test whose program wine failed to start runs once more.
started=$SECONDS
ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2
echo "test-windows: unit tests took $((SECONDS - started)) s"

# Under load, wine now and then fails to start a program ("Internal error"
# from CreateProcessW) or ends its run early with no sign of it (an empty
# console, a log cut after its first line, status 0), which no Linux run of
# the same test shows. The tests that failed run once more, by name, so a
# failure that stays is still a failure.
started=$SECONDS
export QVX_BINARY="$build/quorvex.exe" QVX_RUNNER="$wine"
cache="$WINEPREFIX/pytest-cache"
if ! /usr/bin/python3 -m pytest -q -rs -o cache_dir="$cache" "$root/tests/e2e"; then
  echo "test-windows: running the failed end-to-end tests once more" >&2
  /usr/bin/python3 -m pytest -q -rs -o cache_dir="$cache" --last-failed --last-failed-no-failures none "$root/tests/e2e"
fi
echo "test-windows: end-to-end tests took $((SECONDS - started)) s"
