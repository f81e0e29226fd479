#!/usr/bin/env bash
# Throughput and latency of `quorvex serve` on GET /health, against nginx-light
# serving a file with the same body ("OK", text/plain) on loopback in the same
# run. Both servers are pinned to the same 2 cores with taskset (nginx with 2
# workers), wrk to 2 others:
#   wrk -t2 -c64 -dDURATION --latency http://127.0.0.1:PORT/health
# The wrk runs alternate, ours, nginx's, ours, ..., PAIRS pairs; each pair
# prints requests per second and p99 latency of both sides and the ratio, then
# the medians and the machine's load. Targets: at least 1.0x nginx's
# requests per second, p99 not above nginx's, no errors or time-outs.
# Installs wrk and nginx-light when they are missing (as root).
# Not a test: the figures depend on the machine.
#
#   bench/serve.sh [PAIRS] [DURATION]     (default 5 pairs of 5s)
#
# BUILD_DIR (default build/default) is where quorvex is built, unless QUORVEX
# names a binary built already.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${1:-5}
duration=${2:-5s}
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
quorvex=${QUORVEX:-$build/quorvex}
[ -n "${QUORVEX:-}" ] || cmake --build "$build" --target quorvex -j "${JOBS:-3}" >/dev/null

work=$(mktemp -d)
# nginx's workers run as another user: they must be able to read the body.
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_for() {  # URL; a busy machine may take a while to start a server
  for _ in $(seq 1 3000); do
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
    location = /health { root $work/www; default_type text/plain; }
  }
}
CONF
mkdir -p "$work/www"
printf OK >"$work/www/health"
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

echo "GET /health, wrk -t2 -c64 -d$duration --latency; servers on cores $server_cores, wrk on $client_cores"
echo "peer: nginx-light $(/usr/sbin/nginx -v 2>&1 | sed 's/.*\///'), 2 workers, the body from a file"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
printf "%4s %12s %10s %12s %10s %8s\n" pair "serve req/s" "p99 ms" "nginx req/s" "p99 ms" ratio
: >"$work/pairs"
for ((i = 1; i <= pairs; i++)); do
  read -r _ s_rps s_p99 s_err s_to <<<"$(run serve "$serve_port")"
  read -r _ n_rps n_p99 n_err n_to <<<"$(run nginx "$nginx_port")"
  echo "$s_rps $s_p99 $((s_err + s_to)) $n_rps $n_p99 $((n_err + n_to))" >>"$work/pairs"
  awk -v i="$i" -v a="$s_rps" -v b="$s_p99" -v c="$n_rps" -v d="$n_p99" \
    'BEGIN { printf "%4d %12.0f %10.3f %12.0f %10.3f %7.3fx\n", i, a, b, c, d, a / c }'
done
/usr/bin/python3 - "$work/pairs" "$load_before" <<'PY'
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
med = lambda k: statistics.median(r[k] for r in rows)
ratio = statistics.median(r[0] / r[3] for r in rows)
errors = sum(r[2] for r in rows)
print(f"median of {len(rows)} pairs: serve {med(0):.0f} req/s p99 {med(1):.3f} ms; "
      f"nginx {med(3):.0f} req/s p99 {med(4):.3f} ms; ratio {ratio:.3f}x nginx's req/s")
print(f"serve errors and time-outs: {errors:.0f}; nginx: {sum(r[5] for r in rows):.0f}")
with open("/proc/loadavg") as f:
    now = " ".join(f.read().split()[:3])
print(f"load (1, 5, 15 min): {sys.argv[2]} before, {now} after")
ok = ratio >= 1.0 and med(1) <= med(4) and errors == 0
print(f"target (>= 1.0x nginx's req/s, p99 not above nginx's, no errors): {'met' if ok else 'NOT met'}")
print(f"RESULT\tserve /health\t{ratio:.3f}\t{med(0):.0f}\t{med(3):.0f}\t{med(1):.3f}\t{med(4):.3f}\t{sys.argv[2]}")
PY
