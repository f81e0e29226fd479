"""The Windows build on a console: a run's text shows as the characters it
holds, accents, the check mark and the service's stage names among them,
whatever the console's code page. The run goes on a console of its own
(tests/e2e/tools/console_probe_windows.cpp, code page 437 as a Windows
console has by default), which then reads back what its screen shows."""

from __future__ import annotations

import os
import subprocess

import pytest

import harness
from fakeservice import SSE_PATH_GLOB, Response, connection_event, event_stream, job_event, stage_event
from test_run import CREDENTIALS, FAST, JOB
from test_run_events import ended_job, stream_service

pytestmark = pytest.mark.skipif(harness.target_os() != "windows",
                                reason="a Windows console; a POSIX terminal takes the bytes as they are")


def on_console(quorvex, screen, *args: str, timeout: float = 120) -> subprocess.CompletedProcess:
    """Runs the binary with `args` on a console of its own; what the console
    showed is then in `screen`."""
    probe = quorvex.binary.parent / "console-probe.exe"
    command = [*quorvex.runner, os.fspath(probe), harness.windows_path(screen), harness.windows_path(quorvex.binary),
               *CREDENTIALS, *args]
    return subprocess.run(command, cwd=quorvex.workdir, env=quorvex.environment(FAST), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout)


def test_a_run_on_a_console_shows_every_character_as_written(fake, quorvex, tmp_path):
    stream_service(fake, [ended_job(remark="d\u00e9j\u00e0 pr\u00eat")])
    fake.on("GET", "*/v2.0/stage/s1/logs", Response(body="log of s1"))
    fake.on("GET", SSE_PATH_GLOB,
            event_stream([connection_event(), job_event(JOB, "running"),
                          stage_event(JOB, "s1", "completed", task_id="t1", name="\u00c9tape \u00e9t\u00e9", link="l"),
                          job_event(JOB, "completed")], delay=0.05, hold_open="stream"), match="glob")
    quorvex.use_project("run-static")
    screen = tmp_path / "screen.txt"
    run = on_console(quorvex, screen)

    assert run.returncode == 0, run
    shown = screen.read_text(encoding="utf-8")
    # The stage's line: the check mark and the service's name with its
    # accents; and the task's remark in the summary.
    assert "\u2714" in shown and "\u00c9tape \u00e9t\u00e9 (2s)" in shown, shown
    assert "Remark: d\u00e9j\u00e0 pr\u00eat" in shown, shown
