#!/usr/bin/env python3
"""`quorvex serve` held by peers that never send a whole request: how long
GET /health takes while 600 peers each send one byte of a request head every
2 s and 600 more are connected and silent, and how long each slow peer is
kept before the server cuts it.

First 20 polls of /health with no other peer, then the 1,200 peers connect,
then 20 polls (each a new connection, 100 ms apart) while they are all held;
the figures are the medians and the slowest of each set. Then the slow peers
are followed until the server has cut every one: the longest a slow peer was
kept, from its connection and from its first byte to its cut, against the
header limit (10 s), which the server counts from a request's first byte.
Targets: /health within 100 ms (median of the 20 polls among the peers);
every slow peer cut within the header limit of its first byte (with half a
second for this process's own loop over the peers to see it).

With --bodies N, the peers are instead N that each announce a request body
of 1 MB (--body-size) and send it at 1 KiB a second (--rate), and after the
polls among them serve is sent SIGTERM. Targets: /health within 100 ms (the
slowest of the 20 polls among the peers); serve ended within 2 s of the
signal.

This process holds 1,200 sockets at once: its open-files limit is raised to
its hard limit (at least 4,096 are needed). Not a test: the figures depend on
the machine.

  bench/serve-peers.py [--slow N] [--idle N] [--polls N]
  bench/serve-peers.py --bodies N [--body-size BYTES] [--rate BYTES] [--polls N]

BUILD_DIR (default build/default) is where quorvex is built, unless QUORVEX
names a binary built already.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import selectors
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
HEAD = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: slow-peer\r\nAccept: */*\r\n"
HEADER_LIMIT = 10.0


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def poll_health(port: int) -> float:
    """Seconds from connecting to the whole answer of one GET /health."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        got = b""
        while not got.endswith(b"OK"):
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
    elapsed = time.monotonic() - start
    if not got.startswith(b"HTTP/1.1 200") or not got.endswith(b"OK"):
        sys.exit(f"serve-peers.py: /health answered {got[:80]!r}")
    return elapsed


def polls(port: int, count: int) -> list[float]:
    times = []
    for _ in range(count):
        times.append(poll_health(port))
        time.sleep(0.1)
    return times


class Peers:
    """The slow and the silent peers, on one thread: a slow peer sends the
    next byte of its head every 2 s until the server closes it."""

    def __init__(self, port: int, slow: int, idle: int) -> None:
        self.selector = selectors.DefaultSelector()
        self.slow: dict[socket.socket, dict] = {}
        self.idle: list[socket.socket] = []
        self.cut_after: list[float] = []
        self.cut_after_first_byte: list[float] = []
        self.lock = threading.Lock()
        self.done = threading.Event()
        for i in range(slow + idle):
            s = socket.create_connection(("127.0.0.1", port), timeout=60)
            s.setblocking(False)
            if i % 2 == 0 and len(self.slow) < slow or len(self.idle) >= idle:
                self.slow[s] = {"since": time.monotonic(), "first": None, "sent": 0, "next": 0.0}
                self.selector.register(s, selectors.EVENT_READ)
            else:
                self.idle.append(s)
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def cut(self, s: socket.socket, now: float) -> None:
        peer = self.slow.pop(s)
        self.selector.unregister(s)
        s.close()
        with self.lock:
            self.cut_after.append(now - peer["since"])
            self.cut_after_first_byte.append(now - (peer["first"] or peer["since"]))

    def run(self) -> None:
        while self.slow and not self.done.is_set():
            now = time.monotonic()
            for s, peer in list(self.slow.items()):
                if now >= peer["next"]:
                    try:
                        s.send(HEAD[peer["sent"] % len(HEAD):][:1])
                        peer["first"] = peer["first"] or now
                        peer["sent"] += 1
                        peer["next"] = now + 2.0
                    except OSError:
                        self.cut(s, now)
            for key, _ in self.selector.select(timeout=0.05):
                s = key.fileobj
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                if not data and s in self.slow:
                    self.cut(s, time.monotonic())

    def left(self) -> int:
        with self.lock:
            return len(self.slow)

    def close(self) -> None:
        self.done.set()
        self.thread.join()
        for s in list(self.slow) + self.idle:
            s.close()


