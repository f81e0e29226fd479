"""The harness itself: the binary runs in a clean environment, and the fake
service answers, streams, holds, drops, stores and records as scripted."""

from __future__ import annotations

import base64
import hashlib
import http.client
import http.server
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

import pytest

from harness import FIXTURE_PROJECTS, REPO_ROOT, Quorvex, alive, binary_path, built_version, wait_until
from fakeservice import (FakeService, Response, fake_executable, read_invocations,
                         read_tunnel_events, reserved_port, sse_event, write_executable)


def call(fake, method, path, body=None, headers=None, timeout=5):
    """One request on a fresh connection: (status, headers, body)."""
    host, port = urllib.parse.urlsplit(fake.url).netloc.split(":")
    conn = http.client.HTTPConnection(host, int(port), timeout=timeout)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        conn.close()


def connect(fake, timeout=5):
    host, port = urllib.parse.urlsplit(fake.url).netloc.split(":")
    return http.client.HTTPConnection(host, int(port), timeout=timeout)


# --- the binary -----------------------------------------------------------

def test_version_prints_the_version_and_nothing_else(fake, quorvex):
    result = quorvex("--version")
    assert result.returncode == 0, result
    assert result.stdout == f"Quorvex version {built_version()}\n"
    assert result.stderr == ""


def test_runner_environment_is_clean(quorvex, monkeypatch, hosts_file):
    monkeypatch.setenv("CI", "true")
    monkeypatch.setenv("QZ_ACCESS_KEY", "leaked")
    env = quorvex.environment()
    # A runner (wine for the Windows build) keeps its own settings.
    assert {k for k in env if not (quorvex.runner and k.startswith("WINE"))} == {"PATH", "HOME", "LANG",
                                                                                "QVX_HOSTS_FILE"}
    assert env["LANG"] == "C.UTF-8"
    assert env["QVX_HOSTS_FILE"] == hosts_file
    assert env["HOME"] != os.environ.get("HOME")
    assert quorvex.environment({"CI": "true"})["CI"] == "true"
    assert "PATH" not in quorvex.environment({"PATH": None})


def test_runner_copies_a_fixture_project_and_runs_in_it(quorvex):
    result = quorvex("--version", project="minimal")
    assert result.returncode == 0, result
    copied = result.cwd / "quorvex.yaml"
    assert copied.read_text() == (FIXTURE_PROJECTS / "minimal" / "quorvex.yaml").read_text()
    assert 'version: "0.2"' in copied.read_text()



@pytest.mark.parametrize("script, timeout, timed_out", [
    # Exits at once, leaving a helper behind that no longer holds the output.
    ("sleep 30 >/dev/null 2>&1 </dev/null &\necho $! > \"$PIDS\"\necho done", 30, False),
    # A helper that holds the output pipes outlives a binary that hangs.
    ("sleep 30 &\necho $! > \"$PIDS\"\necho started\nsleep 30", 0.5, True),
])
def test_runner_leaves_no_process_of_the_run_behind(tmp_path, hosts_file, script, timeout, timed_out):
    binary = write_executable(tmp_path / "fake-quorvex", ("#!/bin/sh\n" + script + "\n").encode())
    runner = Quorvex(binary, tmp_path, hosts_file)
    pids = tmp_path / "pids"
    started = time.monotonic()
    if timed_out:
        with pytest.raises(AssertionError, match=r"(?s)timed out after 0.5s.*--- stdout ---\nstarted\n"):
            runner("x", env={"PIDS": str(pids)}, timeout=timeout)
    else:
        result = runner("x", env={"PIDS": str(pids)}, timeout=timeout)
        assert (result.returncode, result.stdout) == (0, "done\n"), result
    assert time.monotonic() - started < 10
    helper = int(pids.read_text())
    assert wait_until(lambda: not alive(helper)), f"helper {helper} still runs"


# --- scripted answers -----------------------------------------------------

