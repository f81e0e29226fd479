"""A small forward proxy on a loopback port, for the tests of a client behind
a proxy: it forwards plain requests (absolute-form) and CONNECT tunnels,
records every request it takes, and answers as a test scripts it (407, 502,
a gateway's time-out after the request went on). Every host a request names
is reached at 127.0.0.1 on the port it names, so that a hosts file may give
the fake service a name the system does not know (only the proxy can reach
it). Standard library only."""

from __future__ import annotations

import dataclasses
import fnmatch
import http.client
import http.server
import select
import socket
import socketserver
import threading
import time
from typing import Mapping

# Headers of one connection, never passed on.
HOP_BY_HOP = {"connection", "keep-alive", "proxy-authorization", "proxy-connection", "te", "trailer",
              "transfer-encoding", "upgrade", "content-length"}


@dataclasses.dataclass
class ProxyAnswer:
    """What the proxy answers itself: `status` with `headers` and `body`. With
    `after_forward` the request goes on to the service first and the
    service's answer is dropped (a gateway that timed out waiting for it)."""
    status: int
    headers: Mapping[str, str] = dataclasses.field(default_factory=dict)
    body: bytes = b""
    after_forward: bool = False


@dataclasses.dataclass
class ProxiedRequest:
    method: str
    target: str  # as the client wrote it: an absolute URL, or host:port for CONNECT
    headers: dict[str, str]
    time: float

    def header(self, name: str) -> str | None:
        lower = name.lower()
        return next((v for k, v in self.headers.items() if k.lower() == lower), None)


@dataclasses.dataclass
class _Rule:
    method: str
    target: str  # a glob over the request's target
    answers: list[ProxyAnswer]


class ForwardProxy:
    """start() binds a free loopback port; stop() closes every connection and
    joins the server. `on(method, target_glob, *answers)` scripts what the
    proxy answers instead of forwarding (the last answer repeats; the newest
    rule wins). A proxy that refuses connections is a ports.RefusingPort:
    a port this proxy closed could meanwhile go to another test's server."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._rules: list[_Rule] = []
        self._requests: list[ProxiedRequest] = []
        self._sockets: set[socket.socket] = set()
        self._server: _Server | None = None
        self._thread: threading.Thread | None = None
        self.port = 0

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def start(self) -> "ForwardProxy":
        self._server = _Server(self)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        name="forward-proxy", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        if self._server is None:
            return
        server, self._server = self._server, None
        server.shutdown()
        assert self._thread is not None
        self._thread.join()
        server.server_close()
        with self._lock:
            for sock in list(self._sockets):
                _close(sock)

    def on(self, method: str, target: str, *answers: ProxyAnswer) -> None:
        with self._lock:
            self._rules.append(_Rule(method, target, list(answers)))

    def requests(self) -> list[ProxiedRequest]:
        with self._lock:
            return list(self._requests)

    # used by the handler

    def _take(self, method: str, target: str, headers: dict[str, str]) -> ProxyAnswer | None:
        with self._lock:
            self._requests.append(ProxiedRequest(method, target, headers, time.time()))
            for rule in reversed(self._rules):
                if rule.method in ("*", method) and fnmatch.fnmatchcase(target, rule.target):
                    return rule.answers.pop(0) if len(rule.answers) > 1 else rule.answers[0]
        return None

    def _track(self, sock: socket.socket, keep: bool) -> None:
        with self._lock:
            (self._sockets.add if keep else self._sockets.discard)(sock)


def _close(sock: socket.socket) -> None:
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, proxy: ForwardProxy) -> None:
        self.proxy = proxy
        super().__init__(("127.0.0.1", 0), _Handler)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server: _Server

    def log_message(self, *args) -> None:  # quiet
        pass

    def setup(self) -> None:
        super().setup()
        self.server.proxy._track(self.connection, True)

    def finish(self) -> None:
        self.server.proxy._track(self.connection, False)
        super().finish()

    def _answer(self, answer: ProxyAnswer) -> None:
        self.send_response(answer.status)
        for name, value in answer.headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(answer.body)))
        self.end_headers()
        self.wfile.write(answer.body)

    def _body(self) -> bytes:
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def do_CONNECT(self) -> None:
        answer = self.server.proxy._take("CONNECT", self.path, dict(self.headers))
        if answer is not None:
            self.close_connection = True
            self._answer(answer)
            return
        port = int(self.path.rsplit(":", 1)[1])
        try:
            upstream = socket.create_connection(("127.0.0.1", port), timeout=30)
        except OSError:
            self.close_connection = True
            self._answer(ProxyAnswer(502))
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        self.server.proxy._track(upstream, True)
        try:
            _pipe(self.connection, upstream)
        finally:
            self.server.proxy._track(upstream, False)
            _close(upstream)

    def _forward(self) -> None:
        body = self._body()
        answer = self.server.proxy._take(self.command, self.path, dict(self.headers))
        if answer is not None and not answer.after_forward:
            self._answer(answer)
            return
        target = http.client.urlsplit(self.path)
        upstream = http.client.HTTPConnection("127.0.0.1", target.port or 80, timeout=60)
        try:
            path = target.path or "/"
            if target.query:
                path += "?" + target.query
            headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
            upstream.request(self.command, path, body=body if body or self.command in ("POST", "PUT") else None,
                             headers=headers)
            reply = upstream.getresponse()
            data = reply.read()
        except OSError:
            self._answer(answer or ProxyAnswer(502))
            return
        finally:
            upstream.close()
        if answer is not None:
            self._answer(answer)
            return
        self.send_response(reply.status, reply.reason)
        for name, value in reply.getheaders():
            if name.lower() not in HOP_BY_HOP:
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = _forward


def _pipe(a: socket.socket, b: socket.socket) -> None:
    """Copies bytes both ways until either side closes."""
    sockets = [a, b]
    while True:
        try:
            readable, _, _ = select.select(sockets, [], [], 0.5)
        except (OSError, ValueError):
            return
        for sock in readable:
            try:
                data = sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            try:
                (b if sock is a else a).sendall(data)
            except OSError:
                return
