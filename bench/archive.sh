#!/usr/bin/env bash
# Payload-archive throughput against `zip -r -6 -q` of the same tree, in
# interleaved pairs (bench/pairs.py: median of the pairs, ratio pair by pair,
# peak memory, the load). Three trees, each on a warm cache:
#   - a copy of SOURCE_TREE (default /usr/include, links removed: zip follows
#     them, the payload leaves out those that lead out of the tree);
#   - 20,000 small text files of 200 to 1,500 bytes, 100 to a folder;
#   - 100,000 such files.
# Ours is the bench binary (the client's archive code, whole process); the
# target is at least 3x faster than zip on each, under 256 MB. Then the
# differential archive of the /usr/include copy against its own digest
# (nothing changed: every file is hashed, none stored), served from
# loopback, against `tar cf - . | cat`; the target is at most 2x tar's time.
# Not a test: the figures depend on the machine.
#
#   bench/archive.sh [PAIRS] [SOURCE_TREE]        (default 7 pairs)
#
# BUILD_DIR (default build/default) is where the bench binary is built, unless
# ARCHIVE_BENCH names one built already;
# TREES (default "include small20k small100k diff") picks the trees.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${1:-7}
source_tree=${2:-/usr/include}
build=${BUILD_DIR:-$root/build/default}
trees=${TREES:-include small20k small100k diff}

command -v zip >/dev/null || { echo "archive.sh: zip is not installed (scripts/install-deps.sh)" >&2; exit 1; }
command -v unzip >/dev/null || { echo "archive.sh: unzip is not installed (scripts/install-deps.sh)" >&2; exit 1; }
[ -f "$build/CMakeCache.txt" ] || (cd "$root" && cmake --preset default >/dev/null)
bench=${ARCHIVE_BENCH:-$build/bench/qvx_bench_archive}
[ -n "${ARCHIVE_BENCH:-}" ] || cmake --build "$build" --target qvx_bench_archive -j "${JOBS:-3}" >/dev/null
pairs_py="$root/bench/pairs.py"
# The bench binary writes its archive into the tree it archives; the peers
# leave that file out, so that both sides archive the same files.
ours_zip=quorvex-code-bench.zip

work=$(mktemp -d)
server_pid=""
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

# small DIR COUNT: COUNT text files of 200 to 1,500 bytes, 100 to a folder.
small() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(40)
words = ["const", "return", "value", "index", "buffer", "config", "result", "error", "string", "list",
         "user", "test", "check", "expect", "client", "server", "request", "path", "name", "size"]
for i in range(count):
    d = os.path.join(root, f"d{i // 1000:03d}", f"s{(i // 100) % 10}")
    os.makedirs(d, exist_ok=True)
    size = rng.randint(200, 1500)
    text = []
    n = 0
    while n < size:
        w = rng.choice(words) + (str(rng.randint(0, 999)) if rng.random() < 0.3 else "")
        text.append(w)
        n += len(w) + 1
    with open(os.path.join(d, f"f{i}.txt"), "w") as f:
        f.write(" ".join(text)[:size])
PY
}

# compare NAME TREE: our archive and zip's of TREE, in pairs.
compare() {
  local name=$1 tree=$2
  tar cf - -C "$tree" . >/dev/null  # warm cache
  local files bytes
  files=$(find "$tree" -type f | wc -l)
  bytes=$(du -sb "$tree" | cut -f1)
  /usr/bin/python3 "$pairs_py" --title "archive: $name ($files files, $((bytes / 1000000)) MB)" --ratio speed \
    --pairs "$pairs" --cwd "$tree" \
    --ours-name quorvex --ours "$bench $tree" --ours-prep "rm -f $tree/$ours_zip" \
    --peer-name "zip -r -6" --peer "zip -r -6 -q $work/ref.zip . -x $ours_zip" \
    --peer-prep "rm -f $work/ref.zip"
  unzip -tqq "$tree/$ours_zip" >/dev/null || { echo "archive.sh: the archive does not test clean" >&2; exit 1; }
  # Same entries as zip's (zip lists folders and files alike), in walk order.
  local ours_entries zip_entries
  ours_entries=$(unzip -Z1 "$tree/$ours_zip" | grep -vc '^\.quorvex\.yaml$' || true)
  zip_entries=$(unzip -Z1 "$work/ref.zip" | wc -l)
  awk -v so="$(stat -c %s "$tree/$ours_zip")" -v sz="$(stat -c %s "$work/ref.zip")" \
      -v eo="$ours_entries" -v ez="$zip_entries" \
      'BEGIN { printf "entries: quorvex %d, zip %d; size ratio %.3f (quorvex / zip)\n\n", eo, ez, so / sz }'
  rm -f "$tree/$ours_zip" "$work/ref.zip"
}

for t in $trees; do
  case $t in
    include)
      cp -a "$source_tree" "$work/include"
      find "$work/include" -type l -delete
      compare "a copy of $source_tree" "$work/include"
      ;;
    small20k)
      small "$work/small20k" 20000
      compare "20,000 small files" "$work/small20k"
      rm -rf "$work/small20k"
      ;;
    small100k)
      small "$work/small100k" 100000
      compare "100,000 small files" "$work/small100k"
      rm -rf "$work/small100k"
      ;;
    diff)
      [ -d "$work/include" ] || { cp -a "$source_tree" "$work/include"; find "$work/include" -type l -delete; }
      tree="$work/include"
      mkdir "$work/serve"
      "$bench" --digest "$tree" >"$work/serve/digest.json"
      /usr/bin/python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + "/digest.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.write(sys.argv[1] + "/digest.json", "digest.json")' "$work/serve"
      /usr/bin/python3 - "$work/serve" "$work/port" <<'PY' &
import http.server, os, sys
os.chdir(sys.argv[1])
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
PY
      server_pid=$!
      for _ in $(seq 100); do [ -f "$work/port" ] && break; sleep 0.05; done
      link="http://127.0.0.1:$(cat "$work/port")/digest.zip?sig=bench"
      tar cf - -C "$tree" . >/dev/null
      /usr/bin/python3 "$pairs_py" --title "differential archive of an unchanged tree ($tree)" --ratio time \
        --pairs "$pairs" --cwd "$tree" \
        --ours-name quorvex --ours "$bench --differential $link $tree" \
        --ours-prep "rm -f $tree/$ours_zip" \
        --peer-name "tar | cat" --peer "sh -c 'tar cf - --exclude=./$ours_zip . | cat'"
      entries=$(unzip -Z1 "$tree/$ours_zip" | wc -l)
      [ "$entries" -eq 2 ] || { echo "archive.sh: the unchanged tree's differential archive holds $entries entries, not 2" >&2; exit 1; }
      echo "target: at most 2x tar's time"
      echo
      ;;
    *) echo "archive.sh: unknown tree $t" >&2; exit 1 ;;
  esac
done
