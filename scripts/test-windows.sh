#!/usr/bin/env bash
# Runs the Windows build's tests under wine: the unit tests through ctest and
# the end-to-end suite against the fake service, in a wine prefix of its own
# in a temporary folder that goes away afterwards.
#
# Usage: scripts/test-windows.sh [build folder]   (JOBS: tests run side by side)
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
launcher_pid=
cleanup() {
  [ -z "$launcher_pid" ] || { kill "$launcher_pid" 2>/dev/null; wait "$launcher_pid" 2>/dev/null || true; }
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# One server for the whole run, started outside every test's process group,
# and the prefix made once up front (the first start takes seconds).
"$wineserver" -p
"$wine" wineboot --init >/dev/null 2>&1 || true

# Under load, wine now and then fails to start a program (its loader prints
# one of its own start-failure lines) or ends its run at once with an empty
# console and status 0, which no Linux run of the same test shows. A test that
# failed so runs once more, by name, with the reason printed;
# scripts/wine-reruns decides from each test's own output in the run's JUnit
# XML, and only wine's own lines count, never text the program printed. Any
# other failure fails the run at once: a fault that shows one run in two must
# not pass.
reruns="$root/scripts/wine-reruns"
results="$WINEPREFIX/results"
mkdir -p "$results"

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
    again="$("$reruns" --format ctest "$results/unit.xml")" || return 1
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
    again="$("$reruns" --format pytest "$results/e2e.xml")" || return 1
    mapfile -t nodes <<<"$again"
    echo "test-windows: running the end-to-end tests that wine failed to start once more" >&2
    "${pytest[@]}" "${nodes[@]}" || return 1
  fi
  echo "test-windows: end-to-end tests took $((SECONDS - started)) s"
}

# The two halves share only the wine server and the prefix, and spend much
# of their time waiting on wine and on their fakes: they run side by side,
# JOBS at a time each. Each half's output is shown whole once it has ended.
# Each half reports its end through a pipe, opened for reading and writing
# so that no read sees its end between the two reports.
mkfifo "$results/ended"
exec {ended}<>"$results/ended"
for half in unit e2e; do
  { set +e; (set -e; "${half}_tests") >"$results/$half.log" 2>&1; echo "$half $?" >&"$ended"; } &
done
failed=0
for _ in unit e2e; do
  read -r half status <&"$ended"
  cat "$results/$half.log"
  [ "$status" -eq 0 ] || { echo "test-windows: the $half half failed" >&2; failed=1; }
done
exit "$failed"
