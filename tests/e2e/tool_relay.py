"""Runs the suite's scripted tools for the Windows build under wine.

The suite fakes tools (Maven, the upload tool, helpers) with scripts that
record how they were run and play an answer. A Windows program under wine
cannot run a Linux script and wait for it, so beside each script stands a
copy of the build's fake-tool.exe (tests/e2e/tools/fake_tool_windows.cpp)
that names the script and this relay's port; the product starts that copy as
it would start the tool, and the copy hands the run to this relay, which runs
the script and streams its output and exit status back.

What the script sees is the run as the tool would see it on Windows, in the
script's own terms: the arguments exactly as the C runtime split the command
line, except that an argument that is a whole Windows path (or a comma-
separated list of them, either after "=") names the Linux file that wine
maps it to; the same for the
working folder and the environment's values, with PATH made of the Linux
folders its entries map to (those outside the wine prefix) and then this
process's own. A script that needs more of Windows has no
stand-in here.

One relay serves every test of a pytest process, on loopback, from a thread
of its own; a run whose stand-in goes away (the product ended it) has its
script's process group ended.
"""

from __future__ import annotations

import os
import re
import signal
import socket
import struct
import subprocess
import threading
from pathlib import Path

MARKER = b"QVX-FAKE-TOOL-TARGET:"
_WINDOWS_PATH = re.compile(r"^(?:\\\\\?\\)?([A-Za-z]):[\\/](.*)$", re.DOTALL)

_lock = threading.Lock()
_port: int | None = None


def stand_in(program: Path, script: Path) -> bytes:
    """The bytes of a fake-tool.exe copy that runs `script` through this
    process's relay."""
    data = program.read_bytes()
    at = data.find(MARKER)
    if at < 0:
        raise ValueError(f"{program} holds no target marker")
    target = f"{_relay_port()}\n{os.path.realpath(script)}".encode() + b"\0"
    start = at + len(MARKER)
    if len(target) > 1000 or data[start:start + len(target)] != b"\0" * len(target):
        raise ValueError(f"{program}: no room for the target {script}")
    return data[:start] + target + data[start + len(target):]


def linux_path(text: str) -> str | None:
    """The Linux path that wine maps a whole Windows path to, else None."""
    found = _WINDOWS_PATH.match(text)
    if not found:
        return None
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        return None
    root = os.path.realpath(os.path.join(prefix, "dosdevices", found.group(1).lower() + ":"))
    rest = found.group(2).replace("\\", "/")
    return os.path.join(root, rest) if rest else root


def _paths_as_linux(text: str) -> str | None:
    """`text` when it is a Windows path, or a comma-separated list of them,
    with each as wine maps it; else None."""
    mapped = [linux_path(part) for part in text.split(",")]
    return None if None in mapped else ",".join(mapped)


def _as_linux(value: str) -> str:
    whole = _paths_as_linux(value)
    if whole is not None:
        return whole
    key, eq, rest = value.partition("=")
    if eq:
        tail = _paths_as_linux(rest)
        if tail is not None:
            return key + "=" + tail
    return value


def _environment(entries: list[str]) -> dict[str, str]:
    env = {}
    for entry in entries:
        name, _, value = entry.partition("=")
        if name.upper() == "PATH":
            # The folders the run put on its search path (the test's fake
            # tools), then this system's own: the prefix's Windows folders
            # hold nothing a script runs.
            prefix = os.path.realpath(os.environ.get("WINEPREFIX", "/nonexistent"))
            folders = [linux_path(p) for p in value.split(";") if p]
            own = [f for f in folders if f and os.path.isdir(f) and not f.startswith(prefix + os.sep)]
            env["PATH"] = os.pathsep.join(own + [os.environ.get("PATH", "/usr/bin:/bin")])
        else:
            env[name] = _as_linux(value)
    return env


def _relay_port() -> int:
    global _port
    with _lock:
        if _port is None:
            server = socket.create_server(("127.0.0.1", 0))
            _port = server.getsockname()[1]
            threading.Thread(target=_serve, args=(server,), daemon=True, name="tool-relay").start()
        return _port


def _serve(server: socket.socket) -> None:
    while True:
        conn, _ = server.accept()
        threading.Thread(target=_run, args=(conn,), daemon=True, name="tool-relay-run").start()


def _read_frame(conn: socket.socket) -> tuple[bytes, bytes] | None:
    head = _read_exactly(conn, 5)
    if head is None:
        return None
    body = _read_exactly(conn, struct.unpack("<I", head[1:])[0])
    return None if body is None else (head[:1], body)


def _read_exactly(conn: socket.socket, size: int) -> bytes | None:
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def _run(conn: socket.socket) -> None:
    send_lock = threading.Lock()

    def send(kind: bytes, payload: bytes) -> None:
        with send_lock:
            conn.sendall(kind + struct.pack("<I", len(payload)) + payload)

    with conn:
        frame = _read_frame(conn)
        if frame is None or frame[0] != b"H":
            return
        fields = frame[1].decode("utf-8", errors="surrogateescape").split("\0")[:-1]
        script, cwd, argc = fields[0], fields[1], int(fields[2])
        args, env = fields[3:3 + argc], _environment(fields[3 + argc:])
        try:
            process = subprocess.Popen([script, *[_as_linux(a) for a in args]], cwd=linux_path(cwd) or cwd, env=env,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       start_new_session=True)
        except OSError as err:
            send(b"R", f"tool relay: cannot run {script}: {err}\n".encode())
            send(b"X", struct.pack("<I", 127))
            return

        def pump(stream, kind: bytes) -> None:
            for chunk in iter(lambda: stream.read1(65536), b""):
                try:
                    send(kind, chunk)
                except OSError:
                    break

        def feed() -> None:
            # The stand-in's input until its end; a stand-in that went away
            # (the product ended it) ends the script's whole group.
            try:
                while (frame := _read_frame(conn)) is not None and frame[0] == b"I":
                    process.stdin.write(frame[1])
                    process.stdin.flush()
                process.stdin.close()
                if frame is not None:
                    while _read_frame(conn) is not None:
                        pass
            except OSError:
                pass
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

        pumps = [threading.Thread(target=pump, args=(process.stdout, b"O"), daemon=True),
                 threading.Thread(target=pump, args=(process.stderr, b"R"), daemon=True)]
        for t in pumps:
            t.start()
        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        for t in pumps:
            t.join()
        status = process.wait()
        try:
            send(b"X", struct.pack("<I", status if status >= 0 else 128 - status))
            # The stand-in may still be sending (its end of input comes from a
            # thread of its own). Closing with its frames unread would reset
            # the connection, and the reset can overtake the status on its
            # way: so end only the sending side, and close once the stand-in
            # has read the status, exited and closed its own.
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        feeder.join(timeout=60)
