#!/usr/bin/env bash
# Throughput and latency of `quorvex serve` on GET /health, against nginx-light
# answering the same route on loopback in the same run. Each server is pinned
# to 2 cores with taskset, wrk to 2 others:
#   wrk -t2 -c64 -d10s --latency http://127.0.0.1:PORT/health
# Prints requests per second, p99 latency, errors and time-outs for each, and
# the ratio. Installs wrk and nginx-light when they are missing (as root).
# Not a test: the figures depend on the machine.
#
#   bench/serve.sh [DURATION]     (default 10s)
#
# BUILD_DIR (default build/default) is where quorvex is built.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-10s}
build=${BUILD_DIR:-$root/build/default}
server_cores=${SERVER_CORES:-0,1}
client_cores=${CLIENT_CORES:-2,3}

need=()
command -v wrk >/dev/null || need+=(wrk)
[ -x /usr/sbin/nginx ] || need+=(nginx-light)
command -v taskset >/dev/null || need+=(util-linux)
command -v curl >/dev/null || need+=(curl)
if [ ${#need[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "serve.sh: missing ${need[*]}; install them (apt-get install ${need[*]})" >&2; exit 1; }
  echo "serve.sh: installing ${need[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

[ -f "$build/CMakeCache.txt" ] || (cd "$root" && cmake --preset default >/dev/null)
cmake --build "$build" --target quorvex -j "${JOBS:-3}" >/dev/null
quorvex="$build/quorvex"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_for() {  # URL
  for _ in $(seq 1 500); do
    curl -sf -o /dev/null "$1" && return 0
    sleep 0.02
  done
  echo "serve.sh: $1 did not answer" >&2
  exit 1
}

# The fake service answers the pre-run step's feature flags and version range.
version=$("$quorvex" --version | awk '{print $NF}')
cat >"$work/rules.json" <<JSON
{"rules": [
  {"method": "GET", "path": "*/v1.0/featureflags", "response": {"body": {"status": "success", "data": []}}},
  {"method": "GET", "path": "*/v1.0/asset-version/cli", "response": {"body": {"min": "0.1.0", "max": "$version"}}}
]}
JSON
/usr/bin/python3 "$root/tests/fakeservice/server.py" --script "$work/rules.json" --hosts-file "$work/hosts.json" \
  >"$work/fake.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 500); do [ -s "$work/hosts.json" ] && break; sleep 0.02; done

serve_port=$(free_port)
(cd "$work" && CI=true QVX_HOSTS_FILE="$work/hosts.json" JQW_LOGCONFIG_ENABLEFILE=false \
  exec taskset -c "$server_cores" "$quorvex" serve -u bench -k bench --disable-updates \
  --cli-server-port "$serve_port" >/dev/null 2>"$work/serve.err") &
pids+=($!)
wait_for "http://127.0.0.1:$serve_port/health"

nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log /dev/null;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /health { default_type text/plain; return 200 "OK"; }
  }
}
CONF
taskset -c "$server_cores" /usr/sbin/nginx -c "$work/nginx.conf" -p "$work"
wait_for "http://127.0.0.1:$nginx_port/health"

# run NAME PORT: wrk's report, and one summary line "NAME rps p99_ms errors".
run() {
  local out="$work/$1.wrk"
  taskset -c "$client_cores" wrk -t2 -c64 -d"$duration" --latency "http://127.0.0.1:$2/health" >"$out"
  awk -v name="$1" '
    /Requests\/sec:/ { rps = $2 }
    /^ +99%/ { v = $2; ms = v + 0; if (v ~ /us$/) ms /= 1000; else if (v ~ /ms$/) ms += 0; else if (v ~ /s$/) ms *= 1000; p99 = ms }
    /Socket errors:/ { gsub(",", ""); errors += $4 + $6 + $8; timeouts += $10 }
    /Non-2xx or 3xx responses:/ { errors += $5 }
    END { printf "%s %.0f %.3f %d %d\n", name, rps, p99, errors, timeouts }' "$out"
}

serve_line=$(run serve "$serve_port")
nginx_line=$(run nginx "$nginx_port")

echo "GET /health, wrk -t2 -c64 -d$duration --latency; servers on cores $server_cores, wrk on $client_cores"
printf "%-8s %12s %10s %8s %9s\n" server "req/s" "p99 ms" errors timeouts
for line in "$serve_line" "$nginx_line"; do
  read -r name rps p99 errors timeouts <<<"$line"
  printf "%-8s %12s %10s %8s %9s\n" "$name" "$rps" "$p99" "$errors" "$timeouts"
done
read -r _ serve_rps serve_p99 serve_errors serve_timeouts <<<"$serve_line"
read -r _ nginx_rps _ <<<"$nginx_line"
awk -v s="$serve_rps" -v n="$nginx_rps" 'BEGIN { printf "ratio serve/nginx: %.3f\n", s / n }'
awk -v r="$serve_rps" -v p="$serve_p99" -v e="$serve_errors" -v t="$serve_timeouts" 'BEGIN {
  ok = r >= 15000 && p <= 10 && e == 0 && t == 0
  printf "target (>= 15000 req/s, p99 <= 10 ms, no errors or time-outs): %s\n", ok ? "met" : "NOT met" }'
