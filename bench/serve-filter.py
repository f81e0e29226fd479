#!/usr/bin/env python3
"""What one request costs `quorvex serve`: the memory of a /v1/filter body
of 15 MB made of the smallest nodes there are ("{}", each answered with every
field it lacks: the most a body can cost for its size), alone and eight side
by side; how soon serve ends when SIGTERM comes 0.5 s into a long filter; how
soon a request whose framing cannot be read is answered.

Each round starts a fresh serve for each memory figure (its peak resident
size, VmHWM, read once the answers are in) and runs jq on the same body
(`jq -c '[.input[] | select(.name != "zz")]'`, which reads the nodes and
writes back those it keeps) for a public tool's peak beside ours. The
figures are the medians over the rounds (the slowest for the times). Targets:
one filter's peak at most 10 times its body; eight side by side under
1.5 GB; serve ended within 0.5 s of the signal with 503 to the filter's
caller; each framing refusal within 1 s.
Not a test: the figures depend on the machine.

  bench/serve-filter.py [--rounds N] [--size BYTES]

BUILD_DIR (default build/default) is where quorvex is built, unless QUORVEX
names a binary built already.
"""

from __future__ import annotations

import argparse
import http.client
import importlib.util
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
_spec = importlib.util.spec_from_file_location("serve_peers", ROOT / "bench/serve-peers.py")
serve_peers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(serve_peers)

MB = 1 << 20
FRAMINGS = {
    "Content-Length: -1": (b"Content-Length: -1\r\n", 400),
    "Content-Length: abc": (b"Content-Length: abc\r\n", 400),
    "two Content-Lengths": (b"Content-Length: 5\r\nContent-Length: 7\r\n", 400),
    "Transfer-Encoding: gzip": (b"Transfer-Encoding: gzip\r\n", 501),
}


def load() -> str:
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def tiny_nodes_body(size: int) -> bytes:
    count = size // 3
    return b'{"filter":"testName=a","input":[' + b"{}," * (count - 1) + b"{}]}"


def long_filter_body() -> bytes:
    """A filter of many seconds: 2,000 comparisons for each of 200,000
    test functions."""
    query = " or ".join(f"testName=zz{i}" for i in range(2000))
    nodes = b",".join(b'{"type":"test_function","name":"t%d"}' % i for i in range(200_000))
    return json.dumps({"filter": query}).encode()[:-1] + b',"input":[' + nodes + b"]}"


def peak_resident(pid: int) -> int:
    status = Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"^VmHWM:\s+(\d+) kB", status, re.M).group(1)) * 1024


