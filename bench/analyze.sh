#!/usr/bin/env bash
# Speed of the `analyze` walk and language detection against ripgrep doing
# the same work on the same tree, in interleaved pairs (bench/pairs.py: median
# of the pairs, ratio pair by pair, peak memory, the load), on a warm cache.
# Ours is the bench binary: the walk, the reads, the language count, the test
# files and the URLs found, whole process, with no URL checked or resolved.
#
#   data     30,000 data files (JSON, YAML, XML) in 300 folders. No rule reads
#            a data file, so the walk lists the folders and reads nothing:
#            against `rg --files`, which lists them too. Target: at most 1.5x.
#   sources  100,000 generated JavaScript and TypeScript sources in 1,000
#            folders; nothing is skipped and every file is read and searched
#            for URLs: against `rg -c 'https?://'`, which reads and searches
#            every file too. Target: at most 1.2x.
#   mixed    a copy of the system's documentation, a node_modules-shaped
#            tree of 40,000 package files and 10,000 sources. The walk does
#            not enter node_modules/ (vendored code) or the documentation
#            copy (documentation rules), and reads only the sources, while
#            `rg --files` lists every file: not the same work, shown for the
#            size of what the skip rules save.
# Not a test: the figures depend on the machine.
#
#   bench/analyze.sh [PAIRS]        (default 7)
#
# BUILD_DIR (default build/default) is where the bench binary is built, unless
# ANALYZE_BENCH names one built already;
# TREES (default "data sources mixed") picks the trees; DOC_TREE (default
# /usr/share/doc) is the documentation copied into the mixed tree.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${1:-7}
build=${BUILD_DIR:-$root/build/default}
docs=${DOC_TREE:-/usr/share/doc}
trees=${TREES:-data sources mixed}

command -v rg >/dev/null || { echo "analyze.sh: ripgrep is not installed (scripts/install-deps.sh bench)" >&2; exit 1; }
[ -f "$build/CMakeCache.txt" ] || (cd "$root" && cmake --preset default >/dev/null)
bench=${ANALYZE_BENCH:-$build/bench/qvx_bench_analyze}
[ -n "${ANALYZE_BENCH:-}" ] || cmake --build "$build" --target qvx_bench_analyze -j "${JOBS:-3}" >/dev/null
pairs_py="$root/bench/pairs.py"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# sources DIR COUNT: generated TypeScript and JavaScript sources and tests.
sources() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, "src", f"module{i % (count // 100)}")
    os.makedirs(d, exist_ok=True)
    ext = "ts" if i % 3 else "js"
    name = f"file{i}.test.{ext}" if i % 10 == 0 else f"file{i}.{ext}"
    with open(os.path.join(d, name), "w") as f:
        f.write(f"// generated source {i}\nexport const url{i} = \"https://service{i % 50}.example.com/api/v1\";\n")
        f.write("export function f(x: number) { return x * 2; }\n" * 20)
PY
}

# data DIR COUNT: JSON, YAML and XML files, 100 to a folder.
data() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import json, os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, "data", f"set{i // 100}")
    os.makedirs(d, exist_ok=True)
    kind = i % 3
    if kind == 0:
        name, text = f"r{i}.json", json.dumps({"id": i, "url": f"https://data{i % 7}.example.com/{i}", "tags": ["a", "b"]})
    elif kind == 1:
        name, text = f"r{i}.yaml", f"id: {i}\nurl: https://data{i % 7}.example.com/{i}\ntags: [a, b]\n"
    else:
        name, text = f"r{i}.xml", f"<record id=\"{i}\"><url>https://data{i % 7}.example.com/{i}</url></record>\n"
    with open(os.path.join(d, name), "w") as f:
        f.write(text * 4)
PY
}

# modules DIR COUNT: a node_modules-shaped tree of package files.
modules() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import json, os, sys
root, count = sys.argv[1], int(sys.argv[2])
per = 20
for p in range(count // per):
    d = os.path.join(root, "node_modules", f"pkg{p}")
    os.makedirs(os.path.join(d, "lib"), exist_ok=True)
    with open(os.path.join(d, "package.json"), "w") as f:
        json.dump({"name": f"pkg{p}", "version": "1.0.0"}, f)
    for i in range(per - 1):
        with open(os.path.join(d, "lib", f"m{i}.js"), "w") as f:
            f.write(f"module.exports = function m{i}() {{ return 'https://cdn.example.org/{p}/{i}'; }};\n")
PY
}

# compare TITLE TREE PEER_ARGS: ours and ripgrep on TREE, in pairs.
compare() {
  local title=$1 tree=$2 peer=$3
  tar cf - -C "$tree" . >/dev/null  # warm cache
  local files
  files=$(find "$tree" -type f | wc -l)
  echo "walk result (language, test files, URLs, seconds): $("$bench" "$tree" 2>&1 || true)"
  PAIRS_ALLOW_FAILURE=1 /usr/bin/python3 "$pairs_py" --title "analyze walk: $title ($files files)" --ratio time \
    --pairs "$pairs" --cwd "$tree" \
    --ours-name quorvex --ours "$bench $tree" \
    --peer-name "rg" --peer "$peer"
  echo
}

for t in $trees; do
  case $t in
    data)
      data "$work/data" 30000
      compare "30,000 data files, none read" "$work/data" "rg --files $work/data"
      echo "target: at most 1.5x rg --files"
      ;;
    sources)
      sources "$work/sources" 100000
      compare "100,000 sources, nothing skipped, every file read" "$work/sources" "rg -c https?:// $work/sources"
      echo "target: at most 1.2x rg -c"
      ;;
    mixed)
      mkdir -p "$work/mixed"
      cp -a "$docs" "$work/mixed/documentation"
      modules "$work/mixed" 40000
      sources "$work/mixed" 10000
      echo '{"name": "bench", "version": "1.0.0"}' >"$work/mixed/package.json"
      compare "documentation copy, 40,000 package files (skipped), 10,000 sources (read)" "$work/mixed" \
        "rg --files $work/mixed"
      echo "not the same work: the walk skips node_modules/ and documentation/, ripgrep lists them"
      ;;
    *) echo "analyze.sh: unknown tree $t" >&2; exit 1 ;;
  esac
  echo
done