class BodyPeers:
    """Peers that each announce a body of `size` bytes and send `rate` of it
    a second, on one thread, until closed; a peer the server cuts is left."""

    def __init__(self, port: int, count: int, size: int, rate: int) -> None:
        head = (f"POST /v1/filter HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                f"Content-Length: {size}\r\n\r\n").encode()
        self.peers = []
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", port), timeout=60)
            s.sendall(head)
            s.setblocking(False)
            self.peers.append(s)
        self.chunk = b"[" * rate
        self.cut = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self) -> None:
        while not self.done.is_set():
            for s in list(self.peers):
                try:
                    s.send(self.chunk)
                except OSError:
                    self.peers.remove(s)
                    s.close()
                    self.cut += 1
            self.done.wait(1.0)

    def close(self) -> None:
        self.done.set()
        self.thread.join()
        for s in self.peers:
            s.close()


def quorvex_binary() -> str:
    """QUORVEX, else quorvex built in BUILD_DIR (default build/default)."""
    quorvex = os.environ.get("QUORVEX")
    if quorvex:
        return quorvex
    build = Path(os.environ.get("BUILD_DIR", ROOT / "build/default"))
    subprocess.run(["cmake", "--build", str(build), "--target", "quorvex", "-j", os.environ.get("JOBS", "3")],
                   check=True, stdout=subprocess.DEVNULL)
    return str(build / "quorvex")