def test_sequence_is_answered_in_order_and_the_last_repeats(fake):
    fake.on("GET", "/seq", Response(body="a"), Response(201, body="b", times=2), Response(500, body="c"))
    answers = [call(fake, "GET", "/seq") for _ in range(5)]
    assert [(s, b) for s, _, b in answers] == [
        (200, b"a"), (201, b"b"), (201, b"b"), (500, b"c"), (500, b"c")]


def test_rule_with_times_stops_matching_and_later_rules_win(fake):
    fake.on("GET", "/job/*", Response(body="generic"))
    fake.on("GET", "/job/1", Response(body="once"), times=1)
    assert call(fake, "GET", "/job/1")[2] == b"once"
    assert call(fake, "GET", "/job/1")[2] == b"generic"
    assert call(fake, "GET", "/job/2")[2] == b"generic"


def test_an_own_answer_is_the_fakes_answer_after_the_scripted_stall(fake):
    fake.on("PUT", "/bucket/*", Response(delay=0.2, own=True), times=1)
    started = time.monotonic()
    assert call(fake, "PUT", "/bucket/a", body=b"data")[0] == 200
    assert time.monotonic() - started >= 0.2
    assert call(fake, "GET", "/bucket/a")[2] == b"data", "stored as any PUT is"
    with pytest.raises(ValueError):
        Response(body="x", own=True)


def test_rule_for_a_time_window_answers_from_its_first_answer_until_the_window_ends(fake):
    fake.on("GET", "/logs/*", Response(body="log"))
    fake.on("GET", "/logs/long", Response(500, body="down"), for_seconds=600)
    fake.on("GET", "/logs/short", Response(500, body="down"), for_seconds=0.2)
    assert [call(fake, "GET", "/logs/long")[0] for _ in range(3)] == [500, 500, 500]
    assert call(fake, "GET", "/logs/short")[0] == 500
    time.sleep(0.5)
    assert call(fake, "GET", "/logs/short")[:3:2] == (200, b"log")
    with pytest.raises(ValueError):
        fake.on("GET", "/x", Response(), for_seconds=0)


@pytest.mark.parametrize("method, pattern, query, sent, hit", [
    ("GET", "/api/jobs", None, "GET /api/jobs?x=1", True),        # query ignored unless named
    ("GET", "/api/jobs", None, "GET /api/jobs/1", False),
    ("GET", "/api/jobs", None, "POST /api/jobs", False),
    ("*", "/api/jobs", None, "PATCH /api/jobs", True),
    ("GET", "/api/*/status", None, "GET /api/a/b/status", True),  # glob crosses "/"
    ("GET", re.compile(r"/api/job/[0-9a-f-]{36}"), None,
     "GET /api/job/123e4567-e89b-12d3-a456-426614174000", True),
    ("GET", re.compile(r"/api/job/[0-9a-f-]{36}"), None, "GET /api/job/1", False),
    ("GET", "/q", {"status": "running"}, "GET /q?status=running&page=2", True),
    ("GET", "/q", {"status": "running"}, "GET /q?status=done", False),
    ("GET", "/q", {"status": "running"}, "GET /q", False),
    ("GET", "/q", {"id": ["1", "2"]}, "GET /q?id=1&id=2", True),
])
def test_rule_matching(fake, method, pattern, query, sent, hit):
    fake.on(method, pattern, Response(body="hit"), query=query)
    status, _, body = call(fake, *sent.split(" "))
    assert (status == 200 and body == b"hit") is hit


def test_unmatched_request_gets_404_json_and_is_recorded(fake):
    status, headers, body = call(fake, "DELETE", "/nothing/here?x=1")
    assert status == 404
    assert headers["Content-Type"] == "application/json"
    assert json.loads(body) == {"message": "no rule for DELETE /nothing/here"}
    assert [(r.method, r.path) for r in fake.requests()] == [("DELETE", "/nothing/here")]


def test_json_body_and_headers(fake):
    fake.on("POST", "/login", Response(200, body={"token": "t"}, headers={"X-Trace": "1"}))
    status, headers, body = call(fake, "POST", "/login", body=b"{}")
    assert (status, headers["Content-Type"], headers["X-Trace"]) == (200, "application/json", "1")
    assert json.loads(body) == {"token": "t"}


