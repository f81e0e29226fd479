#!/usr/bin/env python3
"""A loopback fake of the remote service for end-to-end tests.

Standard library only, so that any python3 can run it. Use it in-process:

    fake = FakeService().start()
    fake.on("GET", "/api/thing", Response(body={"ok": True}))
    ... run the client with a hosts file that points at fake.url ...
    fake.requests("GET", "/api/thing")
    fake.stop()

or as a program that prints its URL and serves until it is killed:

    python3 tests/fakeservice/server.py [--script FILE] [--hosts-file PATH]

An out-of-process fake is scripted through its control API under /__fake/:
POST/DELETE /__fake/rules, GET/DELETE /__fake/requests, POST /__fake/release,
POST /__fake/files, POST/DELETE /__fake/service, POST /__fake/tunnel-binary,
POST/DELETE /__fake/tunnel-server, POST/DELETE /__fake/artifacts, GET /__fake/artifacts/overlap,
POST/DELETE /__fake/regions.
Requests to the control API are not recorded.

Answers are chosen as follows: the most recently added rule that matches the
method, the path and the query values it names answers; a rule answers with its
responses in order and repeats the last one, and one with `times` stops
matching after that many answers. A request that no rule answers gets back what
an earlier PUT stored on its path (GET and HEAD), or a 404 with the JSON body
{"message": "no rule for METHOD PATH"}. An in-process test may pass the JSON
body of the answers to a path through a function of its own (rewrite),
whoever answers them. Every PUT body is stored under its
path, whether a rule answers it or not, as a blob store would keep it: an
Azure Put Block (?comp=block&blockid=ID) keeps the block aside, and a Put Block
List (?comp=blocklist) stores the listed blocks, joined in the list's order, as
the blob (a list naming a block that never arrived is refused with 400). An
unanswered Azure request (a block, a block list, or a PUT with x-ms-blob-type)
gets 201, any other unanswered PUT 200.

The service's login, organisation-preference, job, abort, stage, stage-log and
project endpoints answer by themselves from a small model of accounts, preferences,
jobs, stages, logs and projects (service_model.py) when no rule answers them:
add_account, set_preferences, add_job, add_stages, add_stage_log, add_project,
or POST /__fake/service.

The app-storage endpoints (/app/upload/realDevice, /app/xctestplan) answer a
multipart upload with a new identifier unless a rule answers them.

The tunnel server's version and running-tunnel answers come from a small
model once it is given (tunnel.py): set_tunnel_server, or POST
/__fake/tunnel-server. serve_tunnel_binary serves a fake tunnel binary.
"""

from __future__ import annotations

import argparse
import base64
import copy
import dataclasses
import email.parser
import email.policy
import fcntl
import fnmatch
import hashlib
import http.server
import json
import os
import re
import shlex
import signal
import socket
import socketserver
import ssl
import stat
import struct
import sys
import termios
import threading
import time
import urllib.parse
from typing import Any, Callable, Iterable, Mapping

try:
    from .devices import DeviceServices
    from .reception import Reception
    from .service_model import ServiceModel
    from .tunnel import TunnelServer, tunnel_binary, tunnel_binary_from_spec
    from .artifacts import ArtifactService
    from .regions import RegionCatalogue
    from .vault import Vault
    from .job_inputs import JobInputs
except ImportError:  # run as a program, beside it
    from artifacts import ArtifactService
    from devices import DeviceServices
    from reception import Reception
    from regions import RegionCatalogue
    from service_model import ServiceModel
    from tunnel import TunnelServer, tunnel_binary, tunnel_binary_from_spec
    from vault import Vault
    from job_inputs import JobInputs

JSON_TYPE = "application/json"
EVENT_STREAM_TYPE = "text/event-stream"
CONTROL_PREFIX = "/__fake/"
# Environments the client knows; the hosts file points every one of them here.
ENVIRONMENTS = ("prod", "stage", "preprod", "dev")
# The app-storage endpoints (under APP_UPLOAD_HOST) that answer on their own
# when no rule does, and how the identifiers they hand out begin.
APP_UPLOAD_PATHS = ("/app/upload/realDevice", "/app/xctestplan")
APP_ID_PREFIX = "app"

_GLOB_CHARS = re.compile(r"[*?\[]")
_METHODS = ("GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS")


def _to_bytes(value: Any) -> bytes:
    """Body text as sent: bytes as they are, text as UTF-8, anything else as JSON."""
    if value is None:
        return b""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    if isinstance(value, str):
        return value.encode("utf-8")
    return json.dumps(value).encode("utf-8")


def sse_event(data: Any, event: str | None = None, id: str | None = None) -> str:
    """One server-sent event: optional id and event lines, one data line per
    line of data (JSON for anything that is not text), and the blank line that
    ends the event."""
    text = data if isinstance(data, str) else json.dumps(data)
    lines = []
    if id is not None:
        lines.append(f"id: {id}")
    if event is not None:
        lines.append(f"event: {event}")
    lines.extend(f"data: {line}" for line in text.split("\n"))
    return "\n".join(lines) + "\n\n"


