#!/usr/bin/env bash
# Speed of the data-file builder: filters a data file of 100,000 entries with
# a three-term query, writes the kept entries indented, and times `jq` doing
# the same with the same predicate, in interleaved pairs (bench/pairs.py:
# median of the pairs, ratio pair by pair, the load; target: the builder no
# slower than jq). Also checks that both keep the same entries. Not a test:
# the figures depend on the machine.
#
#   bench/datajson-filter.sh [ENTRIES] [PAIRS]        (default 7 pairs)
#
# BUILD_DIR (default build/default) is where the bench binary is built.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
entries=${1:-100000}
pairs=${2:-7}
build=${BUILD_DIR:-$root/build/default}

command -v jq >/dev/null || { echo "datajson-filter.sh: jq is not installed" >&2; exit 1; }
(cd "$root" && cmake --preset default >/dev/null)
cmake --build "$build" --target qvx_bench_datajson -j "${JOBS:-3}" >/dev/null
bench="$build/bench/qvx_bench_datajson"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$entries" "$work/data.json" <<'PY'
import json, random, sys
random.seed(7)
n, out = int(sys.argv[1]), sys.argv[2]
browsers, regions = ["chrome", "firefox", "safari", "edge"], ["eu", "us", "ap", "sa"]
rows = [{"id": i, "browser": random.choice(browsers), "region": random.choice(regions),
         "version": random.randint(1, 5), "user": f"user{i}@example.com",
         "ratio": round(random.random(), 4), "tags": random.sample(["smoke", "slow", "ui", "api"], 2)}
        for i in range(n)]
json.dump(rows, open(out, "w"))
PY

query='browser == "chrome" and region in ["eu", "us"] and version != 3'
predicate='.browser == "chrome" and (.region == "eu" or .region == "us") and .version != 3'

# Timed from outside, like jq: start-up, the builder, the copy of the built
# file and the user's file put back are all counted.
/usr/bin/python3 "$root/bench/pairs.py" --title "data-file builder: $entries entries, a three-term query" \
  --ratio time --pairs "$pairs" --cwd "$work" \
  --ours-name builder --ours "$bench $work data.json '$query'" \
  --peer-name jq --peer "jq --indent 4 'map(select($predicate))' $work/data.json"
read -r _ kept < <("$bench" "$work" data.json "$query")
jq --indent 4 "map(select($predicate))" "$work/data.json" >"$work/jq.json"
jq_kept=$(jq length "$work/jq.json")
[ "$kept" = "$jq_kept" ] || { echo "datajson-filter.sh: kept $kept entries, jq kept $jq_kept" >&2; exit 1; }
cmp -s <(jq -S . "$work/built.json") <(jq -S . "$work/jq.json") ||
  { echo "datajson-filter.sh: the built file and jq's output differ" >&2; exit 1; }
printf 'entries %d, kept %d (below 1: faster than jq)\n' "$entries" "$kept"