def test_delay_postpones_the_answer(fake):
    fake.on("GET", "/slow", Response(body="late", delay=0.3))
    started = time.monotonic()
    assert call(fake, "GET", "/slow")[2] == b"late"
    assert time.monotonic() - started >= 0.3


def test_held_answer_waits_for_release(fake):
    fake.on("GET", "/held", Response(body="go", hold="gate"))
    answers = []
    client = threading.Thread(target=lambda: answers.append(call(fake, "GET", "/held")))
    client.start()
    fake.wait_held("gate")
    time.sleep(0.1)  # nothing to wait for: no answer may come while it is held
    assert answers == []
    fake.release("gate")
    client.join(5)
    assert answers and answers[0][2] == b"go"
    # Released names stay released.
    assert call(fake, "GET", "/held")[2] == b"go"


def test_stop_does_not_wait_for_held_answers_or_idle_connections():
    threads_before = threading.active_count()
    fake = FakeService().start()
    fake.on("GET", "/held", Response(body="never", hold="forever"))
    fake.on("GET", "/ok", Response(body="ok"))
    idle = connect(fake)
    idle.request("GET", "/ok")
    assert idle.getresponse().read() == b"ok"  # the connection stays open, idle
    errors = []

    def held_call():
        try:
            call(fake, "GET", "/held")
        except (OSError, http.client.HTTPException) as error:
            errors.append(error)

    client = threading.Thread(target=held_call)
    client.start()
    fake.wait_held("forever")
    stopper = threading.Thread(target=fake.stop)
    stopper.start()
    stopper.join(2)
    assert not stopper.is_alive(), "stop() hangs"
    client.join(5)
    assert not client.is_alive() and errors, "the held request should fail when the fake stops"
    idle.close()
    assert threading.active_count() == threads_before


def test_drop_closes_the_connection_without_an_answer(fake):
    fake.on("POST", "/drop", Response(drop=True), Response(body="second"))
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        call(fake, "POST", "/drop", body=b"x")
    assert call(fake, "POST", "/drop", body=b"x")[2] == b"second"
    assert len(fake.requests("POST", "/drop")) == 2


def test_chunked_stream_arrives_chunk_by_chunk(fake):
    fake.on("GET", "/stream", Response(chunks=["one", b"two", {"n": 3}], chunk_delay=0.2))
    conn = connect(fake)
    try:
        conn.request("GET", "/stream")
        response = conn.getresponse()
        assert response.getheader("Transfer-Encoding") == "chunked"
        arrivals = []
        while True:
            data = response.read1(65536)
            if not data:
                break
            arrivals.append((data, time.monotonic()))
    finally:
        conn.close()
    assert [d for d, _ in arrivals] == [b"one", b"two", b'{"n": 3}']
    gaps = [b - a for (_, a), (_, b) in zip(arrivals, arrivals[1:])]
    assert all(gap >= 0.15 for gap in gaps), gaps


def test_stream_until_close(fake):
    fake.on("GET", "/close", Response(chunks=["a", "b"], stream="close"))
    status, headers, body = call(fake, "GET", "/close")
    assert status == 200 and body == b"ab"
    assert headers.get("Connection") == "close" and "Content-Length" not in headers


def test_event_stream(fake):
    fake.on("GET", "/events", Response.events([{"status": "running"}, sse_event("done", event="end", id="7")]))
    status, headers, body = call(fake, "GET", "/events")
    assert headers["Content-Type"] == "text/event-stream"
    assert body == b'data: {"status": "running"}\n\nid: 7\nevent: end\ndata: done\n\n'


def test_put_is_stored_and_served_back(fake):
    blob = bytes(range(256)) * 10
    status, _, _ = call(fake, "PUT", "/bucket/payload.zip?sig=abc", body=blob)
    assert status == 200
    assert fake.stored("/bucket/payload.zip") == blob
    assert call(fake, "GET", "/bucket/payload.zip")[:3:2] == (200, blob)
    # A rule still answers the PUT, and the body is stored anyway.
    fake.on("PUT", "/bucket/denied", Response(403))
    assert call(fake, "PUT", "/bucket/denied", body=b"kept")[0] == 403
    assert fake.stored("/bucket/denied") == b"kept"


