#!/usr/bin/env bash
# Start-up cost: `quorvex --version` against `curl --version`, both whole
# processes that print a version line and end, in interleaved pairs
# (bench/pairs.py: median of the pairs, ratio pair by pair, the load); each
# sample is 10 runs one after the other. Also the shared libraries each
# loads at start. Target: at most 1.0x curl's time.
# Not a test: the figures depend on the machine.
#
#   bench/startup.sh [PAIRS]        (default 7)
#
# BUILD_DIR (default build/default) is where quorvex is built, unless QUORVEX
# names a binary built already.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${1:-7}
build=${BUILD_DIR:-$root/build/default}

command -v curl >/dev/null || { echo "startup.sh: curl is not installed (scripts/install-deps.sh bench)" >&2; exit 1; }
[ -f "$build/CMakeCache.txt" ] || (cd "$root" && cmake --preset default >/dev/null)
quorvex=${QUORVEX:-$build/quorvex}
[ -n "${QUORVEX:-}" ] || cmake --build "$build" --target quorvex -j "${JOBS:-3}" >/dev/null

# What the dynamic loader maps at start: the program's own needs, not those
# it opens later.
libs() { LD_TRACE_LOADED_OBJECTS=1 "$1" 2>/dev/null | grep -c '=>' || true; }
echo "shared libraries loaded at start: quorvex $(libs "$quorvex"), curl $(libs "$(command -v curl)")"
/usr/bin/python3 "$root/bench/pairs.py" --title "start-up: --version" --ratio time --pairs "$pairs" --repeat 10 \
  --ours-name quorvex --ours "$quorvex --version" --peer-name curl --peer "$(command -v curl) --version"
echo "target: at most 1.0x curl's time"
