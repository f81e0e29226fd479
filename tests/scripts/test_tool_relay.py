"""The relay that runs the suite's scripted tools for the Windows build: a
client that speaks as fake-tool.exe does (its frames) gets the script run
with the arguments, folder and environment it sent, Windows paths made the
Linux paths wine maps them to, and the script's output and status back; a
client that goes away ends the script."""

from __future__ import annotations

import os
import socket
import struct
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import tool_relay  # noqa: E402
from harness import alive, wait_until  # noqa: E402

SCRIPT = """#!/bin/sh
for a in "$@"; do printf '[%s]' "$a"; done
printf '\\ncwd=%s\\nFOO=%s\\nTEMP=%s\\n' "$(pwd)" "$FOO" "$TEMP"
command -v tool-beside >/dev/null && echo "search path has the tool's folder"
echo "to stderr" >&2
cat
exit 7
"""


@pytest.fixture
def prefix(tmp_path, monkeypatch):
    """A wine prefix whose drive Z: is the root and C: its drive_c."""
    root = tmp_path / "prefix"
    (root / "dosdevices").mkdir(parents=True)
    (root / "drive_c" / "users").mkdir(parents=True)
    (root / "dosdevices" / "z:").symlink_to("/")
    (root / "dosdevices" / "c:").symlink_to("../drive_c")
    monkeypatch.setenv("WINEPREFIX", str(root))
    return root


def frame(kind: bytes, payload: bytes) -> bytes:
    return kind + struct.pack("<I", len(payload)) + payload


def header(script: Path, cwd: str, args: list[str], env: list[str]) -> bytes:
    fields = [str(script), cwd, str(len(args)), *args, *env]
    return frame(b"H", b"".join(f.encode() + b"\0" for f in fields))


def stand_in_port(script: Path, program: Path) -> int:
    data = tool_relay.stand_in(program, script)
    at = data.index(tool_relay.MARKER) + len(tool_relay.MARKER)
    return int(data[at:data.index(b"\n", at)])


def read_all(conn: socket.socket) -> tuple[bytes, bytes, int | None]:
    out, err, status = b"", b"", None
    buffer = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            return out, err, status
        buffer += chunk
        while len(buffer) >= 5:
            size = struct.unpack("<I", buffer[1:5])[0]
            if len(buffer) < 5 + size:
                break
            kind, payload, buffer = buffer[:1], buffer[5:5 + size], buffer[5 + size:]
            if kind == b"O":
                out += payload
            elif kind == b"R":
                err += payload
            elif kind == b"X":
                return out, err, struct.unpack("<I", payload)[0]


@pytest.fixture
def program(tmp_path) -> Path:
    path = tmp_path / "fake-tool.exe"
    path.write_bytes(b"MZ" + tool_relay.MARKER + b"\0" * 1100)
    return path


def test_the_script_runs_as_the_windows_run_describes_it(tmp_path, prefix, program):
    tools = tmp_path / "bin"
    tools.mkdir()
    script = tools / "tool"
    script.write_text(SCRIPT)
    script.chmod(0o755)
    (tools / "tool-beside").write_text("#!/bin/sh\n")
    (tools / "tool-beside").chmod(0o755)
    work = tmp_path / "my project"
    work.mkdir()
    win = "Z:" + str(work).replace("/", "\\")
    args = ["a b", 'q"uote', "", win + "\\out.json", "--output-file=" + win + "\\o.json",
            f"--jar-file={win}\\a.jar,{win}\\b.jar", "C:\\users\\x", "/already/linux", "not=C:a-path"]
    env = ["FOO=bar baz", "TEMP=C:\\users\\Temp", "PATH=Z:" + str(tools).replace("/", "\\") + ";C:\\windows"]
    with socket.create_connection(("127.0.0.1", stand_in_port(script, program)), timeout=60) as conn:
        conn.sendall(header(script, win, args, env) + frame(b"I", b"input ") + frame(b"I", b"line\n")
                     + frame(b"E", b""))
        out, err, status = read_all(conn)
    assert status == 7, (out, err)
    lines = out.decode().splitlines()
    drive_c = os.path.realpath(prefix / "drive_c")
    assert lines[0] == "".join(f"[{a}]" for a in [
        "a b", 'q"uote', "", f"{work}/out.json", f"--output-file={work}/o.json",
        f"--jar-file={work}/a.jar,{work}/b.jar", f"{drive_c}/users/x", "/already/linux", "not=C:a-path"])
    assert lines[1:4] == [f"cwd={work}", "FOO=bar baz", f"TEMP={drive_c}/users/Temp"]
    assert lines[4] == "search path has the tool's folder"
    assert lines[5] == "input line"
    assert err == b"to stderr\n"


def test_a_stand_in_that_goes_away_ends_the_script(tmp_path, prefix, program):
    pid_file = tmp_path / "pid"
    script = tmp_path / "hang"
    script.write_text(f"#!/bin/sh\necho $$ > '{pid_file}'\nexec sleep 300\n")
    script.chmod(0o755)
    conn = socket.create_connection(("127.0.0.1", stand_in_port(script, program)), timeout=60)
    conn.sendall(header(script, "Z:\\", [], []))
    assert wait_until(lambda: pid_file.exists() and pid_file.read_text().strip()), "the script never started"
    pid = int(pid_file.read_text())
    conn.close()
    assert wait_until(lambda: not alive(pid)), "the script outlived its stand-in"


def test_input_that_ends_after_the_status_meets_no_reset(tmp_path, prefix, program):
    # The stand-in's end of input comes from a thread of its own and may
    # follow the status. A relay that closed with it unread would reset the
    # connection, and under wine the reset can overtake the status unread.
    script = tmp_path / "version"
    script.write_text("#!/bin/sh\necho 1.2.0\n")
    script.chmod(0o755)
    with socket.create_connection(("127.0.0.1", stand_in_port(script, program)), timeout=60) as conn:
        conn.sendall(header(script, "Z:\\", [], []))
        out, _, status = read_all(conn)
        assert (out, status) == (b"1.2.0\n", 0)
        conn.sendall(frame(b"E", b""))
        conn.shutdown(socket.SHUT_WR)
        # The relay has ended its side and reads the late input to its end.
        assert conn.recv(1) == b""
        assert conn.recv(1) == b""


def test_a_script_that_cannot_run_is_status_127(tmp_path, prefix, program):
    missing = tmp_path / "missing"
    with socket.create_connection(("127.0.0.1", stand_in_port(missing, program)), timeout=60) as conn:
        conn.sendall(header(missing, "Z:\\", [], []) + frame(b"E", b""))
        out, err, status = read_all(conn)
    assert status == 127 and b"cannot run" in err