def test_azure_blocks_are_assembled_in_the_order_of_the_block_list(fake):
    path = "/container/payload.zip"
    for block_id, data in (("QQ==", b"first-"), ("Qg==", b"second-"), ("Qw==", b"never listed")):
        query = urllib.parse.urlencode({"sv": "1", "sig": "s", "comp": "block", "blockid": block_id})
        assert call(fake, "PUT", f"{path}?{query}", body=data)[0] == 201
    assert fake.stored(path) is None  # blocks alone are no blob yet
    listing = b"<?xml version=\"1.0\"?><BlockList><Latest>Qg==</Latest><Latest>QQ==</Latest></BlockList>"
    assert call(fake, "PUT", f"{path}?sv=1&comp=blocklist", body=listing)[0] == 201
    assert fake.stored(path) == b"second-first-"
    assert call(fake, "GET", path)[2] == b"second-first-"
    # A list that names a block that never arrived is refused.
    missing = b"<BlockList><Latest>Wg==</Latest></BlockList>"
    assert call(fake, "PUT", f"{path}?comp=blocklist", body=missing)[0] == 400
    assert fake.stored(path) == b"second-first-"
    # A whole blob in one request.
    assert call(fake, "PUT", "/container/small", body=b"x", headers={"x-ms-blob-type": "BlockBlob"})[0] == 201
    assert fake.stored("/container/small") == b"x"


def test_chunked_request_body_is_recorded_whole(fake):
    conn = connect(fake)
    try:
        conn.request("PUT", "/upload", body=iter([b"abc", b"defg"]), encode_chunked=True,
                     headers={"Transfer-Encoding": "chunked"})
        assert conn.getresponse().status == 200
    finally:
        conn.close()
    assert fake.stored("/upload") == b"abcdefg"


def test_upload_that_expects_100_continue(fake):
    # Large uploads ask for a go-ahead before they send the body.
    address = urllib.parse.urlsplit(fake.url)
    with socket.create_connection((address.hostname, address.port), timeout=5) as sock:
        sock.sendall(b"PUT /big HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n"
                     b"Expect: 100-continue\r\nConnection: close\r\n\r\n")
        assert sock.recv(4096).startswith(b"HTTP/1.1 100")
        sock.sendall(b"data")
        answer = b""
        while chunk := sock.recv(4096):
            answer += chunk
    assert answer.startswith(b"HTTP/1.1 200")
    assert fake.stored("/big") == b"data"


def test_requests_are_recorded_in_order_with_details(fake):
    call(fake, "POST", "/api/a?x=1&x=2&empty=", body=b'{"k": "v"}',
         headers={"Content-Type": "application/json", "Authorization": "Basic dTpr"})
    call(fake, "GET", "/api/b")
    call(fake, "GET", "/other")
    first, second, third = fake.requests()
    assert (first.method, first.path, first.query) == ("POST", "/api/a", {"x": ["1", "2"], "empty": [""]})
    assert first.header("authorization") == "Basic dTpr"
    assert first.json() == {"k": "v"}
    assert first.time <= second.time <= third.time
    assert [r.path for r in fake.requests("GET")] == ["/api/b", "/other"]
    assert [r.path for r in fake.requests(path="/api/*")] == ["/api/a", "/api/b"]
    assert fake.wait_for("GET", "/other", timeout=0.1) == [third]
    with pytest.raises(TimeoutError):
        fake.wait_for("GET", "/other", count=2, timeout=0.1)


def test_hosts_file_points_every_environment_here(fake, tmp_path):
    path = fake.hosts_file(tmp_path / "hosts.json", extra={"prod": {"RECEPTION_HOST": fake.url + "/r"}})
    assert json.loads((tmp_path / "hosts.json").read_text()) == {
        "prod": {"*": fake.url, "RECEPTION_HOST": fake.url + "/r"},
        "stage": {"*": fake.url},
        "preprod": {"*": fake.url},
        "dev": {"*": fake.url},
    }
    assert path == str(tmp_path / "hosts.json")


