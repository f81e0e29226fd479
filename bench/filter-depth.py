#!/usr/bin/env python3
"""`quorvex serve`'s POST /v1/filter on one tree of folders nested DEPTH deep
(by default 1,000, the deepest the route takes), in interleaved pairs: the
requests alternate, ours, the peer's, ours, ..., so that both sides see the
same load; the figures are the medians of the pairs and the ratio pair by
pair, with the machine's load at the start and the end.

The peer is, by default, a tree of half that depth on the same server: a
route whose time grows in proportion to the depth takes at most twice as
long for the deeper tree (less, as the request's fixed costs weigh in), one
whose time grows with the depth squared four times as long. With --peer
naming another quorvex binary (a build from before a change), it is that
binary's server on the same tree.

Each node holds its type, its name and its one child, written last (with
--children-first, first, as the route's own answers write it). A sample is
one request on a new connection, from its connection to the last
byte of the answer; the answer must hold the whole tree. Target: the deepest
tree filtered in under 0.2 s (the median). Not a test: the figures depend on
the machine.

  bench/filter-depth.py [--depth N] [--pairs N] [--peer BINARY] [--children-first]

BUILD_DIR (default build/default) is where quorvex is built, unless QUORVEX
names a binary built already.
"""

from __future__ import annotations

import argparse
import importlib.util
import os
import socket
import statistics
import sys
import tempfile
import time
from contextlib import ExitStack
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TARGET = 0.2


def load_bench(name: str):
    """A script of bench/ as a module: serve-peers.py starts a server with
    its fake service, pairs.py reads the machine's load."""
    spec = importlib.util.spec_from_file_location(Path(name).stem.replace("-", "_"), ROOT / "bench" / name)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def tree(depth: int, children_first: bool) -> bytes:
    """Each node its type and name, and its one child; with children_first the
    child comes before the other members, as the route's own answers write it."""
    if children_first:
        nodes = '{"children":[' * depth + ('],"type":"folder","name":"f"}' * depth)
    else:
        nodes = '{"type":"folder","name":"f","children":[' * depth + ']}' * depth
    return ('{"input":[' + nodes + '],"filter":"testName=a"}').encode()


def post(port: int, body: bytes, depth: int) -> float:
    """Seconds from connecting to the whole answer of one filter request."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=600) as s:
        s.sendall(b"POST /v1/filter HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                  b"Content-Type: application/json\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        got = bytearray()
        while chunk := s.recv(1 << 16):
            got += chunk
    elapsed = time.monotonic() - start
    if not got.startswith(b"HTTP/1.1 200") or got.count(b'"type":"folder"') != depth:
        sys.exit(f"filter-depth.py: the tree {depth} deep came back as {bytes(got[:120])!r}")
    return elapsed


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("--depth", type=int, default=1000)
    p.add_argument("--pairs", type=int, default=11)
    p.add_argument("--peer")
    p.add_argument("--children-first", action="store_true")
    a = p.parse_args()
    if a.pairs < 5:
        p.error("at least 5 pairs")

    peers = load_bench("serve-peers.py")
    load = load_bench("pairs.py").load
    quorvex = peers.quorvex_binary()

    with ExitStack() as stack:
        def start(binary: str) -> int:
            work = Path(stack.enter_context(tempfile.TemporaryDirectory()))
            port = peers.free_port()
            fake, server = peers.start_serve(work, binary, port)

            def stop() -> None:
                server.terminate()
                server.wait(120)
                fake.kill()
                fake.wait()
            stack.callback(stop)
            return port

        ours_port = start(quorvex)
        if a.peer:
            peer_port, peer_depth, peer_name = start(a.peer), a.depth, "peer build"
            title = f"serve /v1/filter, a tree {a.depth} deep: {quorvex} against {a.peer}"
        else:
            peer_port, peer_depth, peer_name = ours_port, a.depth // 2, f"depth {a.depth // 2}"
            title = f"serve /v1/filter: a tree {a.depth} deep against one {peer_depth} deep"
        ours_body, peer_body = tree(a.depth, a.children_first), tree(peer_depth, a.children_first)
        print(f"== {title}")
        load_before = load()
        rows = []
        print(f"{'pair':>4} {'depth ' + str(a.depth):>14} {peer_name:>14} {'ratio':>8}")
        for i in range(a.pairs):
            ours = post(ours_port, ours_body, a.depth)
            peer = post(peer_port, peer_body, peer_depth)
            rows.append((ours, peer, ours / peer))
            print(f"{i + 1:>4} {ours:>13.4f}s {peer:>13.4f}s {ours / peer:>7.2f}x", flush=True)

    med_o, med_p, med_r = (statistics.median(r[k] for r in rows) for k in range(3))
    print(f"median of {a.pairs} pairs: depth {a.depth} {med_o:.4f} s, {peer_name} {med_p:.4f} s; "
          f"ratio {med_r:.2f}x the peer's time")
    print(f"load (1, 5, 15 min): {load_before} before, {load()} after; {os.cpu_count()} processors")
    print(f"target (depth {a.depth} under {TARGET} s): {'met' if med_o < TARGET else 'missed'}")
    print(f"RESULT\t{title}\t{med_r:.3f}\t{med_o:.4f}\t{med_p:.4f}\t{load_before}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
