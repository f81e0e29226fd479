#!/usr/bin/env bash
# Runs the Windows build's tests under wine: the unit tests through ctest and
# the end-to-end suite against the fake service, in a wine prefix of its own
# in a temporary folder that goes away afterwards.
#
# Every program under wine talks to the prefix's one wine server. Should that
# server end while the tests run, every program still to come would wait for
# it for good and the run would sit out each test's time-out: the run watches
# the server instead, and once it ends, says so and stops that round at once;
# the tests then run again under a new server (below).
#
# Usage: scripts/test-windows.sh [build folder]   (JOBS: tests run side by side)
# QVX_WINE and QVX_WINESERVER name the programs to run as wine's loader and
# server in place of the installed ones (the script's own tests pass
# stand-ins).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/windows}"
jobs="${JOBS:-3}"

# Debian's wine64 package installs the loader outside PATH.
wine="${QVX_WINE:-$(command -v /usr/lib/wine/wine64 wine64 wine 2>/dev/null | head -n1 || true)}"
wineserver="${QVX_WINESERVER:-$(command -v /usr/lib/wine/wineserver wineserver 2>/dev/null | head -n1 || true)}"
[ -n "$wine" ] && [ -n "$wineserver" ] || { echo "test-windows: wine is not installed (scripts/install-deps.sh windows)" >&2; exit 1; }
[ -f "$build/quorvex.exe" ] || { echo "test-windows: no $build/quorvex.exe (make windows)" >&2; exit 1; }

# Under load, wine's server itself now and then crashes ("wineserver
# crashed, please enable coredumps"), which says nothing of the programs it
# served: every one still running would wait for it for good. A round whose
# server ends while the tests run ends at once with status 75, and the whole
# run starts again, in a new prefix with a new server, saying why; after
# QVX_WINE_ROUNDS such rounds (3 unless set) the run fails.
server_lost=75
if [ -z "${QVX_WINE_ROUND:-}" ]; then
  rounds="${QVX_WINE_ROUNDS:-3}"
  round=1
  while :; do
    status=0
    QVX_WINE_ROUND=$round "$0" "$@" || status=$?
    [ "$status" -eq "$server_lost" ] || exit "$status"
    [ "$round" -lt "$rounds" ] || exit 1
    round=$((round + 1))
    echo "test-windows: running every test again (round $round of at most $rounds), under a new wine server, as its server ended midway" >&2
  done
fi

WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/quorvex-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all
results="$WINEPREFIX/results"
mkdir -p "$results"

# The end of each half of the run, and of the wine server, comes through this
# pipe, opened for reading and writing so that no read sees its end between
# two reports.
mkfifo "$results/ended"
exec {ended}<>"$results/ended"

launcher_pid=
server_pid=
watcher_pid=
declare -A running_halves=()  # half -> the pid of the subshell that runs it

# The processes below a pid, each before its own children.
below() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null || true); do
    echo "$child"
    below "$child"
  done
}

# Ends a process and every process below it: frozen first, so that none
# starts another while the tree is read, then killed.
end_tree() {
  local -a tree
  mapfile -t tree < <(echo "$1"; below "$1")
  kill -STOP "${tree[@]}" 2>/dev/null || true
  mapfile -t tree < <(echo "$1"; below "$1")
  kill -KILL "${tree[@]}" 2>/dev/null || true
}

