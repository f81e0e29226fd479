#!/usr/bin/env bash
# Payload-archive throughput: archives a copy of a source tree (default
# /usr/include, about 130 MB in 8,000 files) with the client's archive code
# and with `zip -r -6`, and prints the time ratio, the size ratio and the
# peak memory of each. Then a differential archive of the same tree against
# its own digest (nothing changed, so every file is hashed and none stored),
# served from loopback, timed against reading the tree once with
# `tar cf - . | cat >/dev/null`; the target is at most twice tar's time.
# Not a test: the figures depend on the machine.
#
#   bench/archive.sh [SOURCE_TREE] [RUNS]
#
# BUILD_DIR (default build/default) is where the bench binary is built;
# QVX_BENCH_THREADS caps the compressing threads (default: one per processor).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source_tree=${1:-/usr/include}
runs=${2:-3}
build=${BUILD_DIR:-$root/build/default}

command -v zip >/dev/null || { echo "archive.sh: zip is not installed (scripts/install-deps.sh)" >&2; exit 1; }
[ -f "$build/CMakeCache.txt" ] || (cd "$root" && cmake --preset default >/dev/null)
cmake --build "$build" --target qvx_bench_archive -j "${JOBS:-3}" >/dev/null
bench="$build/bench/qvx_bench_archive"

work=$(mktemp -d)
server_pid=""
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
cp -a "$source_tree" "$work/tree"
# Links are handled differently by the two tools (zip follows them, the
# payload leaves out those that lead out of the tree): compare plain files.
find "$work/tree" -type l -delete
# Both tools read from a warm cache.
tar cf - -C "$work/tree" . >/dev/null

# Runs a command and prints "<seconds> <peak resident KiB>" of it.
measure() {
  /usr/bin/python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
elapsed = time.monotonic() - start
print(f"{elapsed:.3f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
PY
}

best_ours="" best_zip="" mem_ours=0 mem_zip=0
for ((i = 0; i < runs; i++)); do
  read -r t m < <(measure "$bench" "$work/tree" ${QVX_BENCH_THREADS:-})
  mv "$work/tree/quorvex-code-bench.zip" "$work/ours.zip"
  [ -z "$best_ours" ] || awk -v a="$t" -v b="$best_ours" 'BEGIN { exit !(a < b) }' && best_ours=$t
  [ "$m" -gt "$mem_ours" ] && mem_ours=$m

  rm -f "$work/ref.zip"
  read -r t m < <(cd "$work/tree" && measure zip -r -6 -q "$work/ref.zip" .)
  [ -z "$best_zip" ] || awk -v a="$t" -v b="$best_zip" 'BEGIN { exit !(a < b) }' && best_zip=$t
  [ "$m" -gt "$mem_zip" ] && mem_zip=$m
done

files=$(find "$work/tree" -type f | wc -l)
tree_bytes=$(du -sb "$work/tree" | cut -f1)
ours_bytes=$(stat -c %s "$work/ours.zip")
zip_bytes=$(stat -c %s "$work/ref.zip")
unzip -tqq "$work/ours.zip" >/dev/null || { echo "archive.sh: the archive does not test clean" >&2; exit 1; }

awk -v f="$files" -v tb="$tree_bytes" -v to="$best_ours" -v tz="$best_zip" -v so="$ours_bytes" -v sz="$zip_bytes" \
    -v mo="$mem_ours" -v mz="$mem_zip" -v cpus="$(nproc)" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  printf "tree:          %d files, %.1f MB (%d processors, load %s)\n", f, tb / 1e6, cpus, load
  printf "quorvex:       %.3f s, %.1f MB archive, peak memory %.1f MB\n", to, so / 1e6, mo / 1024
  printf "zip -r -6:     %.3f s, %.1f MB archive, peak memory %.1f MB\n", tz, sz / 1e6, mz / 1024
  printf "time ratio:    %.2fx faster (zip time / quorvex time, best of runs)\n", tz / to
  printf "size ratio:    %.3f (quorvex size / zip size)\n", so / sz
}'

# The differential archive against the tree's own digest, downloaded from a
# loopback server as the service's link would be.
mkdir "$work/serve"
"$bench" --digest "$work/tree" >"$work/serve/digest.json"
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

best_diff="" best_tar=""
for ((i = 0; i < runs; i++)); do
  read -r t _ < <(measure "$bench" --differential "$link" "$work/tree")
  [ -z "$best_diff" ] || awk -v a="$t" -v b="$best_diff" 'BEGIN { exit !(a < b) }' && best_diff=$t
  entries=$(unzip -Z1 "$work/tree/quorvex-code-bench.zip" | wc -l)
  rm -f "$work/tree/quorvex-code-bench.zip"
  read -r t _ < <(cd "$work/tree" && measure sh -c 'tar cf - . | cat >/dev/null')
  [ -z "$best_tar" ] || awk -v a="$t" -v b="$best_tar" 'BEGIN { exit !(a < b) }' && best_tar=$t
done
[ "$entries" -eq 2 ] || { echo "archive.sh: the unchanged tree's differential archive holds $entries entries, not 2" >&2; exit 1; }

awk -v td="$best_diff" -v tt="$best_tar" 'BEGIN {
  printf "differential:  %.3f s (nothing changed: only the record and the job file stored)\n", td
  printf "tar | cat:     %.3f s\n", tt
  printf "diff ratio:    %.2fx tar'"'"'s time (target: at most 2)\n", td / tt
}'
