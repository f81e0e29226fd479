#!/bin/sh
# The build step of `make demo`: one line per stage on the console, the whole
# output in a log file that is shown only when a stage fails.
#   scripts/demo-build.sh PRESET JOBS
set -u
preset=${1:-default}
jobs=${2:-2}
log=build/demo-build.log
mkdir -p build
: >"$log"

stage() {
  name=$1
  shift
  echo "build: $name"
  if ! "$@" >>"$log" 2>&1; then
    echo "build: $name failed; the build's log ($log) follows" >&2
    cat "$log" >&2
    exit 1
  fi
}

stage "installing what is missing" scripts/install-deps.sh
stage "configuring (preset $preset)" cmake --preset "$preset"
stage "compiling and linking quorvex" cmake --build "build/$preset" -j "$jobs" --target quorvex
echo "build: done (log in $log)"
