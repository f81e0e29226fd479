#!/usr/bin/env bash
# Speed of the JSON reader on large documents against Python's json module
# reading the same file, in interleaved pairs (bench/pairs.py: median of the
# pairs, ratio pair by pair, peak memory, the load). Both are whole processes:
# start-up, reading the file and building the tree are counted on each side.
#
#   object  one object of N members ({"org.example:lib-1": {"n": 1}, ...})
#   list    one list of N objects ([{"name": ..., "version": ...}, ...])
#   gradle  an "analyze.json" of one project with N dependencies, decoded
#           into its records as `analyze` does
#
# for N = 80,000 and 800,000. Target: at most 3x Python's time; a reader
# whose time grows faster than its input shows as a ratio that climbs from
# the smaller size to the larger. Not a test: the figures depend on the
# machine.
#
#   bench/json-read.sh [PAIRS]        (default 7)
#
# BUILD_DIR (default build/default) is where the bench binary is built;
# SIZES (default "80000 800000") and SHAPES (default "object list gradle")
# pick the cases.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${1:-7}
build=${BUILD_DIR:-$root/build/default}
sizes=${SIZES:-80000 800000}
shapes=${SHAPES:-object list gradle}

[ -f "$build/CMakeCache.txt" ] || (cd "$root" && cmake --preset default >/dev/null)
cmake --build "$build" --target qvx_bench_json -j "${JOBS:-3}" >/dev/null
bench="$build/bench/qvx_bench_json"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make SHAPE N FILE
make() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import json, sys
shape, n, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if shape == "object":
    doc = {f"org.example:lib-{i}": {"n": i} for i in range(n)}
elif shape == "list":
    doc = [{"name": f"org.example:lib-{i}", "version": f"1.{i % 100}.0"} for i in range(n)]
else:
    deps = {f"dep{i}": {"name": f"org.example:lib-{i}", "version": f"1.{i % 100}.0", "parentIds": [f"dep{i // 2}"]}
            for i in range(n)}
    doc = {"root": {"repos": ["https://repo.example.com/maven2"], "deps": deps}}
with open(out, "w") as f:
    json.dump(doc, f)
PY
}

peer='/usr/bin/python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))))"'
for n in $sizes; do
  for shape in $shapes; do
    file="$work/$shape-$n.json"
    make "$shape" "$n" "$file"
    mode=tree
    [ "$shape" = gradle ] && mode=gradle
    cat "$file" >/dev/null  # warm cache
    echo "read: $("$bench" "$mode" "$file") entries, $(du -h "$file" | cut -f1)"
    /usr/bin/python3 "$root/bench/pairs.py" --title "JSON reader: $shape of $n entries" --ratio time \
      --pairs "$pairs" \
      --ours-name quorvex --ours "$bench $mode $file" \
      --peer-name python-json --peer "$peer $file"
    echo "target: at most 3x python-json"
    echo
    rm -f "$file"
  done
done