def test_served_file_has_its_sha256_file(fake):
    content = b"#!/bin/sh\necho hi\n"
    fake.serve_file("/downloads/linux/QZ", content)
    fake.serve_file("/downloads/bad", b"data", sha256="0" * 64 + "  bad\n")
    fake.serve_file("/downloads/unsigned", b"data", sha256=False)
    assert call(fake, "GET", "/downloads/linux/QZ")[:3:2] == (200, content)
    status, _, digest = call(fake, "GET", "/downloads/linux/QZ.sha256")
    assert status == 200
    assert digest.decode() == hashlib.sha256(content).hexdigest() + "  QZ\n"
    assert call(fake, "GET", "/downloads/bad.sha256")[2] == b"0" * 64 + b"  bad\n"
    assert call(fake, "GET", "/downloads/unsigned.sha256")[0] == 404


def test_fake_executable_runs_and_records_its_arguments(tmp_path):
    args_file = tmp_path / "args"
    script = write_executable(tmp_path / "tool", fake_executable(
        stdout="out text\n", stderr="it's bad", exit_code=3, args_file=args_file))
    for args in (["--user", "a b"], []):
        done = subprocess.run([script, *args], capture_output=True, text=True)
        assert (done.returncode, done.stdout, done.stderr) == (3, "out text\n", "it's bad")
    assert read_invocations(args_file) == [["--user", "a b"], []]


def test_fake_tunnel_instances_report_stop_and_fail_as_told(fake, tmp_path):
    events = tmp_path / "events"
    fake.serve_tunnel_binary("/tunnel/QZ", args_file=tmp_path / "args", events_file=events,
                             instances={2: "fail-before"}, exit_code=4, version_output="QZ 9.9.9")
    status, _, body = call(fake, "GET", "/tunnel/QZ")
    assert status == 200
    assert call(fake, "GET", "/tunnel/QZ.sha256")[2].decode() == hashlib.sha256(body).hexdigest() + "  QZ\n"
    binary = write_executable(tmp_path / "QZ", body)
    assert subprocess.run([binary, "--version"], capture_output=True, text=True).stdout == "QZ 9.9.9\n"

    reports = []

    class Callback(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            reports.append(self.path)
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Callback)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = [reserved_port(), reserved_port()]
    try:
        common = ["--quoCallbackURL", f"http://127.0.0.1:{server.server_port}/started", "--tunnelName", "n"]
        first = subprocess.Popen([binary, *common, "--infoAPIPort", str(ports[0]), "--logFile", str(tmp_path / "n-1.log")])
        # The second instance starts only once the first has reported, so the
        # instance numbers follow the order of the calls on a loaded machine.
        assert wait_until(lambda: reports == ["/started"])
        second = subprocess.run([binary, *common, "--infoAPIPort", str(ports[1]), "--logFile", str(tmp_path / "n-2.log")],
                                timeout=30)
        assert second.returncode == 4
        assert reports == ["/started"]
        conn = http.client.HTTPConnection("127.0.0.1", ports[0], timeout=5)
        conn.request("DELETE", "/api/v1.0/stop")
        assert json.loads(conn.getresponse().read()) == {"status": "success"}
        conn.close()
        assert first.wait(timeout=10) == 0
    finally:
        server.shutdown()
        server.server_close()
    happened = read_tunnel_events(events)
    assert (2, "exit 4") in happened and (1, "ready") in happened
    assert happened[-2:] == [(1, "stop"), (1, "exit 0")]
    # The two instances ran side by side: their records come in either order.
    assert sorted(args[-4:-2] for args in read_invocations(tmp_path / "args")[1:]) == sorted(
        [["--infoAPIPort", str(ports[0])], ["--infoAPIPort", str(ports[1])]])


