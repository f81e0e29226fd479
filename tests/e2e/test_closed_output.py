"""An output whose reader has gone (a pager quit, `quorvex ... | head`, a log
collector that died) never kills the program. A run stops as on a hang-up at
its first write that fails: its job is aborted once, nothing it staged stays,
it ends with status 1, and its log says that the output closed. Any other
command ends there with status 1 and says nothing more."""

from __future__ import annotations

import fcntl
import os
import subprocess
from pathlib import Path

import pytest

from fakeservice import Response
from test_analyze import CI, write_project
from test_interrupts import SOURCES, hanging_tools
from test_run import CREDENTIALS, FAST, JOB, script_service
from test_run_interrupt_stress import staged_leftovers
from test_signals import end_all

pytestmark = pytest.mark.posix_only(reason="pipes whose reader has gone, as a POSIX shell leaves them")


def pipe() -> tuple[int, int]:
    """A pipe roomy enough that the run never waits on its reader."""
    read, write = os.pipe()
    fcntl.fcntl(write, getattr(fcntl, "F_SETPIPE_SZ", 1031), 1 << 20)
    return read, write


def start(quorvex, args: list[str], stdout: int, env: dict, cwd: Path) -> subprocess.Popen:
    process = subprocess.Popen([os.fspath(quorvex.binary), *args], cwd=cwd, env=quorvex.environment(env),
                               stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                               start_new_session=True)
    os.close(stdout)
    return process


@pytest.mark.parametrize("step, request_held", [
    ("code upload", ("PUT", f"/minio/{JOB}/quorvex-code-{JOB}.zip")),
    ("tracking", ("GET", f"*/v1.0/job/{JOB}")),
])
def test_a_run_whose_output_closes_stops_as_on_a_hang_up(quorvex, fake, step, request_held):
    script_service(fake, running_for=2000)
    method, path = request_held
    fake.on(method, path, Response(hold="held", own=True), times=1)
    project = quorvex.use_project("run-static")
    read, write = pipe()
    process = start(quorvex, list(CREDENTIALS), write, FAST, project)
    try:
        fake.wait_held("held", timeout=60)
        # The reader goes away while the request waits; the run's next line
        # finds the output closed.
        os.close(read)
        fake.release("held")
        err = process.communicate(timeout=60)[1].decode(errors="replace")
    finally:
        end_all(process)

    assert process.returncode == 1, err
    assert [r.path.rsplit("/", 1)[-1] for r in fake.requests("PUT", "*/v1.0/abort/*")] == [JOB]
    assert staged_leftovers(project) == []
    log = (project / "quorvex-cli.log").read_text(errors="replace")
    assert log.count("The standard output closed: the run stops as on a hang-up") == 1, log[-3000:]
    # The error output still reads: the run's last line is there.
    assert "ERR::JOB::ABT     The run was interrupted." in err, err


def test_help_to_a_closed_output_ends_with_status_1_and_nothing_more(quorvex):
    read, write = pipe()
    os.close(read)
    process = start(quorvex, ["--help"], write, CI, quorvex.workdir)
    err = process.communicate(timeout=60)[1]
    assert process.returncode == 1
    assert err == b""


def test_an_analysis_whose_report_finds_the_output_closed_ends_with_status_1(quorvex, tmp_path):
    write_project(quorvex.workdir, SOURCES)
    path = hanging_tools(tmp_path, "none", tmp_path / "unused")
    read, write = pipe()
    os.close(read)
    process = start(quorvex, ["analyze"], write, {**CI, "PATH": path}, quorvex.workdir)
    try:
        err = process.communicate(timeout=60)[1]
    finally:
        end_all(process)
    assert process.returncode == 1
    assert err == b""
