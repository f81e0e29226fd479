#!/usr/bin/env bash
# Cost of one run on the client's side: builds a project of about 20,000
# small files (a copy of /usr/include topped up with short header excerpts,
# about 150 MB), runs `quorvex --no-track` on it against the fake service on
# loopback, and prints the time of each stage of the run (load and
# validation, discovery, job creation, archive, uploads, dispatch), the whole
# run's time as a ratio to `zip -r -6` of the same tree, and the peak memory
# of each. Not a test: the figures depend on the machine.
#
#   bench/run.sh [FILES] [RUNS]
#
# BUILD_DIR (default build/default) is where quorvex is built; the two sides
# run in RUNS (default 5, at least 5) interleaved pairs, and the medians and
# the ratio pair by pair are reported with the machine's load.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-20000}
runs=${2:-5}
[ "$runs" -ge 5 ] || { echo "run.sh: at least 5 pairs" >&2; exit 1; }
build=${BUILD_DIR:-$root/build/default}

command -v zip >/dev/null || { echo "run.sh: zip is not installed (scripts/install-deps.sh)" >&2; exit 1; }
[ -f "$build/CMakeCache.txt" ] || (cd "$root" && cmake --preset default >/dev/null)
cmake --build "$build" --target quorvex -j "${JOBS:-3}" >/dev/null

work=$(mktemp -d)
fake_pid=""
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 "$root/bench/run_bench.py" project "$work/tree" "$files"
# Both sides read from a warm cache.
tar cf - -C "$work/tree" . >/dev/null

/usr/bin/python3 "$root/tests/fakeservice/server.py" --hosts-file "$work/hosts.json" \
  --script "$root/bench/run_service.json" >"$work/fake.url" &
fake_pid=$!
for _ in $(seq 100); do [ -s "$work/fake.url" ] && break; sleep 0.05; done
url=$(head -1 "$work/fake.url")
[ -n "$url" ] || { echo "run.sh: the fake service did not start" >&2; exit 1; }

/usr/bin/python3 "$root/bench/run_bench.py" measure "$build/quorvex" "$work" "$url" "$runs"