def test_tunnel_server_answers_once_told(fake):
    assert call(fake, "GET", "/v1.0/org/tunnels")[0] == 404
    fake.set_tunnel_server(client_version="2.0.1", running=["a", "b"])
    auth = {"Authorization": "Basic " + base64.b64encode(b"u:k").decode()}
    status, _, body = call(fake, "GET", "/tunnel/v1.0/org/tunnels", headers=auth)
    assert (status, json.loads(body)) == (200, [{"tunnel_name": "a", "status": "running"},
                                               {"tunnel_name": "b", "status": "running"}])
    assert call(fake, "GET", "/v1.0/org/tunnels")[0] == 401
    assert json.loads(call(fake, "GET", "/v1.0/tunnel/config")[2]) == {"config": {"client_version": "2.0.1"}}
    fake.on("GET", "/v1.0/org/tunnels", Response(body="null"))
    assert call(fake, "GET", "/v1.0/org/tunnels", headers=auth)[2] == b"null"


# --- out of process ---------------------------------------------------------

def test_control_api_scripts_and_reports(fake):
    rule = {"method": "GET", "path": "/api/*", "responses": [
        {"status": 202, "body": {"a": 1}}, {"status": 200, "body_b64": "AAE=", "hold": "g"}]}
    assert call(fake, "POST", "/__fake/rules", body=json.dumps(rule))[0] == 200
    assert call(fake, "POST", "/__fake/release", body=b'{"name": "g"}')[0] == 200
    assert call(fake, "POST", "/__fake/files", body=b'{"path": "/f", "content": "x"}')[0] == 200
    assert call(fake, "GET", "/api/x")[:3:2] == (202, b'{"a": 1}')
    assert call(fake, "GET", "/api/x")[2] == b"\x00\x01"
    assert call(fake, "GET", "/f.sha256")[2].decode() == hashlib.sha256(b"x").hexdigest() + "  f\n"
    status, _, body = call(fake, "GET", "/__fake/requests?method=GET&path=/api/*")
    recorded = json.loads(body)
    assert status == 200 and [r["path"] for r in recorded] == ["/api/x", "/api/x"]
    assert len(fake.requests()) == 3  # control calls are not recorded
    bad = call(fake, "POST", "/__fake/rules", body=b'{"path": "/x", "colour": "red"}')
    assert bad[0] == 400 and b"colour" in bad[2]