cleanup() {
  local half
  for half in "${!running_halves[@]}"; do end_tree "${running_halves[$half]}"; done
  [ -z "$launcher_pid" ] || { kill "$launcher_pid" 2>/dev/null; wait "$launcher_pid" 2>/dev/null || true; }
  "$wineserver" -k >/dev/null 2>&1 || true
  # What wine started in the prefix and its server did not end: a server that
  # crashed leaves its programs waiting on it for good.
  local pid
  for pid in $(grep -lsxzF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ | cut -d/ -f3); do
    [ "$pid" = "$$" ] || kill -KILL "$pid" 2>/dev/null || true
  done
  if [ -n "$watcher_pid" ]; then
    # The watcher lives as long as the server it waits for has not been
    # reaped, so its pid is still the server's.
    if kill -0 "$watcher_pid" 2>/dev/null; then kill -KILL "$server_pid" 2>/dev/null || true; fi
    wait "$watcher_pid" 2>/dev/null || true
  fi
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# When process $1 started, in clock ticks since the boot (the field after
# the 21 that follow its name in /proc/<pid>/stat); with its pid, it names
# the process across pid reuse.
start_time() {
  local stat fields
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  read -r -a fields <<<"$stat"
  echo "${fields[19]}"
}

# One server for the whole run, started outside every test's process group
# and kept in the foreground of a watcher, which reports its end. It is ready
# once the socket it serves on stands in its folder, which it enters first.
{
  "$wineserver" -f -p </dev/null >/dev/null 2>"$results/wineserver.log" &
  echo "$!" >"$results/wineserver.pid"
  status=0
  wait "$!" || status=$?
  echo "wineserver $status" >&"$ended"
} &
watcher_pid=$!
server_gone() {  # <what happened> [<exit status>]
  echo "test-windows: the wine server (pid ${server_pid:-unknown}) $1" >&2
  sed 's/^/wineserver: /' "$results/wineserver.log" >&2
  exit "${2:-1}"
}
until [ -n "$server_pid" ] && [ -S "/proc/$server_pid/cwd/socket" ]; do
  [ -s "$results/wineserver.pid" ] && server_pid="$(<"$results/wineserver.pid")"
  if read -r -t 0.05 _ status <&"$ended"; then server_gone "ended (status $status) before it served"; fi
done
server_id="$server_pid:$(start_time "$server_pid")" || server_gone "ended before it served"
# The prefix is made once up front (the first start takes seconds).
"$wine" wineboot --init >/dev/null 2>&1 || true

# Under load, wine now and then fails to start a program (its loader prints
# one of its own start-failure lines) or ends its run at once with an empty
# console and status 0, which no Linux run of the same test shows. A test that
# failed so runs once more, by name, with the reason printed;
# scripts/wine-reruns decides from each test's own output in the run's JUnit
# XML, and only wine's own lines count, never text the program printed. Any
# other failure fails the run at once: a fault that shows one run in two must
# not pass.
# A rerun goes to the server that ran the test, or to none: one that started
# in its place may be why the test failed.
reruns=("$root/scripts/wine-reruns" --wine-server "$server_id")

# A unit test under wine cannot start the Python fake service itself: the
# launcher, a Linux program on loopback, starts each fake for it, and the test
# reaches the fake by its address as the end-to-end suite does.
# It also makes the stand-ins of the tools a test fakes with scripts (its
# /tool route), from the build's fake-tool.exe.
export QVX_FAKE_TOOL="$build/fake-tool.exe"
coproc launcher { exec /usr/bin/python3 "$root/tests/fakeservice/launcher.py"; }
launcher_pid=$launcher_PID
read -r launcher_url <&"${launcher[0]}" || { echo "test-windows: the fake service launcher did not start" >&2; exit 1; }

unit_tests() {
  export QVX_FAKE_LAUNCHER="$launcher_url"
  local started=$SECONDS
  local ctest=(ctest --test-dir "$build" --output-on-failure --test-output-size-passed 4000000 -j "$jobs")
  if ! "${ctest[@]}" --output-junit "$results/unit.xml"; then
    again="$("${reruns[@]}" --format ctest "$results/unit.xml")" || return 1
    echo "test-windows: running the unit tests that wine failed to start once more" >&2
    "${ctest[@]}" -R "$again" --output-junit "$results/unit-again.xml" || return 1
  fi
  unit_cases "$results"/unit*.xml
  echo "test-windows: unit tests took $((SECONDS - started)) s"
}

# ctest counts the shards; this says how many test cases they ran, from the
# Google Test summaries of the shards that passed (ctest keeps the whole
# output of a passed test only when told to).
unit_cases() {
  /usr/bin/python3 - "$@" <<'EOF'
import re, sys
import xml.etree.ElementTree as ElementTree
count = {"PASSED": 0, "SKIPPED": 0}
for path in sys.argv[1:]:
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        if case.get("status") == "run":
            out = "".join(e.text or "" for e in case.iter("system-out"))
            for word, n in re.findall(r"^\[  (PASSED|SKIPPED) *\] (\d+) tests?", out, re.M):
                count[word] += int(n)
print(f"test-windows: {count['PASSED']} unit test cases passed, {count['SKIPPED']} skipped")
EOF
}

e2e_tests() {
  local started=$SECONDS
  export QVX_BINARY="$build/quorvex.exe" QVX_RUNNER="$wine"
  cd "$root"
  local pytest=(/usr/bin/python3 -m pytest -q -rs -p no:cacheprovider -n "$jobs")
  if ! "${pytest[@]}" --junitxml="$results/e2e.xml" tests/e2e; then
    again="$("${reruns[@]}" --format pytest "$results/e2e.xml")" || return 1
    mapfile -t nodes <<<"$again"
    echo "test-windows: running the end-to-end tests that wine failed to start once more" >&2
    "${pytest[@]}" "${nodes[@]}" || return 1
  fi
  echo "test-windows: end-to-end tests took $((SECONDS - started)) s"
}

# The two halves share only the wine server and the prefix, and spend much
# of their time waiting on wine and on their fakes: they run side by side,
# JOBS at a time each. Each half's output is shown whole once it has ended.
for half in unit e2e; do
  { set +e; (set -e; "${half}_tests") >"$results/$half.log" 2>&1; echo "$half $?" >&"$ended"; } &
  running_halves[$half]=$!
done
failed=0
while [ ${#running_halves[@]} -gt 0 ]; do
  read -r half status <&"$ended"
  if [ "$half" = wineserver ]; then
    # What the halves have printed so far, then the verdict; the halves end
    # with the run (cleanup).
    for half in "${!running_halves[@]}"; do cat "$results/$half.log"; done
    server_gone "ended (status $status) while the tests ran: every program under wine would wait for it for good, so the round stops here" "$server_lost"
  fi
  unset "running_halves[$half]"
  cat "$results/$half.log"
  [ "$status" -eq 0 ] || { echo "test-windows: the $half half failed" >&2; failed=1; }
done
exit "$failed"
