"""A console that falls behind is waited for. Another program that shares
the output (a JavaScript tool, a CI service) may leave it non-blocking, and a
slow terminal link or a log reader that lags fills it: a write then finds no
room. The program waits for the room and goes on, as it would on a blocking
output: every byte of its output arrives, in order, and nothing stops (no
abort, no "Stopping the run") because a reader was slow."""

from __future__ import annotations

import fcntl
import os
import re
import subprocess
import threading
import time

import pytest

from test_analyze import CI, write_project
from test_interrupts import SOURCES, hanging_tools
from test_run import CREDENTIALS, FAST
from test_run_downloads import ended_service

pytestmark = pytest.mark.posix_only(reason="a non-blocking POSIX pipe as the standard output")

# How long the reader leaves the pipe full before it drains it.
HELD_FULL = 3.0
# The smallest pipe the system gives: the output must wait for room again
# and again.
PIPE_SIZE = 4096
# The moment on each of the analysis's log lines.
MOMENT = re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")


class LaggingReader:
    """The read end of a non-blocking pipe that is full from the start: it
    reads nothing for HELD_FULL seconds, then everything until the writer
    closes it. `output` is what came after the bytes that filled it."""

    def __init__(self) -> None:
        self.read, self.write = os.pipe()
        fcntl.fcntl(self.write, getattr(fcntl, "F_SETPIPE_SZ", 1031), PIPE_SIZE)
        # O_NONBLOCK is a flag of the open pipe: the program inherits it.
        os.set_blocking(self.write, False)
        self.filled = 0
        try:
            while True:
                self.filled += os.write(self.write, b"f" * PIPE_SIZE)
        except BlockingIOError:
            pass
        self.output = b""
        self.thread = threading.Thread(target=self._drain, daemon=True)

    def start(self) -> None:
        self.thread.start()

    def _drain(self) -> None:
        time.sleep(HELD_FULL)
        chunks = []
        with os.fdopen(self.read, "rb", buffering=0) as pipe:
            while chunk := pipe.read(65536):
                chunks.append(chunk)
        data = b"".join(chunks)
        assert data[:self.filled] == b"f" * self.filled
        self.output = data[self.filled:]

    def finish(self) -> bytes:
        self.thread.join(timeout=120)
        assert not self.thread.is_alive(), "the output never ended"
        return self.output


def run(quorvex, args: list[str], env: dict, stdout) -> tuple[int, bytes, str]:
    """The binary with `stdout` as its standard output; its status, what the
    blocking pipe of the reference run got (nothing for the lagging one) and
    its error output."""
    process = subprocess.Popen([os.fspath(quorvex.binary), *args], cwd=quorvex.workdir,
                               env=quorvex.environment(env), stdin=subprocess.DEVNULL, stdout=stdout,
                               stderr=subprocess.PIPE, start_new_session=True)
    out, err = process.communicate(timeout=120)
    return process.returncode, out or b"", err.decode(errors="replace")


def help_command(quorvex, fake, tmp_path) -> tuple[list[str], dict]:
    return ["--help"], CI


def analysis(quorvex, fake, tmp_path) -> tuple[list[str], dict]:
    write_project(quorvex.workdir, SOURCES)
    return ["analyze"], {**CI, "PATH": hanging_tools(tmp_path, "none", tmp_path / "unused")}


def tracked_run(quorvex, fake, tmp_path) -> tuple[list[str], dict]:
    # A job whose first poll finds it ended: the lines of the run do not
    # depend on how its polls fall.
    ended_service(fake)
    quorvex.use_project("run-static")
    return list(CREDENTIALS), FAST


@pytest.mark.parametrize("command", [help_command, analysis, tracked_run], ids=["help", "analyze", "tracked run"])
def test_an_output_that_is_full_for_a_while_gets_every_byte_and_stops_nothing(quorvex, fake, tmp_path, command):
    args, env = command(quorvex, fake, tmp_path)
    reference_status, reference, reference_err = run(quorvex, args, env, subprocess.PIPE)
    # The same service again for the run under test.
    fake.clear_requests()
    command(quorvex, fake, tmp_path)

    reader = LaggingReader()
    reader.start()
    try:
        status, _, err = run(quorvex, args, env, reader.write)
    finally:
        os.close(reader.write)
    output = reader.finish()

    assert status == reference_status, (status, reference_status, err)
    assert "Stopping the run" not in err, err
    assert err == reference_err
    assert fake.requests("PUT", "*/v1.0/abort/*") == []
    assert MOMENT.sub(b"<moment>", output) == MOMENT.sub(b"<moment>", reference), (output, reference)
