#!/bin/sh
# Passes when the machine can run a shell and write its results.
set -e
mkdir -p results
echo "smoke: ok" | tee results/smoke.txt