class Response:
    """One scripted answer.

    status, headers, body (bytes, text, or a JSON value sent as JSON);
    delay: seconds to wait before answering;
    hold: a name; the answer waits until release(name) is called (or the
      service stops, which drops the connection);
    drop: close the connection without answering;
    chunks: a streamed body, sent chunk by chunk with chunk_delay seconds
      between chunks, with chunked transfer encoding (stream="chunked") or
      as a body that ends when the connection closes (stream="close");
    times: how many requests this step answers before the rule moves on;
    hold_open: a name; a streamed body stays open after its last chunk until
      release(name) (see events.py);
    drop_end: a streamed body is cut off after its last chunk, without its
      proper end (see events.py);
    endless: bytes or text sent again and again as the body until the client
      goes away or the service stops: raw when the headers give a
      Content-Length (which may announce any size), else chunked.
    own: the answer is the one the fake gives when no rule matches (the
      service model's, a stored upload, ...), after this response's delay or
      hold: a slow service.
    cut_after: the body goes out under its whole Content-Length, but only its
      first cut_after bytes are sent before the connection ends: closed, or
      with reset=True reset (once the client's side has taken those bytes),
      an answer cut short.
    """

    def __init__(
        self,
        status: int = 200,
        body: Any = None,
        headers: Mapping[str, str] | None = None,
        delay: float = 0.0,
        hold: str | None = None,
        drop: bool = False,
        chunks: Iterable[Any] | None = None,
        chunk_delay: float = 0.0,
        stream: str = "chunked",
        times: int = 1,
        hold_open: str | None = None,
        drop_end: bool = False,
        endless: Any = None,
        own: bool = False,
        cut_after: int | None = None,
        reset: bool = False,
    ) -> None:
        if stream not in ("chunked", "close"):
            raise ValueError(f"stream must be 'chunked' or 'close', not {stream!r}")
        if times < 1:
            raise ValueError("times must be at least 1")
        if sum(x is not None for x in (body, chunks, endless)) > 1:
            raise ValueError("a response has at most one of body, chunks and endless")
        if endless is not None and not _to_bytes(endless):
            raise ValueError("an endless body needs something to repeat")
        self.status = int(status)
        self.body = body
        self.headers = dict(headers or {})
        self.delay = float(delay)
        self.hold = hold
        self.drop = bool(drop)
        self.chunks = None if chunks is None else [_to_bytes(c) for c in chunks]
        self.chunk_delay = float(chunk_delay)
        self.stream = stream
        self.times = int(times)
        self.hold_open = hold_open
        self.drop_end = bool(drop_end)
        self.endless = None if endless is None else _to_bytes(endless)
        self.own = bool(own)
        if self.own and (body is not None or chunks is not None or self.drop or self.endless is not None):
            raise ValueError("an answer of the fake's own has no body, chunks, endless body or drop of its rule")
        self.cut_after = None if cut_after is None else int(cut_after)
        self.reset = bool(reset)
        if self.cut_after is not None and (body is None or self.cut_after < 0
                                           or self.cut_after >= len(_to_bytes(body))):
            raise ValueError("cut_after needs a body longer than the bytes it keeps")
        if self.reset and self.cut_after is None:
            raise ValueError("reset ends an answer cut short: it needs cut_after")

    @classmethod
    def events(cls, events: Iterable[Any], delay: float = 0.0, **kwargs: Any) -> "Response":
        """A text/event-stream answer: each item is a formatted event (text,
        see sse_event) or a data value that is formatted as one."""
        chunks = [e if isinstance(e, str) else sse_event(e) for e in events]
        headers = {"Content-Type": EVENT_STREAM_TYPE, "Cache-Control": "no-cache"}
        headers.update(kwargs.pop("headers", None) or {})
        return cls(chunks=chunks, chunk_delay=delay, headers=headers, **kwargs)

    @classmethod
    def from_dict(cls, spec: Mapping[str, Any]) -> "Response":
        """A response from its JSON form (control API and script files): the
        constructor's keywords, plus body_b64 for binary bodies and events for
        an event stream."""
        spec = dict(spec)
        if "body_b64" in spec:
            spec["body"] = base64.b64decode(spec.pop("body_b64"))
        if "events" in spec:
            events = spec.pop("events")
            return cls.events(events, delay=spec.pop("chunk_delay", 0.0), **spec)
        return cls(**spec)

    def encoded(self) -> tuple[bytes, dict[str, str]]:
        """The body as bytes and the headers to send with it."""
        headers = dict(self.headers)
        if self.body is not None and not isinstance(self.body, (bytes, bytearray, str)):
            if not any(k.lower() == "content-type" for k in headers):
                headers["Content-Type"] = JSON_TYPE
        return _to_bytes(self.body), headers


def _unacknowledged(connection: socket.socket) -> int:
    """Bytes sent on the connection that its peer has not acknowledged yet."""
    return struct.unpack("i", fcntl.ioctl(connection.fileno(), termios.TIOCOUTQ, struct.pack("i", 0)))[0]


class _PathMatcher:
    """Exact path, glob (fnmatch; `*` also crosses `/`), or regular expression
    matched against the whole path."""

    def __init__(self, pattern: Any, match: str | None) -> None:
        if isinstance(pattern, re.Pattern):
            match = "regex"
        elif match is None:
            match = "glob" if _GLOB_CHARS.search(pattern) else "exact"
        if match not in ("exact", "glob", "regex"):
            raise ValueError(f"match must be exact, glob or regex, not {match!r}")
        self.kind = match
        self.pattern = pattern
        self._regex = re.compile(pattern) if match == "regex" and isinstance(pattern, str) else pattern

    def __call__(self, path: str) -> bool:
        if self.kind == "exact":
            return path == self.pattern
        if self.kind == "glob":
            return fnmatch.fnmatchcase(path, self.pattern)
        return self._regex.fullmatch(path) is not None


def _query_lists(query: Mapping[str, Any] | None) -> dict[str, list[str]]:
    out: dict[str, list[str]] = {}
    for name, value in (query or {}).items():
        out[name] = [str(v) for v in value] if isinstance(value, (list, tuple)) else [str(value)]
    return out


