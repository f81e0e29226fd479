"""`quorvex serve`'s request bodies: a filter costs at most ten times its
body however small its nodes, alone and side by side; a stop abandons a
running filter, whose caller gets 503; a JSON route reads its body whatever
its content type says, up to the cap; a request whose framing cannot be read
is answered at once and its connection ends."""

from __future__ import annotations

import http.client
import json
import re
import signal
import socket
import threading
import time
from pathlib import Path

import pytest

from harness import memory_bound, sanitized, unquarantined, wait_until
from test_serve import BOUND, serve  # noqa: F401  (the fixture)

MIB = 1 << 20
MEASURED = pytest.mark.posix_only(reason="the process measured under wine is wine's own, whose memory comes on top")
# The body cap, as the refusal names it.
CAP = 16 << 20
# "{}" is the smallest node there is, and each comes back with every field
# it lacks: the body that costs the most to filter for its size.
TINY_NODE = b"{},"


def tiny_nodes_body(size: int) -> tuple[bytes, int]:
    """A filter request of about `size` bytes of nodes that the query keeps
    whole, and their count."""
    count = size // len(TINY_NODE)
    return b'{"filter":"testName=a","input":[' + TINY_NODE * (count - 1) + b"{}]}", count


def peak_resident(pid: int) -> int:
    """The process's peak resident memory since it started its program, in
    bytes. (What wait4 gives at reaping also counts the memory of the
    process it was forked from, so it is read here while it runs.)"""
    status = Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"^VmHWM:\s+(\d+) kB", status, re.M).group(1)) * 1024


def post(port: int, path: str, body: bytes, headers: dict | None = None, timeout: float = 600):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    conn.request("POST", path, body=body, headers=headers or {"Content-Type": "application/json"})
    return conn, conn.getresponse()


def read_kept_tiny_nodes(resp) -> int:
    """Reads a filter answer as it comes, never holding it whole: the count
    of nodes it holds, each written as a node with no field set."""
    node = b'{"children":null,"name":"","annotations":null,"type":"","runson":null}'
    head = resp.read(len(b'{"data":['))
    assert head == b'{"data":[', head
    count, tail = 0, b""
    while chunk := resp.read(MIB):
        data = tail + chunk
        count += data.count(node)
        tail = data[-(len(node) - 1):]
    assert tail.endswith(b'],"status":"success"}'), tail
    return count


def skip_where_freed_memory_is_held() -> None:
    """A filter of millions of nodes frees as much again as it holds: the
    address sanitizer keeps what was freed aside (its quarantine), over the
    program's own bound, and takes minutes for the work."""
    if sanitized():
        pytest.skip("the address sanitizer holds freed memory in its quarantine")


@MEASURED
def test_a_filter_of_tiny_nodes_at_the_cap_costs_at_most_ten_times_its_body(serve):
    skip_where_freed_memory_is_held()
    server = serve()
    body, count = tiny_nodes_body(15_000_000)
    conn, resp = post(server.port, "/v1/filter", body)
    assert resp.status == 200
    assert read_kept_tiny_nodes(resp) == count
    conn.close()
    peak = peak_resident(server.process.pid)
    print(f"\none filter of {len(body):,} bytes ({count:,} nodes): peak {peak:,} bytes, {peak / len(body):.1f} times")
    assert peak <= 10 * len(body) + memory_bound(0), peak


@MEASURED
def test_eight_such_filters_side_by_side_stay_under_one_and_a_half_gigabytes(serve):
    skip_where_freed_memory_is_held()
    server = serve()
    body, count = tiny_nodes_body(15_000_000)
    results: list = []

    def one() -> None:
        conn, resp = post(server.port, "/v1/filter", body)
        results.append((resp.status, read_kept_tiny_nodes(resp)))
        conn.close()

    callers = [threading.Thread(target=one) for _ in range(8)]
    for caller in callers:
        caller.start()
    for caller in callers:
        caller.join()
    assert results == [(200, count)] * 8
    peak = peak_resident(server.process.pid)
    print(f"\neight filters of {len(body):,} bytes side by side: peak {peak:,} bytes")
    assert peak < (1536 << 20) + memory_bound(0), peak


@pytest.mark.posix_only(reason="the terminate signal is POSIX's")
def test_a_terminate_signal_abandons_a_running_filter_with_503_and_serve_ends_at_once(serve, quorvex):
    server = serve()
    # Every node is a test function the query asks 2,000 comparisons of: a
    # filter that takes many seconds, so that it is still running when the
    # signal comes (the log says when it has begun).
    query = " or ".join(f"testName=zz{i}" for i in range(2000))
    nodes = b",".join(b'{"type":"test_function","name":"t%d"}' % i for i in range(200_000))
    body = json.dumps({"filter": query}).encode()[:-1] + b',"input":[' + nodes + b"]}"
    answers: list = []

    def call() -> None:
        conn, resp = post(server.port, "/v1/filter", body)
        answers.append((resp.status, resp.read()))
        conn.close()

    caller = threading.Thread(target=call)
    caller.start()
    log = quorvex.workdir / "quorvex-cli.log"
    assert wait_until(lambda: log.exists() and "Filtering tests for framework: testName=zz0 or" in log.read_text())
    time.sleep(0.5)
    took = server.stop_timed(signal.SIGTERM)
    caller.join()
    code, _, err = server.finish()
    print(f"\nserve ended {took:.3f} s after the signal")
    assert answers == [(503, b"the server is stopping\n")]
    assert code == 0, err
    assert took < BOUND, f"serve took {took:.2f} s to end"


