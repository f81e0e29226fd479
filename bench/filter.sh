#!/usr/bin/env bash
# Speed of the filter-query language on one core: evaluations of a 5-clause
# query on test and suite nodes (target: at least 5 million a second) and
# queries parsed (target: at least 200,000 a second). Google Benchmark; not a
# test, the figures depend on the machine. The filter route of `serve` on
# the deepest tree it takes is timed by bench/filter-depth.py.
#
#   bench/filter.sh [extra benchmark flags]
#
# BUILD_DIR (default build/default) is where the bench binary is built; CORE
# (default 4) the core it is pinned to.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/default}
if ! dpkg -s libbenchmark-dev >/dev/null 2>&1; then
  [ "$(id -u)" -eq 0 ] || { echo "filter.sh: install libbenchmark-dev" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libbenchmark-dev >/dev/null
fi
[ -f "$build/CMakeCache.txt" ] || (cd "$root" && cmake --preset default >/dev/null)
# A cache made before the package was installed has to look again.
grep -q '^benchmark_DIR:PATH=/' "$build/CMakeCache.txt" || cmake "$build" >/dev/null
cmake --build "$build" --target qvx_bench_filter -j "${JOBS:-3}" >/dev/null
taskset -c "${CORE:-4}" "$build/bench/qvx_bench_filter" --benchmark_min_time=1 "$@"