class Rule:
    """Answers requests of one method (or "*") and path pattern, and, when it
    names query values, only requests that carry exactly those values."""

    def __init__(
        self,
        method: str,
        path: Any,
        responses: Iterable[Response],
        query: Mapping[str, Any] | None = None,
        times: int | None = None,
        match: str | None = None,
        for_seconds: float | None = None,
    ) -> None:
        if for_seconds is not None and for_seconds <= 0:
            raise ValueError("for_seconds must be above 0")
        self.method = method.upper()
        self.path = path
        self._matches_path = _PathMatcher(path, match)
        self.query = _query_lists(query)
        self.times = times
        # A rule for a time window: it matches from its first answer on for
        # this many seconds, then never again (a service failing for a while).
        self.for_seconds = None if for_seconds is None else float(for_seconds)
        self._first_answer: float | None = None
        self.responses = list(responses) or [Response()]
        self.used = 0
        self._step = 0
        self._used_in_step = 0

    def matches(self, method: str, path: str, query: Mapping[str, list[str]]) -> bool:
        if self.times is not None and self.used >= self.times:
            return False
        if (self.for_seconds is not None and self._first_answer is not None
                and time.monotonic() - self._first_answer >= self.for_seconds):
            return False
        if self.method not in ("*", method):
            return False
        if not self._matches_path(path):
            return False
        return all(query.get(name) == values for name, values in self.query.items())

    def take(self) -> Response:
        """The next answer of the sequence; the caller holds the service lock."""
        response = self.responses[self._step]
        if self._first_answer is None:
            self._first_answer = time.monotonic()
        self.used += 1
        self._used_in_step += 1
        if self._used_in_step >= response.times and self._step + 1 < len(self.responses):
            self._step += 1
            self._used_in_step = 0
        return response

    _KEYS = {"method", "path", "match", "query", "times", "for_seconds", "response", "responses"}

    @classmethod
    def from_dict(cls, spec: Mapping[str, Any]) -> "Rule":
        unknown = set(spec) - cls._KEYS
        if unknown:
            raise ValueError(f"unknown rule keys: {sorted(unknown)}")
        responses = [spec["response"]] if "response" in spec else spec.get("responses", [])
        return cls(
            method=spec.get("method", "*"),
            path=spec["path"],
            responses=[Response.from_dict(r) for r in responses],
            query=spec.get("query"),
            times=spec.get("times"),
            match=spec.get("match"),
            for_seconds=spec.get("for_seconds"),
        )


@dataclasses.dataclass(frozen=True)
class FormPart:
    """One part of a multipart form: its field name, the file name of a file
    part (None for a text field) and its content."""
    name: str | None
    filename: str | None
    content: bytes

    def text(self) -> str:
        return self.content.decode("utf-8", errors="replace")

    def to_dict(self) -> dict[str, Any]:
        return {
            "name": self.name,
            "filename": self.filename,
            "body": self.text(),
            "body_b64": base64.b64encode(self.content).decode("ascii"),
        }


def parse_form(content_type: str, body: bytes) -> list[FormPart] | None:
    """The parts of a multipart/form-data body, in order, or None when the
    content type is another or the body does not parse."""
    if not content_type.lower().startswith("multipart/form-data"):
        return None
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    if not message.is_multipart():
        return None
    parts = []
    for part in message.iter_parts():
        parts.append(FormPart(
            name=part.get_param("name", header="content-disposition"),
            filename=part.get_filename(),
            content=part.get_payload(decode=True) or b"",
        ))
    return parts


@dataclasses.dataclass(frozen=True)
class RecordedRequest:
    method: str
    path: str
    query: dict[str, list[str]]
    headers: dict[str, str]
    body: bytes
    time: float

    def header(self, name: str, default: str | None = None) -> str | None:
        """A header's value, whatever the case of its name."""
        lower = name.lower()
        for key, value in self.headers.items():
            if key.lower() == lower:
                return value
        return default

    def text(self) -> str:
        return self.body.decode("utf-8", errors="replace")

    def json(self) -> Any:
        return json.loads(self.body)

    def form(self) -> list[FormPart] | None:
        """The parts of a multipart/form-data body, in order; None for any
        other body."""
        return parse_form(self.header("Content-Type", ""), self.body)

    def to_dict(self) -> dict[str, Any]:
        try:
            text: str | None = self.body.decode("utf-8")
        except UnicodeDecodeError:
            text = None
        record = {
            "method": self.method,
            "path": self.path,
            "query": self.query,
            "headers": self.headers,
            "body": text,
            "body_b64": base64.b64encode(self.body).decode("ascii"),
            "time": self.time,
        }
        form = self.form()
        if form is not None:
            record["form"] = [part.to_dict() for part in form]
        return record


def sha256_line(content: bytes, name: str) -> str:
    """The digest file's text, as sha256sum prints it."""
    return f"{hashlib.sha256(content).hexdigest()}  {name}\n"


def write_hosts_file(path: str | os.PathLike, url: str,
                     extra: Mapping[str, Mapping[str, str]] | None = None) -> str:
    """Write the client's hosts file: every environment's tables point at url;
    extra adds or replaces per-table entries ({"prod": {"RECEPTION_HOST": ...}})."""
    document: dict[str, dict[str, str]] = {env: {"*": url} for env in ENVIRONMENTS}
    for env, tables in (extra or {}).items():
        document.setdefault(env, {}).update(tables)
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(document, handle, indent=2)
        handle.write("\n")
    return os.fspath(path)


# --- fake executables served as downloads ---------------------------------

def shell_script(body: str) -> bytes:
    """A /bin/sh script with the given body."""
    return ("#!/bin/sh\n" + body.rstrip("\n") + "\n").encode("utf-8")


