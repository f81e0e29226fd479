"""The Windows build on a console: a run's text shows as the characters it
holds, accents, the check mark and the service's stage names among them,
whatever the console's code page. The run goes on a console screen of its
own (tests/e2e/tools/console_probe_windows.cpp, code page 437 as a Windows
console has by default), which then reads back what the screen shows."""

from __future__ import annotations

import os

import pytest

import harness
from fakeservice import SSE_PATH_GLOB, Response, connection_event, event_stream, job_event, stage_event
from test_run import CREDENTIALS, FAST, JOB
from test_run_events import ended_job, stream_service

pytestmark = pytest.mark.skipif(harness.target_os() != "windows",
                                reason="a Windows console; a POSIX terminal takes the bytes as they are")


def on_console(quorvex, screen, *args: str, timeout: float = 120) -> tuple[bytes, int | None]:
    """Runs the binary with `args` on a console screen of its own; what the
    screen showed is then in `screen`. The probe starts on a terminal, where
    wine gives a program a console (none without one); what the terminal
    got, and the exit status, come back."""
    probe = quorvex.binary.parent / "console-probe.exe"
    command = [*quorvex.runner, os.fspath(probe), harness.windows_path(screen), harness.windows_path(quorvex.binary),
               *CREDENTIALS, *args]
    return harness.console_output(command, quorvex.workdir, quorvex.environment(FAST), timeout)


def test_a_run_on_a_console_shows_every_character_as_written(fake, quorvex, tmp_path):
    stream_service(fake, [ended_job()])
    fake.on("GET", "*/v2.0/stage/s1/logs", Response(body="log of s1"))
    fake.on("GET", SSE_PATH_GLOB,
            event_stream([connection_event(), job_event(JOB, "running"),
                          stage_event(JOB, "s1", "completed", task_id="t1", name="\u00c9tape \u00e9t\u00e9", link="l"),
                          job_event(JOB, "completed")], delay=0.05, hold_open="stream"), match="glob")
    quorvex.use_project("run-static")
    screen = tmp_path / "screen.txt"
    terminal, status = on_console(quorvex, screen)

    assert status == 0 and screen.is_file(), terminal
    shown = screen.read_text(encoding="utf-8")
    # The stage's line as the console shows it: the check mark, and the
    # service's stage name with its accents.
    assert "\u2714 [1]  \u00c9tape \u00e9t\u00e9 (2s)" in shown, shown
