"""`quorvex serve`: the local HTTP API on 127.0.0.1 with its readiness
callback, the Host and origin checks, the filter, analysis and discovery
routes, and how the server stops."""

from __future__ import annotations

import http.client
import json
import os
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

from fakeservice import Response, reserved_port
from harness import RUNS, MeasuredPopen, RunResult, wait_until

CI = {"CI": "true"}
CALLBACK = "/larkspan/ready"
VERIFY = "*/api/verifyURLs"
EXTRA_ORIGIN = "https://tool.example.com"


def script_service(fake) -> None:
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": []}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": "0.2.260"}))
    fake.on("POST", CALLBACK, Response(body={}))


class Server:
    """A running `quorvex serve` and a client of its API."""

    def __init__(self, quorvex, fake, port: int, env: dict | None = None, callback: bool = True) -> None:
        self.port = port
        self.fake = fake
        self.args = ["serve", "-u", "u", "-k", "k", "--cli-server-port", str(port)]
        if callback:
            self.args += ["--callback", fake.url + CALLBACK]
        self.cwd = quorvex.workdir
        # The fake is shared by every server of a test: this one is ready when
        # a callback beyond those already made arrives.
        self.callbacks_before = len(fake.requests("POST", CALLBACK))
        command = [*quorvex.runner, os.fspath(quorvex.binary), *self.args]
        self.process = MeasuredPopen(command, cwd=quorvex.workdir, env=quorvex.environment({**CI, **(env or {})}),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        # The output is read as it comes: an access log longer than a pipe
        # holds would otherwise stop the server at its next line.
        self.output: dict[str, list[bytes]] = {"out": [], "err": []}
        self.readers = [threading.Thread(target=self._read, args=(stream, self.output[name]), daemon=True)
                        for name, stream in (("out", self.process.stdout), ("err", self.process.stderr))]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def _read(stream, into: list[bytes]) -> None:
        for chunk in iter(lambda: stream.read1(65536), b""):
            into.append(chunk)

    def wait_ready(self) -> None:
        assert wait_until(lambda: len(self.fake.requests("POST", CALLBACK)) > self.callbacks_before
                          or self.process.poll() is not None), \
            "no readiness callback"
        assert self.process.poll() is None, self.finish()

    def request(self, method: str, path: str, body=None, headers: dict | None = None, timeout: float = 30):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        data = body if isinstance(body, (str, bytes)) or body is None else json.dumps(body)
        conn.request(method, path, body=data, headers=headers or {})
        resp = conn.getresponse()
        text = resp.read().decode()
        conn.close()
        return resp, text

    def json(self, method: str, path: str, body=None, headers: dict | None = None):
        resp, text = self.request(method, path, body, headers)
        return resp.status, json.loads(text)

    def interrupt(self) -> None:
        self.process.send_signal(signal.SIGINT)

    def stop_timed(self, sig: int) -> float:
        """Sends `sig` and gives the seconds until the process ended."""
        sent = time.monotonic()
        self.process.send_signal(sig)
        try:
            self.process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            pass
        return time.monotonic() - sent

    def finish(self, timeout: float = 30) -> tuple[int, str, str]:
        try:
            self.process.wait(timeout=timeout)
        finally:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            for reader in self.readers:
                reader.join(timeout)
        # A Windows program's text streams end lines with CR LF.
        out, err = (b"".join(self.output[name]).decode().replace("\r\n", "\n") for name in ("out", "err"))
        # Kept for the report of a failed test under wine, as the harness
        # keeps its own runs: it tells a program that never started.
        RUNS.append(RunResult(self.args, self.process.returncode, out, err, self.cwd))
        return self.process.returncode, out, err


@pytest.fixture
def serve(quorvex, fake):
    script_service(fake)
    started = []

    def start(env: dict | None = None, port: int | None = None, wait: bool = True, callback: bool = True) -> Server:
        server = Server(quorvex, fake, port or reserved_port(), env, callback)
        started.append(server)
        if wait:
            server.wait_ready()
        return server

    yield start
    for server in started:
        if server.process.poll() is None:
            server.interrupt()
            server.finish()


def listening_sockets(port: int) -> set[str]:
    """Local addresses of the TCP sockets listening on `port` (IPv4 and IPv6)."""
    found = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        if not Path(table).exists():
            continue
        for line in Path(table).read_text().splitlines()[1:]:
            fields = line.split()
            address, state = fields[1], fields[3]
            host, hex_port = address.rsplit(":", 1)
            if state == "0A" and int(hex_port, 16) == port:
                found.add(host)
    return found


def test_health_one_ok_callback_and_a_listener_on_loopback_only(serve, fake):
    server = serve()
    resp, text = server.request("GET", "/health")
    assert resp.status == 200 and text == "OK"
    assert resp.getheader("Content-Type").startswith("text/plain")
    callbacks = fake.requests("POST", CALLBACK)
    assert len(callbacks) == 1
    assert json.loads(callbacks[0].body) == {"status": "ok"}
    assert callbacks[0].header("Content-Type") == "application/json"
    assert listening_sockets(server.port) == {"0100007F"}  # 127.0.0.1, nothing else
    server.interrupt()
    code, out, _ = server.finish()
    assert code == 0
    assert '"/health"' in out and "GET" in out and "200" in out  # the access log


@pytest.mark.parametrize("origin, allowed", [
    ("http://localhost:3000", True),
    ("https://127.0.0.1", True),
    ("http://[::1]:8080", True),
    ("HTTP://LOCALHOST", True),
    ("vscode-webview://localhost:1234", True),
    (EXTRA_ORIGIN, True),
    ("http://10.0.0.5:8080", True),
    ("http://evil.example.com", False),
    ("http://localhost.evil.example.com", False),
    ("http://127.0.0.1.nip.io", False),
    ("http://evil.example.com/localhost", False),
    ("http://localhost@evil.example.com", False),
    ("http://localhost:3000/", False),
    ("https://tool.example.com.evil.example.com", False),
    ("null", False),
])
def test_origins(serve, origin, allowed):
    server = serve(env={"JQW_SERVEALLOWEDORIGINS": f" {EXTRA_ORIGIN} ,http://10.0.0.5:8080"})
    body = {"input": [{"name": "loginTest", "type": "test_function"}], "filter": "testName=login"}
    resp, text = server.request("POST", "/v1/filter", body, {"Origin": origin})
    preflight, _ = server.request("OPTIONS", "/v1/filter", None,
                                  {"Origin": origin, "Access-Control-Request-Method": "POST"})
    if allowed:
        assert resp.status == 200 and json.loads(text)["status"] == "success"
        assert resp.getheader("Access-Control-Allow-Origin") == origin
        assert preflight.status == 204
        assert preflight.getheader("Access-Control-Allow-Origin") == origin
        assert preflight.getheader("Access-Control-Allow-Methods") == "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS"
        assert preflight.getheader("Access-Control-Allow-Headers") == \
            "Origin,Content-Length,Content-Type,authorization,cache-control,pragma"
        assert preflight.getheader("Access-Control-Max-Age") == "43200"
    else:
        # Refused before any route runs: no filtered data, no CORS headers.
        assert resp.status == 403 and "data" not in json.loads(text)
        assert resp.getheader("Access-Control-Allow-Origin") is None
        assert preflight.status == 403


def test_calls_without_origin_are_served_and_no_wildcard_is_sent(serve):
    server = serve()
    resp, _ = server.request("GET", "/health")
    assert resp.status == 200 and resp.getheader("Access-Control-Allow-Origin") is None
    resp, _ = server.request("GET", "/no/such/route", None, {"Origin": "http://localhost"})
    assert resp.status == 404 and resp.getheader("Access-Control-Allow-Origin") == "http://localhost"


@pytest.mark.parametrize("host, status", [
    ("localhost", 200), ("LOCALHOST:{port}", 200), ("127.0.0.1:{port}", 200), ("[::1]:{port}", 200),
    ("evil.example.com", 403), ("evil.example.com:{port}", 403), ("127.0.0.1.nip.io:{port}", 403),
    ("localhost.evil.example.com", 403),
])
def test_a_host_that_is_not_a_loopback_name_is_refused(serve, host, status):
    server = serve()
    resp, _ = server.request("GET", "/health", None, {"Host": host.format(port=server.port)})
    assert resp.status == status


def tree():
    """A suite of three test functions beside a class node of two."""
    def fn(name, *annotations):
        return {"name": name, "type": "test_function",
                "annotations": [{"annotation_name": a, "annotation_args": None} for a in annotations]}
    return [
        {"name": "Payments", "type": "suite", "requestId": "s1",
         "children": [fn("loginWorks", "smoke"), fn("logoutWorks", "slow"), fn("checkout")]},
        {"name": "com.shop.CartTest", "type": "suiteClass", "children": [fn("addItem", "smoke"), fn("dropItem")]},
    ]


def kept(data) -> list:
    """[(node name, [child names] or the children value)] of a filter answer."""
    out = []
    for node in data:
        children = node["children"]
        out.append((node["name"], [c["name"] for c in children] if children else children))
    return out


@pytest.mark.parametrize("query, want", [
    ("testName=login", [("Payments", ["loginWorks"]), ("com.shop.CartTest", [])]),
    ("annotation=smoke", [("Payments", ["loginWorks"]), ("com.shop.CartTest", ["addItem"])]),
    ("annotation!=slow and testName=out", [("Payments", ["checkout"]), ("com.shop.CartTest", [])]),
    ("testName=addItem or testName=logout", [("Payments", ["logoutWorks"]), ("com.shop.CartTest", ["addItem"])]),
    # or-mode: a field that does not apply no longer lets a node through.
    ("annotation=zzz or suite=payments", [("Payments", []), ("com.shop.CartTest", [])]),
    ("suite=nope", [("com.shop.CartTest", ["addItem", "dropItem"])]),
    ("testName=x or testName=add and annotation=smoke", [("Payments", []), ("com.shop.CartTest", ["addItem"])]),
    # Side by side reads as "and".
    ("testName=Works testName=log", [("Payments", ["loginWorks", "logoutWorks"]), ("com.shop.CartTest", [])]),
])
def test_filter_trees(serve, query, want):
    server = serve()
    status, reply = server.json("POST", "/v1/filter", {"input": tree(), "filter": query})
    assert status == 200 and reply["status"] == "success", reply
    assert kept(reply["data"]) == want


def test_filter_answer_is_exact(serve):
    server = serve()
    leaf = {"name": "a", "type": "test_function", "annotations": None, "runson": [], "enabled": False}
    body = {"input": [{"name": "S", "type": "suite", "children": [leaf]}, {"name": "empty", "type": "folder",
                                                                          "children": []}],
            "filter": "testName=a"}
    resp, text = server.request("POST", "/v1/filter", body)
    assert resp.getheader("Content-Type") == "application/json; charset=utf-8"
    assert text == ('{"data":[{"children":[{"children":null,"name":"a","annotations":null,"type":"test_function",'
                    '"enabled":false,"runson":[]}],"name":"S","annotations":null,"type":"suite","runson":null},'
                    '{"children":[],"name":"empty","annotations":null,"type":"folder","runson":null}],'
                    '"status":"success"}')


@pytest.mark.parametrize("query, error", [
    ("", "\nparse error near Unknown (line 1 symbol 1 - line 1 symbol 1):\n\"\"\n"),
    ("testName=a and", "\nparse error near And (line 1 symbol 12 - line 1 symbol 15):\n\"and\"\n"),
    ("suite=com.example", "\nparse error near PegText (line 1 symbol 7 - line 1 symbol 10):\n\"com\"\n"),
])
def test_filter_that_does_not_parse(serve, query, error):
    server = serve()
    resp, text = server.request("POST", "/v1/filter", {"input": tree(), "filter": query})
    assert resp.status == 200
    assert json.loads(text) == {"data": "unable to parse filter query: : " + error, "status": "failed"}
    assert list(json.loads(text)) == ["data", "status"]


def deep_tree(depth: int) -> str:
    return '{"input":[' + '{"type":"folder","children":[' * depth + ']}' * depth + '],"filter":"testName=a"}'


@pytest.mark.parametrize("body", ["{not json", '{"input": "x"}', deep_tree(100_000), deep_tree(1_001),
                                  '{"filter": "a=b", "input": [], "meta":' + "[" * 100_000 + "]" * 100_000 + "}"])
def test_bodies_that_do_not_decode_get_400_and_serving_goes_on(serve, body):
    server = serve()
    status, reply = server.json("POST", "/v1/filter", body)
    assert status == 400 and reply["status"] == "failed" and reply["error"], reply
    assert list(reply) == ["error", "status"]
    resp, text = server.request("GET", "/health")
    assert resp.status == 200 and text == "OK"


def test_a_tree_of_the_deepest_allowed_depth_is_filtered(serve):
    server = serve()
    resp, text = server.request("POST", "/v1/filter", deep_tree(1_000))
    assert resp.status == 200 and text.endswith('"status":"success"}')
    assert text.count('"type":"folder"') == 1_000


@pytest.mark.parametrize("route", ["/v1/analyze", "/v1/discover"])
@pytest.mark.parametrize("name", [
    "../outside.json", "/etc/passwd",
    pytest.param("link/pom.xml", marks=pytest.mark.posix_only(reason="symbolic links")),
    pytest.param("link", marks=pytest.mark.posix_only(reason="symbolic links"))])
def test_paths_outside_the_target_directory_are_refused(serve, quorvex, tmp_path, fake, route, name):
    outside = tmp_path / "elsewhere"
    outside.mkdir()
    (outside / "pom.xml").write_text("<project/>")
    (quorvex.workdir / "link").symlink_to(outside)
    server = serve()
    key = "project_file" if name != "link" else None
    body = {"project_file": name} if key else {"framework": {"workingDirectory": name}, "version": "0.3"}
    if route == "/v1/analyze" and not key:
        body = {"project_file": name}
    status, reply = server.json("POST", route, body)
    assert status == 400 and reply["status"] == "failed"
    assert "outside the target directory" in reply["error"]
    assert fake.requests("GET", VERIFY) == []  # no analysis ran


def test_discover_with_version_0_2_is_refused_after_the_project_step(serve):
    server = serve()
    status, reply = server.json("POST", "/v1/discover", {"version": "0.2"})
    assert status == 500
    assert reply == {"error": "discovery only allowed for version 0.3", "status": "failed"}


PROJECT_LOOKUP = "/sentinel/v1.0/project/*"
PROJECT_CREATE = "/logistics/v1.0/project"
NO_ACCESS = "you do not have access to this Project, please connect with your Admin or Onboarding Team"


@pytest.mark.parametrize("project, lookup, created, error", [
    # A named project that does not exist yet is created with the default type.
    ({"name": "Web"}, ("/sentinel/v1.0/project/dummy-project-id", {"name": ["Web"], "type": ["default"]}),
     {"name": "Web", "type": "default", "basePath": "", "digestPath": "", "digestSASURL": ""}, None),
    # One that exists is only looked up.
    ({"name": "Api", "type": "custom"},
     ("/sentinel/v1.0/project/dummy-project-id", {"name": ["Api"], "type": ["custom"]}), None, None),
    # An ID is looked up as it is, without a query.
    ({"id": "p-7"}, ("/sentinel/v1.0/project/p-7", {}), None, None),
    # The service's refusal ends the request with its text.
    ({"name": "Locked"}, ("/sentinel/v1.0/project/dummy-project-id", {"name": ["Locked"], "type": ["default"]}),
     None, NO_ACCESS),
], ids=["created", "found-by-name", "found-by-id", "refused"])
def test_discover_looks_the_project_up_or_creates_it(serve, fake, project, lookup, created, error):
    fake.add_account("u", "k")
    fake.add_project("p-7", "Api", "custom")
    fake.on("GET", "/sentinel/v1.0/project/dummy-project-id", Response(403, body={"status": "failed"}),
            query={"name": "Locked"})
    server = serve()
    status, reply = server.json("POST", "/v1/discover", {"version": "0.2", "project": project})
    assert status == 500
    assert reply == {"error": error or "discovery only allowed for version 0.3", "status": "failed"}

    lookups = fake.requests("GET", PROJECT_LOOKUP)
    assert [(r.path, r.query) for r in lookups] == [lookup]
    assert lookups[0].header("Authorization") == "Basic dTpr"  # u:k
    creations = fake.requests("POST", PROJECT_CREATE)
    if created is None:
        assert creations == []
        assert [p["id"] for p in fake.projects()] == ["p-7"]
    else:
        assert [r.json() for r in creations] == [created]
        assert list(creations[0].json()) == list(created)  # the keys in this order, no others
        assert fake.projects()[-1] == {"id": "project-1", "name": "Web", "type": "default"}


def test_discover_of_a_framework_without_an_engine_builder(serve):
    server = serve()
    status, reply = server.json("POST", "/v1/discover", {"version": "0.3", "framework": {"name": "wdio/mocha"}})
    assert status == 500 and reply["status"] == "failed"
    assert "framework wdio/mocha currently not supported" in reply["error"]


def test_a_bad_proxy_is_refused(serve):
    server = serve()
    status, reply = server.json("POST", "/v1/analyze", {"localHTTPProxy": "file:///etc/passwd"})
    assert status == 400 and "not an http or https URL" in reply["error"]


def taken_port_error(port: int) -> str:
    """What serve says, once, of a port that another program holds."""
    return (f"Error: Failed to start server: listen tcp 127.0.0.1:{port}: bind: Address already in use; "
            "--cli-server-port gives the server another port\n")


def test_a_port_already_taken(serve, fake, quorvex):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        server = serve(port=taken.getsockname()[1], wait=False)
        code, out, err = server.finish()
    assert code == 1
    # The one line names the address and the flag that moves it (a flag --help does not list).
    assert (out, err) == ("", taken_port_error(server.port))
    callbacks = fake.requests("POST", CALLBACK)
    assert [json.loads(c.body) for c in callbacks] == [{"status": "not ok"}]
    # The log keeps the failure.
    log = (quorvex.workdir / "quorvex-cli.log").read_text()
    assert f"Failed to start server: listen tcp 127.0.0.1:{server.port}: bind: Address already in use" in log


def test_interrupt_cancels_a_running_request(serve, quorvex, fake, tmp_path):
    project = quorvex.use_project("analyze-node")
    fake.on("GET", VERIFY, Response(body={"status": "success", "data": {"analyzed": []}}, hold="verify"))
    server = serve(env={"PATH": node_tools(tmp_path)})
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
    conn.request("POST", "/v1/analyze", body="{}")
    fake.wait_held("verify", timeout=30)
    server.interrupt()
    # The analysis is not waited for: it is cancelled, and its caller told why.
    resp = conn.getresponse()
    assert (resp.status, resp.read()) == (503, b"the server is stopping\n")
    assert resp.getheader("Content-Type").startswith("text/plain")
    code, _, _ = server.finish()
    fake.release("verify")
    assert code == 0
    assert project.exists()


def test_serve_names_its_address_once_on_standard_error(serve):
    server = serve()
    assert server.request("GET", "/health")[1] == "OK"
    server.interrupt()
    code, out, err = server.finish()
    assert code == 0
    address = f"http://127.0.0.1:{server.port}"
    assert [line for line in err.splitlines() if address in line] == [f"Listening on {address}"], err
    assert address not in out, "standard output keeps the access log alone"


def test_interrupt_with_an_idle_keep_alive_connection_is_prompt(serve):
    server = serve()
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
    conn.request("GET", "/health")
    assert conn.getresponse().read() == b"OK"
    started = time.monotonic()
    server.interrupt()
    code, _, _ = server.finish()
    assert code == 0
    assert time.monotonic() - started < 4, "not the keep-alive connection's idle limit of 5 s"
    conn.close()


@pytest.mark.posix_only(reason="the terminate signal is POSIX's")
def test_terminate_stops_the_server_as_an_interrupt_does(serve):
    server = serve()
    assert server.request("GET", "/health")[1] == "OK"
    server.process.send_signal(signal.SIGTERM)
    code, out, _ = server.finish()
    assert code == 0
    assert '"/health"' in out  # the access log was written to its end


def peer_closed(peer: socket.socket) -> bool:
    try:
        return peer.recv(1, socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


@pytest.fixture
def open_files():
    """Raises this process's open-files limit for as many peers as the test
    asks, for the test's time; the test is skipped where the hard limit is
    too low."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)

    def allow(peers: int) -> None:
        want = 4096 if hard == resource.RLIM_INFINITY else min(hard, 4096)
        if want < peers + 100:
            pytest.skip(f"the open-files limit ({hard}) is too low for {peers} peers")
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, want), hard))

    yield allow
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


@pytest.mark.posix_only(reason="the event loops that give a waiting peer's place to a new one are POSIX's")
def test_peers_without_a_whole_request_never_hold_the_server(serve, open_files):
    open_files(1200)
    server = serve()
    slow, silent = [], []
    stop = threading.Event()
    trickler = None
    try:
        for i in range(1200):
            peer = socket.create_connection(("127.0.0.1", server.port), timeout=60)
            (slow if i % 2 else silent).append(peer)

        def trickle() -> None:
            # One byte of a head that never ends, every 2 s.
            sent = 0
            while True:
                for peer in slow:
                    try:
                        peer.send(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"[sent:sent + 1], socket.MSG_DONTWAIT)
                    except OSError:
                        pass
                sent += 1
                if stop.wait(2):
                    return

        trickler = threading.Thread(target=trickle)
        trickler.start()
        started = time.monotonic()
        resp, text = server.request("GET", "/health", timeout=60)
        took = time.monotonic() - started
        assert (resp.status, text) == (200, "OK")
        assert took < 2, f"/health took {took:.2f} s among 1,200 peers"
        # Each slow peer is cut: given up for a newer one, or at its limit.
        assert wait_until(lambda: all(peer_closed(p) for p in slow)), sum(not peer_closed(p) for p in slow)
    finally:
        stop.set()
        if trickler:
            trickler.join()
        for peer in slow + silent:
            peer.close()


def node_tools(root: Path) -> str:
    bin_dir = root / "fakebin"
    bin_dir.mkdir(exist_ok=True)
    for name, version in (("node", "v18.19.0"), ("npm", "10.2.4"), ("pnpm", "8.15.1"), ("yarn", "1.22.19")):
        path = bin_dir / name
        path.write_text(f"#!/bin/sh\necho '{version}'\n")
        path.chmod(0o755)
    return f"{bin_dir}:/usr/bin:/bin"


def test_a_second_server_cannot_share_the_port(serve, fake):
    first = serve()
    second = serve(port=first.port, wait=False)
    code, out, err = second.finish()
    assert (code, out, err) == (1, "", taken_port_error(first.port))
    resp, text = first.request("GET", "/health")
    assert resp.status == 200 and text == "OK"


def test_without_a_callback_nothing_is_posted(serve, fake):
    server = serve(wait=False, callback=False)
    assert wait_until(lambda: _answers(server))
    server.interrupt()
    code, _, _ = server.finish()
    assert code == 0
    assert [r for r in fake.requests() if r.method == "POST"] == []


def _answers(server) -> bool:
    try:
        return server.request("GET", "/health", timeout=1)[0].status == 200
    except OSError:
        return False


# --- many connections, pipelined requests, peers that hold back -------------

HEALTH = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


class RawPeer:
    """One connection written to and read from as raw bytes."""

    def __init__(self, port: int) -> None:
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.data = b""

    def send(self, payload: bytes) -> None:
        self.sock.sendall(payload)

    def answer(self) -> bytes:
        """The next answer (with a Content-Length body) as raw bytes."""
        while True:
            end = self.data.find(b"\r\n\r\n")
            if end >= 0:
                head = self.data[:end].decode()
                length = next((int(line.split(":", 1)[1]) for line in head.split("\r\n")
                               if line.lower().startswith("content-length:")), 0)
                if len(self.data) >= end + 4 + length:
                    answer, self.data = self.data[:end + 4 + length], self.data[end + 4 + length:]
                    return answer
            chunk = self.sock.recv(65536)
            assert chunk, f"the connection closed; unread: {self.data!r}"
            self.data += chunk

    def closed(self) -> bool:
        return self.data == b"" and self.sock.recv(65536) == b""

    def close(self) -> None:
        self.sock.close()


def test_many_kept_alive_connections_are_served_at_once(serve):
    # Every connection asks twice in one go and the last one opened is read
    # first: a server that held a thread per connection from a small pool
    # would reach it only once the first ones had idled out, long after the
    # peers' time-out. No connection waits for a request of the test's, so
    # no idle limit races a busy machine.
    server = serve()
    peers = [RawPeer(server.port) for _ in range(200)]
    try:
        for peer in peers:
            peer.send(HEALTH + HEALTH)
        for peer in reversed(peers):
            for _ in range(2):
                assert peer.answer().endswith(b"\r\n\r\nOK")
    finally:
        for peer in peers:
            peer.close()
    server.interrupt()
    code, out, _ = server.finish()
    assert code == 0
    assert out.count('"/health"') == 400  # one access-log line each


def test_pipelined_requests_are_answered_in_order_with_every_check(serve):
    server = serve()
    filter_body = json.dumps({"input": tree(), "filter": "suite=nope"}).encode()
    peer = RawPeer(server.port)
    peer.send(HEALTH
              + b"POST /v1/filter HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % len(filter_body)
              + filter_body
              + b"GET /health HTTP/1.1\r\nHost: evil.example.com\r\n\r\n"
              + b"GET /health HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost:3000\r\n\r\n"
              + b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # the rest of its head comes later
    assert peer.answer().endswith(b"\r\n\r\nOK")
    filtered = peer.answer()
    assert filtered.startswith(b"HTTP/1.1 200 ") and b'"status":"success"' in filtered
    assert peer.answer().startswith(b"HTTP/1.1 403 ")
    cors = peer.answer()
    assert cors.startswith(b"HTTP/1.1 200 ") and b"Access-Control-Allow-Origin: http://localhost:3000" in cors
    peer.send(b"\r\n" + b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" + HEALTH)
    assert peer.answer().endswith(b"\r\n\r\nOK")
    last = peer.answer()
    assert last.endswith(b"\r\n\r\nOK") and b"Connection: close" in last
    assert peer.closed(), "the connection stays open after the closing request"
    peer.close()


def test_peers_that_send_nothing_or_half_a_head_hold_no_one(serve):
    server = serve()
    silent = [RawPeer(server.port) for _ in range(50)]
    partial = RawPeer(server.port)
    partial.send(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    try:
        for _ in range(10):
            peer = RawPeer(server.port)
            peer.send(HEALTH)
            assert peer.answer().endswith(b"\r\n\r\nOK")
            peer.close()
    finally:
        for peer in silent + [partial]:
            peer.close()


def test_a_plain_health_check_gets_the_librarys_very_answer(serve):
    # A plain GET /health is answered with the answer taken once; the same
    # request with a header that sends it the library's way (an empty body
    # announced) gets the very same bytes, and each has its log line.
    server = serve()
    peer = RawPeer(server.port)
    peer.send(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: probe\r\n\r\n" % server.port
              + b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n")
    direct, routed = peer.answer(), peer.answer()
    peer.close()
    assert direct == routed
    assert direct.startswith(b"HTTP/1.1 200 OK\r\n") and direct.endswith(b"\r\n\r\nOK")
    server.interrupt()
    _, out, _ = server.finish()
    lines = [line for line in out.splitlines() if '"/health"' in line]
    assert len(lines) == 2 and all("| 200 |" in line and "127.0.0.1" in line for line in lines), lines


HALF_A_HEAD = b"GET /health HTTP/1.1\r\nX-Slow: "


@pytest.mark.posix_only(reason="the event loops that give a waiting peer's place to a new one are POSIX's")
def test_reconnecting_floods_of_pipelined_requests_among_peers_at_the_limit(serve, open_files):
    # Slow peers hold the server at its limit (512 connections) with heads
    # that never end, a byte at a time, and a new one takes the place of each
    # that is given up; 40 other peers keep reconnecting, each sending 2,000
    # pipelined requests and leaving once their answers begin, unread.
    # Connections are given up, closed and handed to workers in the midst of
    # rounds of events about them: the server stays up, and answers one
    # connection's requests in order. (The fault this guards against showed
    # under such load in about half of the runs, and at once under the
    # address sanitizer.)
    open_files(700)
    server = serve()

    def slow_peer() -> socket.socket:
        peer = socket.create_connection(("127.0.0.1", server.port), timeout=60)
        peer.sendall(HALF_A_HEAD)
        peer.setblocking(False)  # asked whether it was closed without waiting
        return peer

    slow = [slow_peer() for _ in range(520)]
    stop = threading.Event()

    def hold_the_limit() -> None:
        # Each peer sends one more byte of a header that never ends, so that
        # the rounds of events hold the oldest connections too.
        while not stop.is_set():
            for i, peer in enumerate(slow):
                try:
                    if not peer_closed(peer):
                        peer.send(b"x")
                        continue
                except OSError:
                    pass
                peer.close()
                try:
                    slow[i] = slow_peer()
                except OSError:
                    pass  # replaced in the next pass
            stop.wait(0.02)

    def flood() -> None:
        for _ in range(10):
            try:
                with socket.create_connection(("127.0.0.1", server.port), timeout=60) as peer:
                    peer.sendall(HEALTH * 2000)
                    peer.recv(1)  # its answers have begun: it leaves while they are written
            except OSError:
                pass  # given up, or closed as its answers were refused

    holder = threading.Thread(target=hold_the_limit)
    holder.start()
    floods = [threading.Thread(target=flood) for _ in range(40)]
    try:
        for t in floods:
            t.start()
        for t in floods:
            t.join()
    finally:
        stop.set()
        holder.join()
    assert server.process.poll() is None, server.finish()

    peer = RawPeer(server.port)
    missing = b"GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    peer.send((HEALTH + missing) * 50)
    for i in range(50):
        assert peer.answer().endswith(b"\r\n\r\nOK"), i
        assert peer.answer().startswith(b"HTTP/1.1 404 "), i
    peer.close()
    for s in slow:
        s.close()
    server.interrupt()
    code, _, err = server.finish()
    assert code == 0, err


# The stated bound: /health answers, and serve ends after a signal, within
# 2 s whatever the other peers do.
BOUND = 2.0


@pytest.mark.posix_only(reason="the event loops that give a waiting peer's place to a new one are POSIX's")
def test_peers_that_trickle_a_body_hold_no_one_and_serve_stops_at_once(serve, open_files):
    # 600 peers each announce a body of 1 MB and send it at 1 KiB a second.
    open_files(600)
    server = serve()
    head = (b"POST /v1/filter HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Content-Length: 1000000\r\n\r\n")
    peers = [socket.create_connection(("127.0.0.1", server.port), timeout=60) for _ in range(600)]
    stop = threading.Event()

    def trickle() -> None:
        while True:
            for peer in peers:
                try:
                    peer.send(b"[" * 1024, socket.MSG_DONTWAIT)
                except OSError:
                    pass  # given up for a newer connection
            if stop.wait(1):
                return

    for peer in peers:
        peer.sendall(head)
    trickler = threading.Thread(target=trickle)
    trickler.start()
    try:
        slowest = 0.0
        for _ in range(20):
            started = time.monotonic()
            resp, text = server.request("GET", "/health", timeout=60)
            slowest = max(slowest, time.monotonic() - started)
            assert (resp.status, text) == (200, "OK")
        assert slowest < BOUND, f"the slowest of 20 polls of /health took {slowest:.2f} s"
        took = server.stop_timed(signal.SIGTERM)
    finally:
        stop.set()
        trickler.join()
        for peer in peers:
            peer.close()
    code, _, err = server.finish()
    assert code == 0, err
    assert took < BOUND, f"serve took {took:.2f} s to end"