def fake_executable(stdout: str = "", stderr: str = "", exit_code: int = 0,
                    args_file: str | os.PathLike | None = None) -> bytes:
    """A script that appends its arguments to args_file (one invocation per
    line, see read_invocations), prints stdout and stderr and exits with
    exit_code."""
    lines = []
    if args_file is not None:
        target = shlex.quote(os.fspath(args_file))
        lines.append(f"{{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; }} >> {target}")
    if stdout:
        lines.append(f"printf '%s' {shlex.quote(stdout)}")
    if stderr:
        lines.append(f"printf '%s' {shlex.quote(stderr)} >&2")
    lines.append(f"exit {int(exit_code)}")
    return shell_script("\n".join(lines))


def read_invocations(args_file: str | os.PathLike) -> list[list[str]]:
    """The argument lists that a fake_executable recorded, one per run."""
    try:
        with open(args_file, encoding="utf-8") as handle:
            lines = handle.read().splitlines()
    except FileNotFoundError:
        return []
    return [line.split("\x1f")[:-1] for line in lines]


def write_executable(path: str | os.PathLike, content: bytes) -> str:
    """Write content to path with mode 0755."""
    with open(path, "wb") as handle:
        handle.write(content)
    os.chmod(path, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
    return os.fspath(path)


# --- the server ------------------------------------------------------------

class _Server(http.server.ThreadingHTTPServer):
    # Handler threads are joined on close; stop() unblocks them first.
    daemon_threads = False
    block_on_close = True

    def __init__(self, fake: "FakeService") -> None:
        self.fake = fake
        self.open_sockets: set[socket.socket] = set()
        self.sockets_lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), _Handler)

    def server_bind(self) -> None:
        # HTTPServer.server_bind looks the host name up, which can be slow.
        socketserver.TCPServer.server_bind(self)
        host, port = self.server_address[:2]
        self.server_name = host
        self.server_port = port

    def get_request(self):  # type: ignore[override]
        sock, address = super().get_request()
        self.fake._connected()
        if self.fake.tls is not None:
            # The handshake happens on the handler's first read, in its thread.
            sock = self.fake.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def process_request(self, request, client_address) -> None:  # type: ignore[override]
        # Registered here, in the accepting thread, so stop() sees every socket
        # that a handler thread may block on.
        with self.sockets_lock:
            self.open_sockets.add(request)
        super().process_request(request, client_address)

    def shutdown_request(self, request) -> None:  # type: ignore[override]
        with self.sockets_lock:
            self.open_sockets.discard(request)
        super().shutdown_request(request)

    def unblock_connections(self) -> None:
        with self.sockets_lock:
            sockets = list(self.open_sockets)
        for sock in sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def handle_error(self, request, client_address) -> None:  # type: ignore[override]
        error = sys.exc_info()[1]
        if isinstance(error, OSError) or self.fake.stopping:
            return  # the client went away or the fake is stopping
        super().handle_error(request, client_address)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeService/1"
    server: _Server

    def log_message(self, format: str, *args: Any) -> None:
        pass

    def _dispatch(self) -> None:
        fake = self.server.fake
        if fake.stopping:
            self._drop()
            return
        body = self._read_body()
        if body is None:
            self._drop()
            return
        split = urllib.parse.urlsplit(self.path)
        path = split.path
        query = urllib.parse.parse_qs(split.query, keep_blank_values=True)
        if path.startswith(CONTROL_PREFIX):
            status, answer = fake._control(self.command, path, query, body)
            self._send(Response(status=status, body=answer))
            return
        with fake.artifacts.in_flight(path) as answering:
            response = fake._receive(RecordedRequest(
                method=self.command,
                path=path,
                query=query,
                headers=dict(self.headers.items()),
                body=body,
                time=time.time(),
            ))
            self._send(response, answering)
        if fake.stopping:
            self.close_connection = True

    do_GET = do_HEAD = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = _dispatch

    def _read_body(self) -> bytes | None:
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            parts = []
            while True:
                line = self.rfile.readline(65537)
                try:
                    size = int(line.split(b";", 1)[0].strip(), 16)
                except ValueError:
                    return None
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass  # trailers
                    return b"".join(parts)
                parts.append(self.rfile.read(size))
                self.rfile.readline(65537)
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            return None
        return self.rfile.read(length) if length > 0 else b""

    def _drop(self) -> None:
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _send(self, response: Response, answering: Callable[[], None] = lambda: None) -> None:
        """answering is called once the answer is due, before its first byte."""
        fake = self.server.fake
        if response.delay > 0 and fake._wait_stopping(response.delay):
            self._drop()
            return
        if response.hold is not None and not fake._wait_released(response.hold):
            self._drop()
            return
        answering()
        if response.drop:
            self._drop()
            return
        if response.chunks is not None:
            self._send_stream(response)
            return
        if response.endless is not None:
            self._send_endless(response)
            return
        body, headers = response.encoded()
        self.send_response(response.status)
        for name, value in headers.items():
            self.send_header(name, value)
        if not any(k.lower() == "content-length" for k in headers):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if response.cut_after is not None:
            self._send_cut_short(body[:response.cut_after], response.reset)
            return
        if self.command != "HEAD" and body:
            self.wfile.write(body)

    def _send_cut_short(self, part: bytes, reset: bool) -> None:
        """Sends `part` and ends the connection before the rest: a close, or a
        reset once the client's side has acknowledged every byte, so that the
        status and the part reach it before the reset does."""
        self.close_connection = True
        try:
            if self.command != "HEAD" and part:
                self.wfile.write(part)
            if reset:
                deadline = time.monotonic() + 30
                while _unacknowledged(self.connection) and time.monotonic() < deadline:
                    time.sleep(0.005)
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                # Closed here, not shut down first: the descriptor goes (with
                # a reset) once the handler's streams close, before any FIN.
                self.connection.close()
                return
        except OSError:
            pass  # the client went away first
        self._drop()

    def _send_endless(self, response: Response) -> None:
        fake = self.server.fake
        self.send_response(response.status)
        for name, value in response.headers.items():
            self.send_header(name, value)
        raw = any(k.lower() == "content-length" for k in response.headers)
        if not raw:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.close_connection = True
        if self.command == "HEAD":
            return
        piece = response.endless * max(1, 65536 // len(response.endless))
        frame = piece if raw else b"%X\r\n%s\r\n" % (len(piece), piece)
        try:
            while not fake._stop_event.is_set():
                self.wfile.write(frame)
        except OSError:
            pass  # the client went away, as it should
        self._drop()

    def _send_stream(self, response: Response) -> None:
        fake = self.server.fake
        chunked = response.stream == "chunked"
        self.send_response(response.status)
        for name, value in response.headers.items():
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.flush()
        for index, chunk in enumerate(response.chunks or []):
            if index and response.chunk_delay > 0 and fake._wait_stopping(response.chunk_delay):
                self._drop()
                return
            if not chunk:
                continue  # an empty chunk would end a chunked body early
            if chunked:
                self.wfile.write(b"%X\r\n%s\r\n" % (len(chunk), chunk))
            else:
                self.wfile.write(chunk)
            self.wfile.flush()
        if response.drop_end or (response.hold_open is not None
                                 and not fake._wait_released(response.hold_open)):
            self._drop()
            return
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()


class FakeService:
    """The fake service. start() binds a free loopback port and serves from a
    background thread; stop() releases held answers, closes every connection
    and joins every thread. With `tls` (a server SSLContext) it speaks HTTPS."""

    def __init__(self, tls: ssl.SSLContext | None = None) -> None:
        self.tls = tls
        self._connections = 0
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._stop_event = threading.Event()
        self._rules: list[Rule] = []
        self._requests: list[RecordedRequest] = []
        self._stored: dict[str, bytes] = {}
        self._blocks: dict[str, dict[str, bytes]] = {}
        self._model = ServiceModel()
        self._tunnel_server = TunnelServer()
        self.artifacts = ArtifactService()  # artifacts.py: add_task, add_artifact_job, ..., overlap
        self._reception = Reception()
        self._vault = Vault()
        self._job_inputs = JobInputs()
        self._devices = DeviceServices()  # devices.py
        self._regions = RegionCatalogue()  # regions.py
        self._released: set[str] = set()
        self._holding: dict[str, int] = {}
        self._server: _Server | None = None
        self._thread: threading.Thread | None = None
        self._app_uploads = 0
        self._rewrites: list[tuple[str, _PathMatcher, Callable[[Any], Any]]] = []

    # lifecycle

    def start(self) -> "FakeService":
        if self._server is not None or self._stop_event.is_set():
            raise RuntimeError("a FakeService starts once")
        self._server = _Server(self)
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05},
                                        name="fakeservice", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        if self._server is None or self._stop_event.is_set():
            return
        with self._lock:
            self._stop_event.set()
            self._changed.notify_all()
        self._server.shutdown()
        assert self._thread is not None
        self._thread.join()
        self._server.unblock_connections()
        self._server.server_close()

    def __enter__(self) -> "FakeService":
        return self.start()

    def __exit__(self, *exc: Any) -> None:
        self.stop()

    @property
    def stopping(self) -> bool:
        return self._stop_event.is_set()

    @property
    def url(self) -> str:
        if self._server is None:
            raise RuntimeError("the FakeService is not started")
        scheme = "https" if self.tls is not None else "http"
        return f"{scheme}://127.0.0.1:{self._server.server_port}"

    @property
    def port(self) -> int:
        if self._server is None:
            raise RuntimeError("the FakeService is not started")
        return self._server.server_port

    @property
    def connections(self) -> int:
        """Connections accepted so far, whether or not a request followed (a
        refused TLS handshake sends none)."""
        with self._lock:
            return self._connections

    def _connected(self) -> None:
        with self._lock:
            self._connections += 1

    # scripting

    def on(self, method: str, path: Any, *responses: Response | Mapping[str, Any],
           query: Mapping[str, Any] | None = None, times: int | None = None,
           match: str | None = None, for_seconds: float | None = None) -> Rule:
        """Answer method (or "*") on path with responses, in order, the last
        one repeating. Responses may be given as a list too, and as dicts in
        the control API's form. A later rule wins over an earlier one. With
        for_seconds the rule answers only for that long after its first
        answer."""
        if len(responses) == 1 and isinstance(responses[0], (list, tuple)):
            responses = tuple(responses[0])
        rule = Rule(method, path,
                    [r if isinstance(r, Response) else Response.from_dict(r) for r in responses],
                    query=query, times=times, match=match, for_seconds=for_seconds)
        return self.add_rule(rule)

    def redirect(self, method: str, path: Any, status: int, target: str, times: int | None = None) -> Rule:
        """Answer method on path with `status` and a Location naming `target`:
        a URL, or a path (with its query) on this fake. A target on this fake
        answers a GET as a captive portal's login page does, 200 with HTML,
        so that a client that followed a redirect into a GET would take it
        for success; a PUT there is stored as any other. What reached the
        target is in requests(path=...) of the fake that serves it."""
        if target.startswith("/"):
            self.on("GET", target.split("?", 1)[0],
                    Response(body="<html><body>Sign in to continue</body></html>",
                             headers={"Content-Type": "text/html"}))
            target = self.url + target
        return self.on(method, path, Response(status, headers={"Location": target}), times=times)

    def add_rule(self, rule: Rule) -> Rule:
        with self._lock:
            self._rules.append(rule)
        return rule

    def rewrite(self, method: str, path: Any, change: Callable[[Any], Any], match: str | None = None) -> None:
        """Pass the JSON body of every answer to method on path through
        change (which gets a copy and returns the body to send), whoever
        answers: a rule or the fake's own model. In-process fakes only."""
        with self._lock:
            self._rewrites.append((method.upper(), _PathMatcher(path, match), change))

    def clear_rules(self) -> None:
        with self._lock:
            self._rules.clear()

    def release(self, name: str) -> None:
        """Let every answer held under name go, now and later."""
        with self._lock:
            self._released.add(name)
            self._changed.notify_all()

    def wait_held(self, name: str, count: int = 1, timeout: float = 5.0) -> None:
        """Wait until count requests are held under name."""
        with self._changed:
            if not self._changed.wait_for(lambda: self._holding.get(name, 0) >= count, timeout):
                raise TimeoutError(f"no {count} request(s) held under {name!r} within {timeout}s")

    def serve_file(self, path: str, content: bytes | str, sha256: bool | str = True) -> None:
        """Serve content on GET path with 200 and, unless sha256 is False, its
        digest file on path + ".sha256" (sha256 may be the digest file's text,
        to publish a wrong one)."""
        data = _to_bytes(content)
        headers = {"Content-Type": "application/octet-stream"}
        self.on("GET", path, Response(body=data, headers=headers))
        if sha256 is not False:
            text = sha256 if isinstance(sha256, str) else sha256_line(data, path.rsplit("/", 1)[-1])
            self.on("GET", path + ".sha256", Response(body=text, headers={"Content-Type": "text/plain"}))

    def serve_tunnel_binary(self, path: str, **behaviour: Any) -> None:
        """Serve the fake tunnel binary (tunnel.tunnel_binary's keywords) on
        path, with its digest file."""
        self.serve_file(path, tunnel_binary(**behaviour))

    def set_regions(self, **spec: Any) -> None:
        """The region-queue catalogue (queues: platform -> region -> {os:
        queue, "storage": name}; None for a null data) and the operating-system
        list (os: platform -> names), see regions.py."""
        with self._lock:
            self._regions.load(spec)

    def set_tunnel_server(self, **spec: Any) -> None:
        """The tunnel server's answers: client_version (the binary version to
        run) and running (names of the account's running tunnels; None for no
        answer of its own)."""
        with self._lock:
            self._tunnel_server.load(spec)

    def hosts_file(self, path: str | os.PathLike,
                   extra: Mapping[str, Mapping[str, str]] | None = None) -> str:
        """Write the client's hosts file pointing every environment here."""
        return write_hosts_file(path, self.url, extra)

    def load_script(self, script: Mapping[str, Any]) -> list[Rule]:
        """Rules and files in the control API's JSON form:
        {"rules": [rule, ...], "files": [file, ...], "service": {...}}."""
        rules = [self.add_rule(Rule.from_dict(spec)) for spec in script.get("rules", [])]
        for spec in script.get("files", []):
            self._serve_file_spec(spec)
        with self._lock:
            self._model.load(script.get("service", {}))
        return rules

    def _serve_file_spec(self, spec: Mapping[str, Any]) -> None:
        content = base64.b64decode(spec["content_b64"]) if "content_b64" in spec else spec["content"]
        self.serve_file(spec["path"], content, spec.get("sha256", True))

    # the service's own endpoints (service_model.py)

    def add_account(self, user: str, key: str, **details: Any) -> None:
        """An account that can log in (org_id, role, user_id, name, email,
        org_name; org_id=None or role=None leave them out of the answer)."""
        with self._lock:
            self._model.add_account(user, key, **details)

    def set_preferences(self, org_id: int | str, preferences: Any) -> None:
        """The preferences an organisation's fetch returns."""
        with self._lock:
            self._model.set_preferences(org_id, preferences)

    def add_job(self, job: Mapping[str, Any], execution_time: str = "",
                then: Iterable[Mapping[str, Any]] = (), ends_after_stages: bool = False) -> None:
        """A job the job, abort and stage endpoints know, by its "id"; `then`
        holds its later states, one per job request after the first. With
        `ends_after_stages` its last state waits for its tasks' last stage
        lists to have been read."""
        with self._lock:
            self._model.add_job(job, execution_time, then, ends_after_stages)

    def add_stages(self, task_id: str, stages: Iterable[Mapping[str, Any]],
                   then: Iterable[Iterable[Mapping[str, Any]]] = ()) -> None:
        """The stage list of a task, and its later lists, one per stage
        request of the task after the first."""
        with self._lock:
            self._model.add_stages(task_id, stages, then)

    def add_stage_log(self, stage_id: str, content: str | bytes, not_ready: int = 0) -> None:
        """The log of a stage; the first `not_ready` requests get 204."""
        with self._lock:
            self._model.add_stage_log(stage_id, content, not_ready)

    def add_project(self, project_id: str, name: str, type: str = "default") -> None:
        """A project that the project lookups find by ID or by name and type."""
        with self._lock:
            self._model.add_project(project_id, name, type)

    def projects(self) -> list[dict[str, Any]]:
        """Every project the fake knows, those the client created included."""
        with self._lock:
            return self._model.project_list()

    def job(self, job_id: str) -> dict[str, Any] | None:
        """The job as the fake holds it now (an abort changes it)."""
        with self._lock:
            return self._model.job(job_id)

    # job creation, dispatch, the vault and the platform catalogue
    # (reception.py, vault.py)

    def set_reception(self, **spec: Any) -> None:
        """Turn the job and dispatch endpoints on: answer (members merged over
        every job answer), links ("minio" or "azure")."""
        with self._lock:
            self._reception.configure(spec)

    def set_vault(self, **spec: Any) -> None:
        """Turn the vault endpoints on: secrets (names), new_listing,
        aliases (platform to its aliases, for the platform catalogue)."""
        with self._lock:
            self._vault.configure(spec)

    def set_devices(self, **spec: Any) -> None:
        """Turn the device endpoints on (devices.py): espresso_tests,
        not_ready, build, poll_error, xcui_key, xcui_tests."""
        with self._lock:
            self._devices.configure(spec)

    def espresso_builds(self) -> list[Any]:
        """The bodies of the Espresso discovery requests, in order."""
        with self._lock:
            return json.loads(json.dumps(self._devices.builds))

    def created_jobs(self) -> dict[str, dict[str, Any]]:
        """Job ID to {"request": body, "answer": answer} of each job request."""
        with self._lock:
            return json.loads(json.dumps(self._reception.jobs))

    def dispatched(self) -> list[str]:
        with self._lock:
            return list(self._reception.dispatched)

    def stored_secrets(self) -> list[Any]:
        """The bodies of the secret-store requests, in order."""
        with self._lock:
            return list(self._vault.stored)

    # what happened

    def requests(self, method: str | None = None, path: Any = None) -> list[RecordedRequest]:
        """Recorded requests in arrival order, optionally of one method and a
        path (exact, glob or compiled regular expression)."""
        with self._lock:
            return self._matching(method, path)

    def _matching(self, method: str | None, path: Any) -> list[RecordedRequest]:
        matches_path = None if path is None else _PathMatcher(path, None)
        return [r for r in self._requests
                if (method is None or r.method == method.upper())
                and (matches_path is None or matches_path(r.path))]

    def clear_requests(self) -> None:
        with self._lock:
            self._requests.clear()

    def wait_for(self, method: str | None = None, path: Any = None, count: int = 1,
                 timeout: float = 60.0) -> list[RecordedRequest]:
        """Wait until count matching requests have arrived and return them.
        The default outlasts a busy machine: only a broken test waits it out."""
        with self._changed:
            self._changed.wait_for(lambda: len(self._matching(method, path)) >= count, timeout)
            found = self._matching(method, path)
        if len(found) < count:
            raise TimeoutError(f"{len(found)} of {count} {method or '*'} {path or '*'} "
                               f"request(s) within {timeout}s")
        return found

    def stored(self, path: str) -> bytes | None:
        """What the last PUT on path uploaded."""
        with self._lock:
            return self._stored.get(path)

    # request handling (handler threads)

    def _receive(self, request: RecordedRequest) -> Response:
        response = self._answer(request)
        with self._lock:
            changes = [change for method, path, change in self._rewrites
                       if method in ("*", request.method) and path(request.path)]
        if not changes or response.body is None or isinstance(response.body, (bytes, bytearray, str)):
            return response
        rewritten = copy.copy(response)
        rewritten.body = copy.deepcopy(response.body)
        for change in changes:
            rewritten.body = change(rewritten.body)
        return rewritten

    def _answer(self, request: RecordedRequest) -> Response:
        with self._lock:
            self._requests.append(request)
            self._changed.notify_all()
            for rule in reversed(self._rules):
                if rule.matches(request.method, request.path, request.query):
                    scripted = rule.take()
                    if not scripted.own:
                        if request.method == "PUT":
                            self._store(request)
                        return scripted
                    own = self._own_answer(request)
                    own.delay, own.hold = scripted.delay, scripted.hold
                    return own
            return self._own_answer(request)

    def _own_answer(self, request: RecordedRequest) -> Response:
        """What the fake answers when no rule does; the caller holds the lock."""
        refusal = self._store(request) if request.method == "PUT" else None
        modelled = self._model.answer(request.method, request.path, request.headers, request.body,
                                      request.query)
        if modelled is not None:
            return Response(status=modelled[0], body=modelled[1])
        tunnels = self._tunnel_server.answer(request.method, request.path, request.headers)
        if tunnels is not None:
            return Response(status=tunnels[0], body=tunnels[1])
        regions = self._regions.answer(request.method, request.path, request.headers)
        if regions is not None:
            return Response(status=regions[0], body=regions[1])
        artifacts = self.artifacts.answer(request.method, request.path, request.query, request.headers)
        if artifacts is not None:
            return Response(status=artifacts[0], body=artifacts[1], headers=artifacts[2], delay=artifacts[3])
        authorised = lambda headers: self._model._authorised(headers) is None  # noqa: E731
        jobs = (self._reception.answer(request.method, request.path, request.headers, request.body,
                                       authorised, self._stored)
                or self._vault.answer(request.method, request.path, request.headers, request.body, authorised))
        if jobs is not None:
            return Response(status=jobs[0], body=jobs[1])
        job_input = self._job_inputs.answer(request.method, request.path, request.headers, request.body)
        if job_input is not None:
            return Response(status=job_input[0], body=job_input[1])
        device = self._devices.answer(request.method, request.path, request.headers, request.body, authorised,
                                      self.url)
        if device is not None:
            return Response(status=device[0], body=device[1])
        if request.method in ("GET", "HEAD") and request.path in self._stored:
            return Response(body=self._stored[request.path],
                            headers={"Content-Type": "application/octet-stream"})
        if request.method == "POST" and request.path.endswith(APP_UPLOAD_PATHS):
            return self._app_upload(request)
        if refusal is not None:
            return refusal
        if request.method == "PUT":
            azure = "comp" in request.query or request.header("x-ms-blob-type") is not None
            return Response(status=201 if azure else 200)
        return Response(status=404, body={"message": f"no rule for {request.method} {request.path}"})

    def _store(self, request: RecordedRequest) -> Response | None:
        """Keeps a PUT body as a blob store would (the caller holds the lock);
        the answer for a block list that cannot be assembled, else None."""
        comp = request.query.get("comp", [None])[0]
        if comp == "block":
            block_id = request.query.get("blockid", [""])[0]
            self._blocks.setdefault(request.path, {})[block_id] = request.body
            return None
        if comp == "blocklist":
            ids = [m.group(2) for m in re.finditer(
                r"<(Latest|Committed|Uncommitted)>([^<]*)</\1>", request.body.decode("utf-8", "replace"))]
            blocks = self._blocks.get(request.path, {})
            if any(block_id not in blocks for block_id in ids):
                return Response(status=400, body="InvalidBlockList")
            self._stored[request.path] = b"".join(blocks[block_id] for block_id in ids)
            self._blocks.pop(request.path, None)
            return None
        self._stored[request.path] = request.body
        return None

    def _app_upload(self, request: RecordedRequest) -> Response:
        """The app-storage service: a multipart form with the file in the part
        "appFile" is stored and answered with its identifier (without the
        client's "qz://" prefix); a form without it is refused. The caller
        holds the service lock."""
        form = request.form() or []
        if not any(part.name == "appFile" and part.filename for part in form):
            return Response(status=400, body={"message": "appFile is required"})
        self._app_uploads += 1
        return Response(body={"app_id": f"{APP_ID_PREFIX}{self._app_uploads}"})

    def _wait_stopping(self, seconds: float) -> bool:
        """Sleep; True when the service began to stop meanwhile."""
        return self._stop_event.wait(seconds)

    def _wait_released(self, name: str) -> bool:
        """Hold until name is released; False when the service stops first."""
        with self._changed:
            self._holding[name] = self._holding.get(name, 0) + 1
            self._changed.notify_all()
            try:
                self._changed.wait_for(lambda: name in self._released or self._stop_event.is_set())
                return name in self._released and not self._stop_event.is_set()
            finally:
                self._holding[name] -= 1

    def _control(self, method: str, path: str, query: Mapping[str, list[str]],
                 body: bytes) -> tuple[int, Any]:
        try:
            payload = json.loads(body) if body else None
            route = path[len(CONTROL_PREFIX):].strip("/")
            if route == "rules" and method == "POST":
                specs = payload if isinstance(payload, list) else [payload]
                rules = [Rule.from_dict(spec) for spec in specs]
                for rule in rules:
                    self.add_rule(rule)
                return 200, {"added": len(rules)}
            if route == "rules" and method == "DELETE":
                self.clear_rules()
                return 200, {}
            if route == "requests" and method == "GET":
                wanted_method = query.get("method", [None])[0]
                wanted_path = query.get("path", [None])[0]
                return 200, [r.to_dict() for r in self.requests(wanted_method, wanted_path)]
            if route == "requests" and method == "DELETE":
                self.clear_requests()
                return 200, {}
            if route == "release" and method == "POST":
                self.release(payload["name"])
                return 200, {}
            if route == "service" and method == "POST":
                with self._lock:
                    self._model.load(payload or {})
                return 200, {}
            if route == "service" and method == "DELETE":
                with self._lock:
                    self._model.reset()
                return 200, {}
            if route == "tunnel-binary" and method == "POST":
                script = tunnel_binary_from_spec(payload)
                self.serve_file(payload["path"], script)
                return 200, {"script": script.decode("utf-8")}
            if route == "tunnel-server" and method == "POST":
                with self._lock:
                    self._tunnel_server.load(payload or {})
                return 200, {}
            if route in ("reception", "vault", "devices") and method in ("POST", "DELETE"):
                with self._lock:
                    part = {"reception": self._reception, "vault": self._vault, "devices": self._devices}[route]
                    part.reset() if method == "DELETE" else part.configure(payload or {})
                return 200, {}
            if route == "jobs" and method == "GET":
                return 200, {"created": self.created_jobs(), "dispatched": self.dispatched(),
                             "secrets": self.stored_secrets(), "espresso_builds": self.espresso_builds()}
            if route == "tunnel-server" and method == "DELETE":
                with self._lock:
                    self._tunnel_server = TunnelServer()
                return 200, {}
            if route == "regions" and method in ("POST", "DELETE"):
                with self._lock:
                    self._regions.reset() if method == "DELETE" else self._regions.load(payload or {})
                return 200, {}
            if route == "artifacts" and method == "POST":
                with self._lock:
                    self.artifacts.load(payload or {})
                return 200, {}
            if route == "artifacts" and method == "DELETE":
                with self._lock:
                    self.artifacts.reset()
                return 200, {}
            if route == "artifacts/overlap" and method == "GET":
                return 200, {"overlap": self.artifacts.overlap(query.get("path", ["*"])[0])}
            if route == "files" and method == "POST":
                for spec in payload if isinstance(payload, list) else [payload]:
                    self._serve_file_spec(spec)
                return 200, {}
        except (ValueError, KeyError, TypeError, re.error) as error:
            return 400, {"message": f"bad control request: {error}"}
        return 404, {"message": f"no control route {method} {path}"}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Serve the fake service on a loopback port until killed.")
    parser.add_argument("--script", help="JSON file of rules and files to load at start")
    parser.add_argument("--hosts-file", help="write the client's hosts file here")
    options = parser.parse_args(argv)

    fake = FakeService()
    if options.script:
        with open(options.script, encoding="utf-8") as handle:
            fake.load_script(json.load(handle))
    fake.start()
    if options.hosts_file:
        fake.hosts_file(options.hosts_file)

    finished = threading.Event()
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, lambda *_: finished.set())
    print(fake.url, flush=True)
    while not finished.wait(0.5):
        pass
    fake.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