class Serve:
    """A fresh serve (and the fake service it asks at start) in `work`."""

    def __init__(self, binary: str, work: Path) -> None:
        self.port = serve_peers.free_port()
        # A folder of its own: the fake's hosts file says where this fake is.
        folder = Path(tempfile.mkdtemp(dir=work))
        self.fake, self.process = serve_peers.start_serve(folder, binary, self.port)

    def close(self) -> None:
        for proc in (self.process, self.fake):
            if proc.poll() is None:
                proc.kill()
            proc.wait()

    def filter(self, body: bytes) -> tuple[int, int]:
        """The status of one filter and the bytes of its answer, read as they
        come."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        conn.request("POST", "/v1/filter", body=body, headers={"Content-Type": "application/json"})
        resp = conn.getresponse()
        got = 0
        while chunk := resp.read(MB):
            got += len(chunk)
        conn.close()
        return resp.status, got


def filters_at_once(binary: str, work: Path, body: bytes, n: int) -> int:
    """The peak of a fresh serve that answered `n` filters of `body` side by
    side."""
    serve = Serve(binary, work)
    try:
        results: list = []
        callers = [threading.Thread(target=lambda: results.append(serve.filter(body))) for _ in range(n)]
        for caller in callers:
            caller.start()
        for caller in callers:
            caller.join()
        if [status for status, _ in results] != [200] * n:
            sys.exit(f"serve-filter.py: the filters answered {results}")
        return peak_resident(serve.process.pid)
    finally:
        serve.close()


def jq_peak(path: Path) -> tuple[int, float]:
    start = time.monotonic()
    # Started by a shell that waits for it: the peak wait4 gives counts the
    # memory of the process it was forked from, which would be this one.
    proc = subprocess.Popen(["/bin/sh", "-c", '"$@"; exit $?', "sh", "jq", "-c", '[.input[] | select(.name != "zz")]',
                             str(path)], stdout=subprocess.PIPE)
    while proc.stdout.read(MB):
        pass
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("serve-filter.py: jq failed")
    return usage.ru_maxrss * 1024, time.monotonic() - start


def stop_during_filter(binary: str, work: Path, body: bytes, delay: float = 0.5) -> float:
    """Seconds from SIGTERM, sent 0.5 s after a long filter's body was sent
    whole, to serve's end; the filter's caller must get 503."""
    serve = Serve(binary, work)
    try:
        with socket.create_connection(("127.0.0.1", serve.port), timeout=120) as peer:
            peer.sendall(b"POST /v1/filter HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                         b"Content-Length: %d\r\n\r\n" % len(body) + body)
            time.sleep(delay)
            signalled = time.monotonic()
            serve.process.send_signal(signal.SIGTERM)
            serve.process.wait(120)
            took = time.monotonic() - signalled
            answer = b""
            while chunk := peer.recv(65536):
                answer += chunk
        if not answer.startswith(b"HTTP/1.1 503 ") or serve.process.returncode != 0:
            sys.exit(f"serve-filter.py: the stopped filter got {answer[:80]!r}, "
                     f"serve exited {serve.process.returncode}")
        return took
    finally:
        serve.close()


def framing_times(binary: str, work: Path) -> dict[str, float]:
    serve = Serve(binary, work)
    try:
        times = {}
        for name, (framing, status) in FRAMINGS.items():
            with socket.create_connection(("127.0.0.1", serve.port), timeout=60) as peer:
                sent = time.monotonic()
                peer.sendall(b"POST /v1/filter HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             + framing + b"\r\nhello")
                answer = b""
                while chunk := peer.recv(65536):
                    answer += chunk
                times[name] = time.monotonic() - sent
            if not answer.startswith(b"HTTP/1.1 %d " % status):
                sys.exit(f"serve-filter.py: {name} answered {answer[:80]!r}")
        return times
    finally:
        serve.close()


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--size", type=int, default=15_000_000)
    a = p.parse_args()
    if a.rounds < 5:
        p.error("at least 5 rounds")
    if shutil.which("jq") is None:
        sys.exit("serve-filter.py: jq is not installed (scripts/install-deps.sh bench)")
    binary = serve_peers.quorvex_binary()
    work = Path(tempfile.mkdtemp(prefix="qvx-bench-filter-"))
    body = tiny_nodes_body(a.size)
    (work / "body.json").write_bytes(body)
    slow = long_filter_body()
    load_before = load()
    print(f"== serve: a /v1/filter body of {len(body):,} bytes ({len(body) // 3:,} nodes), alone and 8 at once; "
          f"SIGTERM 0.5 s into a filter of {len(slow):,} bytes; framing refusals")
    print(f"{'round':>5} {'one (MB, x body)':>18} {'jq (MB, x body)':>18} {'8 at once':>10} {'stop':>8} "
          f"{'framing (slowest)':>18}")
    rows = []
    try:
        for i in range(a.rounds):
            one = filters_at_once(str(binary), work, body, 1)
            jq, jq_time = jq_peak(work / "body.json")
            eight = filters_at_once(str(binary), work, body, 8)
            stop = stop_during_filter(str(binary), work, slow)
            framing = framing_times(str(binary), work)
            rows.append((one, jq, eight, stop, framing))
            print(f"{i + 1:>5} {one / MB:>9.0f} {one / len(body):>5.1f}x {jq / MB:>10.0f} {jq / len(body):>5.1f}x "
                  f"{eight / MB:>7.0f} MB {stop:>7.3f}s {max(framing.values()) * 1000:>15.1f} ms", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    one = statistics.median(r[0] for r in rows)
    jq = statistics.median(r[1] for r in rows)
    eight = statistics.median(r[2] for r in rows)
    stops = [r[3] for r in rows]
    print(f"one filter: peak {one / MB:.0f} MB, {one / len(body):.1f} times its body (target at most 10); "
          f"jq on the same body {jq / MB:.0f} MB, {jq / len(body):.1f} times; ours over jq's {one / jq:.2f}x")
    print(f"eight filters side by side: peak {eight / MB:.0f} MB (target under 1,536 MB)")
    print(f"SIGTERM 0.5 s into a filter: serve ended in {statistics.median(stops):.3f} s (median), "
          f"{max(stops):.3f} s (slowest), the caller answered 503 (target within 0.5 s)")
    for name in FRAMINGS:
        times = [r[4][name] for r in rows]
        print(f"{name}: answered and closed in {statistics.median(times) * 1000:.1f} ms (median), "
              f"{max(times) * 1000:.1f} ms (slowest; target within 1 s)")
    print(f"load (1, 5, 15 min): {load_before} before, {load()} after; {os.cpu_count()} processors")
    print(f"RESULT\tserve filter\t{one / len(body):.2f}\t{one / jq:.3f}\t{eight / MB:.0f}\t{max(stops):.3f}\t"
          f"{load_before}")
    slowest_framing = max(max(r[4].values()) for r in rows)
    ok = one <= 10 * len(body) and eight < 1536 * MB and max(stops) <= 0.5 and slowest_framing <= 1.0
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