@MEASURED
def test_analysis_and_discovery_bodies_are_capped_and_decoded_one_at_a_time(serve):
    # A job file's records take many times its text: a list of empty records
    # the most. Eight such bodies at their cap, side by side, are decoded
    # one after the other.
    server = serve(env=unquarantined())
    body = b'{"uploadArtefacts":[' + b"{}," * ((1 << 20) // 3 - 10) + b"{}]}"
    assert len(body) <= 1 << 20
    statuses: list = []

    def one(route: str) -> None:
        conn, resp = post(server.port, route, body)
        statuses.append(resp.status)
        resp.read()
        conn.close()

    callers = [threading.Thread(target=one, args=(route,)) for route in ["/v1/analyze", "/v1/discover"] * 4]
    for caller in callers:
        caller.start()
    for caller in callers:
        caller.join()
    assert sorted(statuses) == [500] * 8  # the fixture's analysis and discovery fail, once each body is read
    peak = peak_resident(server.process.pid)
    print(f"\neight job bodies of {len(body):,} bytes side by side: peak {peak:,} bytes")
    assert peak < memory_bound(300), peak

    for route in ("/v1/analyze", "/v1/discover"):
        conn, resp = post(server.port, route, b'{"x":"' + b"a" * (1 << 20) + b'"}')
        answer = resp.read()
        conn.close()
        assert resp.status == 413
        assert json.loads(answer) == {"error": "the request body is larger than 1048576 bytes", "status": "failed"}


def test_a_tree_posted_as_a_form_is_read_whole(serve):
    # curl -d sends the form content type: the route reads the body as JSON
    # all the same, however long.
    server = serve()
    nodes = [{"name": f"login{i}", "type": "test_function", "annotations": [{"annotation_name": "smoke"}]}
             for i in range(400)]
    body = json.dumps({"filter": "testName=login1", "input": [{"name": "S", "type": "suite", "children": nodes}]})
    assert 30_000 < len(body) < 40_000
    for headers in ({"Content-Type": "application/x-www-form-urlencoded"}, {"Content-Type": "text/plain"}, {}):
        conn, resp = post(server.port, "/v1/filter", body.encode(), headers)
        reply = json.loads(resp.read())
        conn.close()
        assert resp.status == 200, (headers, reply)
        assert reply["status"] == "success"
        assert len(reply["data"][0]["children"]) == 111  # login1, login10..19, login100..199


@pytest.mark.parametrize("content_type", [b"application/json", b"application/x-www-form-urlencoded"],
                         ids=["json", "form"])
def test_a_body_past_the_cap_gets_413_saying_the_cap(serve, content_type):
    server = serve()
    body = b'{"filter":"testName=a","input":[' + TINY_NODE * ((17 << 20) // 3) + b"{}]}"
    with socket.create_connection(("127.0.0.1", server.port), timeout=60) as peer:
        peer.sendall(b"POST /v1/filter HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
                     % (content_type, len(body)))

        def send_body() -> None:
            try:
                peer.sendall(body)
            except OSError:
                pass  # the server stopped reading once it had answered, as it should

        sender = threading.Thread(target=send_body)
        sender.start()
        answer = b""
        while chunk := peer.recv(65536):  # until the server ends the connection
            answer += chunk
        sender.join()
    head, _, text = answer.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 413 "), answer
    assert b"Content-Type: application/json; charset=utf-8" in head
    assert json.loads(text) == {"error": f"the request body is larger than {CAP} bytes", "status": "failed"}
    resp, text = server.request("GET", "/health")
    assert (resp.status, text) == (200, "OK")


# The server waits up to 10 s for a request to arrive whole: an answer that
# came in less than half of that came at once, not when the time ran out.
AT_ONCE = 5.0


@pytest.mark.parametrize("framing, status", [
    (b"Content-Length: -1\r\n", 400),
    (b"Content-Length: abc\r\n", 400),
    (b"Content-Length: 5\r\nContent-Length: 7\r\n", 400),
    (b"Transfer-Encoding: gzip\r\n", 501),
], ids=["negative", "not-a-number", "two-values", "gzip"])
def test_framing_that_cannot_be_read_is_answered_at_once_and_the_connection_ends(serve, framing, status):
    server = serve()
    with socket.create_connection(("127.0.0.1", server.port), timeout=60) as peer:
        sent = time.monotonic()
        # The bytes after the head would be a request of their own were the
        # body's end guessed.
        peer.sendall(b"POST /v1/filter HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + framing
                     + b"\r\nhello" + b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        answer = b""
        while chunk := peer.recv(65536):  # until the server ends the connection
            answer += chunk
        took = time.monotonic() - sent
    print(f"\n{framing!r}: answered and closed in {took * 1000:.1f} ms")
    assert answer.startswith(b"HTTP/1.1 %d " % status), answer
    head, _, text = answer.partition(b"\r\n\r\n")
    assert b"Connection: close" in head
    assert json.loads(text)["status"] == "failed", answer
    assert took < AT_ONCE, took
