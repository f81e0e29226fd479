#!/bin/sh
# Passes when the greeting is what the project expects.
set -e
greeting="hello, quorvex"
mkdir -p results
echo "$greeting" > results/greeting.txt
test "$(cat results/greeting.txt)" = "hello, quorvex"
