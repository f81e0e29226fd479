"""An output whose reader has gone (a pager quit, `quorvex ... | head`, a log
collector that died) never kills the program. A run stops as on a hang-up at
its first write that fails: its job is aborted once, nothing it staged stays,
it ends with status 1, and its log says that the output closed. Any other
command ends there with status 1 and says nothing more. A run checks its
console before it asks for the job: one whose output is gone by then (a
reader that left, a full device, outputs closed when it started) creates no
job. An output sent to the null device is no closed one, and `serve` started
with its outputs closed serves as ever."""

from __future__ import annotations

import fcntl
import http.client
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

from fakeservice import Response, reserved_port
from harness import wait_until
from test_analyze import CI, write_project
from test_interrupts import SOURCES, hanging_tools
from test_run import CREDENTIALS, FAST, JOB, script_service
from test_run_interrupt_stress import staged_leftovers
from test_serve import CALLBACK as SERVE_CALLBACK, script_service as serve_service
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


# ---- outputs closed or gone before the job exists ----

# Runs of each way an output is gone (60 each were made while the code was
# written; the suite keeps a few).
RUNS = 3
CREATION = ("POST", "*/api/init")
LOGIN = ("POST", "*/api/user/token/auth")


def closing(*descriptors: int):
    """What a shell's `>&- 2>&-` does to the program it starts."""
    def close() -> None:
        for fd in descriptors:
            os.close(fd)
    return close


def start_run(quorvex, project: Path, stdout, stderr=subprocess.PIPE, preexec=None) -> subprocess.Popen:
    return subprocess.Popen([os.fspath(quorvex.binary), *CREDENTIALS], cwd=project, env=quorvex.environment(FAST),
                            stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, start_new_session=True,
                            preexec_fn=preexec)


def finished(process: subprocess.Popen) -> str:
    try:
        _, err = process.communicate(timeout=60)
    finally:
        end_all(process)
    return (err or b"").decode(errors="replace")


def logged(project: Path) -> str:
    log = project / "quorvex-cli.log"
    return log.read_text(errors="replace") if log.exists() else ""


@pytest.mark.parametrize("run", range(RUNS))
def test_a_run_started_with_its_outputs_closed_creates_no_job(quorvex, fake, run):
    script_service(fake)
    project = quorvex.use_project("run-static")
    process = start_run(quorvex, project, None, None, closing(1, 2))
    finished(process)
    assert process.returncode == 1
    assert fake.requests(*CREATION) == []
    assert fake.requests("PUT", "*/v1.0/abort/*") == []
    assert staged_leftovers(project) == []
    assert "The standard output closed: the run stops as on a hang-up" in logged(project)


@pytest.mark.parametrize("run", range(RUNS))
@pytest.mark.parametrize("gone", ["| head -c0", ">/dev/full"])
def test_an_output_gone_before_the_job_exists_creates_none(quorvex, fake, gone, run):
    script_service(fake)
    project = quorvex.use_project("run-static")
    if gone == ">/dev/full":
        with open("/dev/full", "wb") as full:
            process = start_run(quorvex, project, full)
        err = finished(process)
    else:
        # The reader is a real `head -c0`; the login waits until it has gone,
        # as it has in any run that a user watches.
        fake.on(*LOGIN, Response(hold="login", own=True), times=1)
        read, write = os.pipe()
        head = subprocess.Popen(["head", "-c0"], stdin=read)
        os.close(read)
        process = start_run(quorvex, project, write)
        os.close(write)
        try:
            fake.wait_held("login", timeout=60)
            head.wait(timeout=60)
        finally:
            fake.release("login")
        err = finished(process)

    assert process.returncode == 1, err
    assert fake.requests(*CREATION) == [], err
    assert fake.requests("PUT", "*/v1.0/abort/*") == []
    assert staged_leftovers(project) == []
    # The error output still reads: the run says it stopped, not that a key
    # was pressed.
    assert "ERR::JOB::ABT     The run was interrupted." in err, err
    assert "Stopping the run" not in err, err
    assert logged(project).count("The standard output closed: the run stops as on a hang-up") == 1


def test_a_run_whose_outputs_go_to_the_null_device_is_tracked_to_its_end(quorvex, fake):
    script_service(fake)
    project = quorvex.use_project("run-static")
    with open(os.devnull, "wb") as null:
        process = start_run(quorvex, project, null, null)
        finished(process)
    assert process.returncode == 0
    assert fake.dispatched() == [JOB]
    assert fake.requests("PUT", "*/v1.0/abort/*") == []
    assert "closed" not in logged(project)


def test_serve_with_its_outputs_closed_serves_until_stopped(quorvex, fake):
    serve_service(fake)
    port = reserved_port()
    process = subprocess.Popen([os.fspath(quorvex.binary), "serve", "-u", "u", "-k", "k", "--cli-server-port",
                                str(port), "--callback", fake.url + SERVE_CALLBACK],
                               cwd=quorvex.workdir, env=quorvex.environment(CI), stdin=subprocess.DEVNULL,
                               start_new_session=True, preexec_fn=closing(1, 2))
    try:
        assert wait_until(lambda: fake.requests("POST", SERVE_CALLBACK) or process.poll() is not None), \
            "no readiness callback"
        # Its own lines (the access log among them) go to the null device:
        # none of them is read back as a signal.
        time.sleep(2)
        for _ in range(3):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            conn.request("GET", "/health")
            answer = conn.getresponse()
            assert (answer.status, answer.read()) == (200, b"OK")
            conn.close()
        assert process.poll() is None
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=60)
    finally:
        end_all(process)
    assert process.returncode == 0