def start_serve(work: Path, quorvex: str, port: int) -> tuple[subprocess.Popen, subprocess.Popen]:
    version = subprocess.run([quorvex, "--version"], capture_output=True, text=True, check=True).stdout.split()[-1]
    rules = {"rules": [
        {"method": "GET", "path": "*/v1.0/featureflags", "response": {"body": {"status": "success", "data": []}}},
        {"method": "GET", "path": "*/v1.0/asset-version/cli", "response": {"body": {"min": "0.1.0", "max": version}}},
    ]}
    (work / "rules.json").write_text(json.dumps(rules))
    fake = subprocess.Popen([sys.executable, str(ROOT / "tests/fakeservice/server.py"), "--script",
                             str(work / "rules.json"), "--hosts-file", str(work / "hosts.json")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(3000):
        if (work / "hosts.json").exists() and (work / "hosts.json").stat().st_size:
            break
        time.sleep(0.02)
    env = {**os.environ, "CI": "true", "QVX_HOSTS_FILE": str(work / "hosts.json"),
           "JQW_LOGCONFIG_ENABLEFILE": "false"}
    serve = subprocess.Popen([quorvex, "serve", "-u", "bench", "-k", "bench", "--disable-updates",
                              "--cli-server-port", str(port)], cwd=work, env=env,
                             stdout=subprocess.DEVNULL, stderr=open(work / "serve.err", "wb"))
    for _ in range(3000):
        try:
            poll_health(port)
            return fake, serve
        except OSError:
            time.sleep(0.02)
    sys.exit("serve-peers.py: serve did not answer")


def bodies(a: argparse.Namespace, port: int, serve: subprocess.Popen) -> tuple[str, bool, str]:
    """Polls among peers that trickle a body, then the time serve takes to
    end after SIGTERM: the report, whether the targets were met, and the
    RESULT fields."""
    alone = polls(port, a.polls)
    started = time.monotonic()
    peers = BodyPeers(port, a.bodies, a.body_size, a.rate)
    connected = time.monotonic() - started
    try:
        held = polls(port, a.polls)
        signalled = time.monotonic()
        serve.send_signal(signal.SIGTERM)
        serve.wait(120)
        stopped = time.monotonic() - signalled
    finally:
        peers.close()
    ms = lambda v: f"{v * 1000:.1f} ms"
    report = "\n".join([
        f"== serve with {a.bodies} peers each sending a body of {a.body_size} bytes at {a.rate} bytes a second",
        f"peers connected in {connected:.2f} s; cut (given up for newer connections) by the end: {peers.cut}",
        f"/health alone:      median {ms(statistics.median(alone))}, slowest {ms(max(alone))} ({a.polls} polls)",
        f"/health among them: median {ms(statistics.median(held))}, slowest {ms(max(held))} ({a.polls} polls)",
        f"serve ended {stopped:.3f} s after SIGTERM, the peers still sending (exit status {serve.returncode})",
    ])
    ok = max(held) <= 0.1 and stopped <= 2.0 and serve.returncode == 0
    return report, ok, f"serve bodies\t{statistics.median(held):.4f}\t{max(held):.4f}\t{stopped:.3f}"


def heads(a: argparse.Namespace, port: int) -> tuple[str, bool, str]:
    """Polls among slow and silent peers, then how long the slow ones were
    kept: the report, whether the targets were met, and the RESULT fields."""
    alone = polls(port, a.polls)
    started = time.monotonic()
    peers = Peers(port, a.slow, a.idle)
    connected = time.monotonic() - started
    held = polls(port, a.polls)
    give_up = time.monotonic() + 3 * HEADER_LIMIT + 30
    while peers.left() and time.monotonic() < give_up:
        time.sleep(0.1)
    left = peers.left()
    peers.close()
    cut = sorted(peers.cut_after)
    cut_first = sorted(peers.cut_after_first_byte)

    ms = lambda v: f"{v * 1000:.1f} ms"
    lines = [
        f"== serve held by {a.slow} slow peers (a head byte every 2 s) and {a.idle} silent ones",
        f"peers connected in {connected:.2f} s",
        f"/health alone:      median {ms(statistics.median(alone))}, slowest {ms(max(alone))} ({a.polls} polls)",
        f"/health among them: median {ms(statistics.median(held))}, slowest {ms(max(held))} ({a.polls} polls)",
    ]
    if cut:
        lines.append(f"slow peers cut: {len(cut)} of {a.slow}; kept for median {statistics.median(cut):.2f} s, "
                     f"longest {cut[-1]:.2f} s from its connection, {cut_first[-1]:.2f} s from its first byte "
                     f"(header limit {HEADER_LIMIT:.0f} s)")
    if left:
        lines.append(f"slow peers never cut: {left}")
    # The server cuts a request at the limit after its first byte; what this
    # process adds to that, its own loop over the peers, is allowed for.
    ok = statistics.median(held) <= 0.1 and not left and (not cut_first or cut_first[-1] <= HEADER_LIMIT + 0.5)
    result = f"serve peers\t{statistics.median(held):.4f}\t{max(held):.4f}\t{cut[-1] if cut else 0:.2f}\t{left}"
    return "\n".join(lines), ok, result


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("--slow", type=int, default=600)
    p.add_argument("--idle", type=int, default=600)
    p.add_argument("--bodies", type=int, default=0)
    p.add_argument("--body-size", type=int, default=1_000_000)
    p.add_argument("--rate", type=int, default=1024)
    p.add_argument("--polls", type=int, default=20)
    a = p.parse_args()
    peers = a.bodies or a.slow + a.idle

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = hard if hard != resource.RLIM_INFINITY else 65536
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    if want < peers + 100:
        sys.exit(f"serve-peers.py: the open-files limit ({want}) is too low for {peers} peers")

    quorvex = quorvex_binary()

    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        port = free_port()
        fake, serve = start_serve(work, quorvex, port)
        try:
            with open("/proc/loadavg") as f:
                load_before = " ".join(f.read().split()[:3])
            report, ok, result = bodies(a, port, serve) if a.bodies else heads(a, port)
        finally:
            serve.terminate()
            serve.wait(120)
            fake.kill()
            fake.wait()
        with open("/proc/loadavg") as f:
            load_after = " ".join(f.read().split()[:3])

    print(report)
    print(f"open-files limit of this process raised to {want}")
    print(f"load (1, 5, 15 min): {load_before} before, {load_after} after; {os.cpu_count()} processors")
    print("targets met" if ok else "targets missed")
    print(f"RESULT\t{result}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