def test_program_serves_a_script_until_terminated(tmp_path):
    script = tmp_path / "script.json"
    script.write_text(json.dumps({"rules": [{"method": "GET", "path": "/hello", "response": {"body": "hi"}}]}))
    hosts = tmp_path / "hosts.json"
    server = subprocess.Popen(
        [sys.executable, str(REPO_ROOT / "tests" / "fakeservice" / "server.py"),
         "--script", str(script), "--hosts-file", str(hosts)],
        stdout=subprocess.PIPE, text=True)
    try:
        url = server.stdout.readline().strip()
        assert re.fullmatch(r"http://127\.0\.0\.1:\d+", url)
        assert json.loads(hosts.read_text())["prod"] == {"*": url}
        address = urllib.parse.urlsplit(url)
        with socket.create_connection((address.hostname, address.port), timeout=5) as sock:
            sock.sendall(b"GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            answer = b""
            while chunk := sock.recv(4096):
                answer += chunk
        assert answer.startswith(b"HTTP/1.1 200") and answer.endswith(b"\r\n\r\nhi")
        server.send_signal(signal.SIGTERM)
        assert server.wait(5) == 0
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
        server.stdout.close()


# --- the demo -----------------------------------------------------------------

@pytest.mark.parametrize("exit_code", [0, 3])
def test_demo_runs_the_readmes_command_and_exits_with_its_status(tmp_path, exit_code):
    binary = write_executable(tmp_path / "quorvex", fake_executable(
        stdout="a whole run\n", exit_code=exit_code, args_file=tmp_path / "args"))
    env = dict(os.environ, QVX_BINARY=binary)
    done = subprocess.run([sys.executable, str(REPO_ROOT / "scripts" / "demo.py")],
                          env=env, capture_output=True, text=True, timeout=30)
    assert done.returncode == exit_code, done.stdout + done.stderr
    assert "a whole run" in done.stdout
    assert read_invocations(tmp_path / "args") == [["--user", "demo", "--key", "demo-key"]]
    assert "demo-key" not in done.stdout


@pytest.mark.posix_only(reason="scripts/demo.py starts the binary itself, without the runner")
def test_demo_shows_a_whole_job_with_the_real_binary(tmp_path):
    binary = binary_path()
    if not binary.is_file():
        pytest.skip(f"no quorvex binary at {binary}")
    env = dict(os.environ, QVX_BINARY=str(binary), CI="true")
    done = subprocess.run([sys.executable, str(REPO_ROOT / "scripts" / "demo.py"), str(tmp_path / "result.json")],
                          env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    out = done.stdout
    for seen in ("Test Discovery Result: 2", "has INITIATED", "Job Link: ", " COMPLETED ", "Total Tasks:",
                 "the job summary that the run saved as .quorvex/result.json is kept as", "POST /dispatcher/api/dispatcher", "exited with status 0"):
        assert seen in out, out
    assert "demo-key" not in out


def multipart(parts, boundary="b0undary"):
    """A multipart/form-data body of (name, filename or None, bytes) parts."""
    chunks = []
    for name, filename, content in parts:
        disposition = f'form-data; name="{name}"' + (f'; filename="{filename}"' if filename else "")
        chunks.append(f"--{boundary}\r\nContent-Disposition: {disposition}\r\n\r\n".encode() + content + b"\r\n")
    return b"".join(chunks) + f"--{boundary}--\r\n".encode(), f"multipart/form-data; boundary={boundary}"


def test_app_storage_endpoints_store_uploads_and_record_their_form(fake):
    body, content_type = multipart([("appFile", "app.apk", b"\x00PK"), ("name", None, b"quorvex"),
                                    ("type", None, b"appium")])
    status, _, answer = call(fake, "POST", "/app/upload/realDevice", body, {"Content-Type": content_type})
    assert (status, json.loads(answer)) == (200, {"app_id": "app1"})
    status, _, answer = call(fake, "POST", "/up/app/xctestplan", body, {"Content-Type": content_type})
    assert (status, json.loads(answer)) == (200, {"app_id": "app2"})

    form = fake.requests("POST", "/app/upload/realDevice")[0].form()
    assert [(p.name, p.filename, p.content) for p in form] == [
        ("appFile", "app.apk", b"\x00PK"), ("name", None, b"quorvex"), ("type", None, b"appium")]
    status, _, listed = call(fake, "GET", "/__fake/requests?path=/app/upload/realDevice")
    assert json.loads(listed)[0]["form"][1] == {"name": "name", "filename": None, "body": "quorvex",
                                                "body_b64": "cXVvcnZleA=="}

    # A form without the file is refused; a rule answers instead of the store.
    body, content_type = multipart([("name", None, b"x")])
    status, _, answer = call(fake, "POST", "/app/upload/realDevice", body, {"Content-Type": content_type})
    assert (status, json.loads(answer)) == (400, {"message": "appFile is required"})
    fake.on("POST", "/app/upload/realDevice", Response(422, body={"message": "bad app"}))
    status, _, answer = call(fake, "POST", "/app/upload/realDevice", body, {"Content-Type": content_type})
    assert (status, json.loads(answer)) == (422, {"message": "bad app"})
    assert fake.requests("POST", "/__fake/*") == []
    assert call(fake, "POST", "/other", b"{}")[0] == 404
    assert fake.requests("POST", "/other")[0].form() is None


def test_a_started_run_that_ended_unread_is_reported_with_its_output(tmp_path):
    # A test that fails while waiting on the fake still hands wine-reruns the
    # runs it started: one that ended is read, one still running is left be.
    import harness
    ended = harness.started(subprocess.Popen(
        [sys.executable, "-c", "import sys; print('out'); print('err', file=sys.stderr); sys.exit(3)"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True), ["--ended"], tmp_path)
    running = harness.started(subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"],
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE), ["--running"], tmp_path)
    try:
        ended.wait(timeout=60)
        runs = harness.ended_unread_runs()
        assert [(r.args, r.returncode, r.stdout, r.stderr) for r in runs] == [(["--ended"], 3, "out\n", "err\n")]
    finally:
        running.kill()
        running.communicate()
        harness.STARTED.clear()
