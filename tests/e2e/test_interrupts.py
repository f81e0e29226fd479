"""An interrupt or terminate signal ends a command soon and before anything
it has not yet begun: `analyze` stops its walk, its programs and its checks
and says that the analysis was interrupted; `analyze --remote` then neither
logs in nor uploads nor runs the demo job; a network scan ends without a
verdict. Each signal is sent once the program it interrupts has started."""

from __future__ import annotations

import os
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

from harness import wait_until
from test_analyze import CI, REMOTE, serve_demo_job, write_project
from test_serve_engines import group_members

pytestmark = pytest.mark.posix_only(reason="POSIX signals sent to the binary, shell scripts as tools")

# The stated bound: an interrupted command ends within 2 s of the signal.
STOP_BOUND = 2.0
INTERRUPTED = "the analysis was interrupted"

POM = ("<?xml version=\"1.0\"?>\n<project><groupId>com.acme</groupId><artifactId>shop</artifactId>"
       "<version>1.0</version></project>\n")
SOURCES = {
    "src/main/java/shop/Cart.java": "package shop;\nclass Cart {}\n",
    "src/test/java/shop/CartTest.java": "package shop;\nclass CartTest {}\n",
}


def hanging_tools(root: Path, hangs: str, marker: Path, deaf: bool = False) -> str:
    """Fake java, mvn and gradle first on PATH; `hangs` notes its process ID
    in `marker` and then waits for ever (in a child, as a real build tool's
    own processes would), `deaf` to a terminate signal; the others print a
    version."""
    bin_dir = root / "fakebin"
    bin_dir.mkdir(exist_ok=True)
    for name in ("java", "mvn", "gradle"):
        if name == hangs:
            ignore = "trap '' TERM INT\n" if deaf else ""
            text = (f"#!/bin/sh\n{ignore}echo $$ > '{marker}.tmp' && mv '{marker}.tmp' '{marker}'\n"
                    "sleep 600\n")
        else:
            text = f"#!/bin/sh\necho '{name} version \"17\"'\n"
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    return f"{bin_dir}:/usr/bin:/bin"


def start(quorvex, *args: str, env: dict[str, str]) -> subprocess.Popen:
    return subprocess.Popen([*quorvex.runner, os.fspath(quorvex.binary), *args], cwd=quorvex.workdir,
                            env=quorvex.environment(env), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)


def interrupt_when(process: subprocess.Popen, started, sig: int) -> tuple[float, str, str]:
    """Sends `sig` once `started()` holds and returns how long the process
    took to end after it, with its output."""
    try:
        assert wait_until(started), "the interrupted step never began"
        sent = time.monotonic()
        process.send_signal(sig)
        # The output is read only once the process has ended (or given up
        # on), so that reading it takes nothing from the measured time.
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            pass
        elapsed = time.monotonic() - sent
        out, err = process.communicate(timeout=60) if process.poll() is not None else ("", "")
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
    return elapsed, out.decode(errors="replace"), err.decode(errors="replace")


def group_gone(pgid: int) -> bool:
    """No live process is left in the process group `pgid` (zombies that wait
    for a parent count as ended)."""
    return not group_members(pgid)


@pytest.mark.parametrize("deaf", [False, True], ids=["mvn-stops", "mvn-ignores-the-signal"])
def test_ctrl_c_during_remote_analyze_stops_before_any_request(quorvex, fake, tmp_path, deaf):
    serve_demo_job(fake)
    write_project(quorvex.workdir, {**SOURCES, "pom.xml": POM})
    marker = tmp_path / "mvn.pid"
    path = hanging_tools(tmp_path, "mvn", marker, deaf)
    process = start(quorvex, "analyze", "--remote", "--local-resolver", env={**CI, **REMOTE, "PATH": path})

    elapsed, out, err = interrupt_when(process, marker.exists, signal.SIGINT)

    assert process.returncode not in (0, None), (out, err)
    assert elapsed < STOP_BOUND, (elapsed, out, err)
    # No login, no upload, no job: nothing reached the service at all.
    assert fake.requests() == []
    assert not (quorvex.workdir / ".quorvex" / "analyze_result.json").exists()
    text = out + err
    assert text.count(INTERRUPTED) == 1, text
    assert "Job abort failed." not in text
    # The report of an unfinished analysis is not shown.
    assert "| Language" not in text, text
    assert wait_until(lambda: group_gone(int(marker.read_text())), timeout=20), "the hanging mvn outlived the command"


def test_sigterm_during_plain_analyze_ends_it_and_its_program(quorvex, tmp_path):
    write_project(quorvex.workdir, {**SOURCES, "build.gradle": "plugins { id 'java' }\n"})
    marker = tmp_path / "gradle.pid"
    path = hanging_tools(tmp_path, "gradle", marker)
    process = start(quorvex, "analyze", env={**CI, "PATH": path})

    elapsed, out, err = interrupt_when(process, marker.exists, signal.SIGTERM)

    assert process.returncode not in (0, None), (out, err)
    assert elapsed < STOP_BOUND, (elapsed, out, err)
    assert (out + err).count(INTERRUPTED) == 1, (out, err)
    assert "| Language" not in out + err
    assert wait_until(lambda: group_gone(int(marker.read_text())), timeout=20), "the hanging gradle outlived the command"


class SilentListener:
    """A loopback port that accepts connections and never answers: a
    WebSocket dial to it waits for its TLS handshake until it gives up."""

    def __init__(self) -> None:
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.accepted: list[socket.socket] = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self) -> None:
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.accepted.append(conn)

    def close(self) -> None:
        self.listener.close()
        for conn in self.accepted:
            conn.close()


def test_ctrl_c_during_the_scan_dial_prints_no_verdict(quorvex, fake, hosts_file):
    from test_scan import CREDENTIALS, script_service
    script_service(fake, hosts_file)
    server = SilentListener()
    try:
        env = {**CI, "JQW_TUNNELPROBESERVER": f"127.0.0.1:{server.port}"}
        process = start(quorvex, *CREDENTIALS, "--scan", env=env)
        # The service's hosts have answered and the transport probe's
        # WebSocket dial is waiting on the silent port.
        elapsed, out, err = interrupt_when(process, lambda: bool(server.accepted), signal.SIGINT)
    finally:
        server.close()

    text = out + err
    assert process.returncode not in (0, None), text
    # Scan mode creates no job: nothing to wait for before it stops.
    assert elapsed < STOP_BOUND, (elapsed, text)
    for verdict in ("Network Scan Passed!", "Network Scan Failed!", "Network Scan Timed Out!", "Network Scan failed",
                    "Kindly", "Job abort failed."):
        assert verdict not in text, text
    assert text.count("the network scan was interrupted") == 1, text
