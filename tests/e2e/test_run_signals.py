"""A run and its signals: a hang-up (a closed terminal, a dropped session) is
an interrupt like a terminate signal, unless the run was started ignoring it
(nohup); interrupt and terminate signals are taken even when the starting
shell left them ignored. Whatever signal ends a run, and at whichever step,
a job that exists is aborted once (also when a failing tunnel asks for the
abort too), the programs the run started end with the processes they left
behind, and nothing the run staged in the project (the
payload archive, the masked copy of the job file) stays there or travels in
a later run's payload."""

from __future__ import annotations

import io
import os
import platform
import signal
import subprocess
import time
import zipfile
from pathlib import Path

import pytest

from fakeservice import Response
from harness import alive, wait_until
from test_analyze import CI, REMOTE, serve_demo_job, write_project
from test_interrupts import SOURCES, hanging_tools
from test_run import CREDENTIALS, FAST, JOB, add_to_job_file, script_service
from test_serve_engines import group_members
from test_signals import end_all

pytestmark = pytest.mark.posix_only(reason="POSIX signals sent to the binary, shell scripts as commands")

ABORTS = "*/v1.0/abort/*"


def start(quorvex, *args: str, env: dict | None = None, ignoring: tuple = (), cwd: Path | None = None):
    """Starts the binary in a session of its own, as a terminal starts a job,
    with the signals `ignoring` ignored from its start (nohup, a script's
    `cmd &`)."""
    def ignore() -> None:
        for sig in ignoring:
            signal.signal(sig, signal.SIG_IGN)

    return subprocess.Popen([os.fspath(quorvex.binary), *args], cwd=cwd or quorvex.workdir,
                            env=quorvex.environment({**FAST, **(env or {})}), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                            preexec_fn=ignore if ignoring else None)


def taken(project: Path) -> bool:
    """Whether the run has taken a signal (two sent before it takes the first
    would arrive as one)."""
    log = project / "quorvex-cli.log"
    return log.exists() and "received C-c" in log.read_text(errors="replace")


def hang_up(process: subprocess.Popen, project: Path) -> None:
    """What a closed terminal sends the run's process group: a hang-up, and
    another one from the shell that passes it on to its jobs."""
    os.killpg(process.pid, signal.SIGHUP)
    assert wait_until(lambda: taken(project)), "the hang-up was not taken"
    os.killpg(process.pid, signal.SIGHUP)


def interrupt_again(process: subprocess.Popen, project: Path) -> None:
    """A second interrupt: once the run has taken the first, and later than
    the 100 ms within which signals are that same interrupt."""
    assert wait_until(lambda: taken(project)), "the first interrupt was not taken"
    time.sleep(0.15)
    process.send_signal(signal.SIGINT)


def finish(process: subprocess.Popen) -> tuple[str, str]:
    try:
        out, err = process.communicate(timeout=60)
    finally:
        end_all(process)
    return out.decode(errors="replace"), err.decode(errors="replace")


def staged(root: Path) -> list[str]:
    """Payload archives and masked copies anywhere below `root`."""
    return sorted(p.relative_to(root).as_posix() for p in root.rglob("*")
                  if (p.name.startswith("quorvex-code-") and p.suffix == ".zip")
                  or (p.name.startswith("mask-") and p.suffix == ".yaml"))


def aborted_jobs(fake) -> list[str]:
    return [r.path.rsplit("/", 1)[-1] for r in fake.requests("PUT", ABORTS)]


def add_local_command(project: Path, command: str) -> None:
    job = project / "quorvex.yaml"
    job.write_text(job.read_text() + f"\nglobalPre:\n  mode: local\n  commands:\n    - {command}\n")


def write_large_project(project: Path, files: int = 16, size: int = 512 << 20) -> None:
    """Gigabytes to archive that take no room: files of holes, read as zeros."""
    folder = project / "big"
    folder.mkdir()
    for n in range(files):
        with open(folder / f"part-{n:02}.bin", "wb") as part:
            part.truncate(size)


def test_a_hang_up_during_the_archive_aborts_the_job_and_leaves_no_archive(quorvex, fake):
    script_service(fake, running_for=2000)
    project = quorvex.use_project("run-static")
    write_large_project(project)
    process = start(quorvex, *CREDENTIALS)
    archive = project / f"quorvex-code-{JOB}.zip"
    try:
        # The archive file exists from before its first entry: the walk of
        # the gigabytes is under way.
        assert wait_until(archive.exists), "the archive was never begun"
        hang_up(process, project)
    finally:
        out, err = finish(process)

    assert process.returncode == 1, (out, err)
    assert "ERR::JOB::ABT     The run was interrupted." in err, err
    assert aborted_jobs(fake) == [JOB]
    assert staged(project) == []
    assert group_members(process.pid) == []


@pytest.mark.parametrize("sig, ignored_at_start", [
    (signal.SIGHUP, ()),
    (signal.SIGHUP, (signal.SIGHUP,)),
    (signal.SIGINT, (signal.SIGINT, signal.SIGTERM)),
    (signal.SIGTERM, (signal.SIGINT, signal.SIGTERM)),
], ids=["hang-up", "hang-up-under-nohup", "interrupt-ignored-by-the-shell", "terminate-ignored-by-the-shell"])
def test_a_signal_while_the_job_is_tracked(quorvex, fake, tmp_path, sig, ignored_at_start):
    script_service(fake, running_for=3)
    # The first poll of the job waits until the signal has been sent.
    fake.on("GET", f"*/v1.0/job/{JOB}", Response(hold="poll", own=True), times=1)
    project = quorvex.use_project("run-static")
    ignored = tmp_path / "ignored.txt"
    # What a command the run starts has ignored: a hang-up ignored under
    # nohup stays ignored in it.
    add_local_command(project, f"grep SigIgn /proc/$$/status > '{ignored}'")
    process = start(quorvex, *CREDENTIALS, ignoring=ignored_at_start)
    try:
        fake.wait_held("poll", timeout=60)
        if sig == signal.SIGHUP and sig in ignored_at_start:
            os.killpg(process.pid, sig)
        else:
            if sig == signal.SIGHUP:
                hang_up(process, project)
            else:
                os.killpg(process.pid, sig)
            # The job goes on only once the run has taken the signal.
            fake.wait_for("PUT", ABORTS, timeout=60)
        fake.release("poll")
    finally:
        out, err = finish(process)

    ignored_mask = int(ignored.read_text().split()[1], 16)
    command_ignores_hangup = bool(ignored_mask & (1 << (signal.SIGHUP - 1)))
    # The client ignores SIGPIPE and SIGXFSZ; a command it starts gets them
    # back, as from a shell, so that `... | head` in it ends as a user expects.
    assert not ignored_mask & (1 << (signal.SIGPIPE - 1))
    assert not ignored_mask & (1 << (signal.SIGXFSZ - 1))
    if sig == signal.SIGHUP and sig in ignored_at_start:
        # nohup: the run goes on to the job's end as if nothing came.
        assert process.returncode == 0, (out, err)
        assert aborted_jobs(fake) == []
        assert command_ignores_hangup
    else:
        assert process.returncode == 1, (out, err)
        assert "ERR::JOB::ABT     The run was interrupted." in err, err
        assert aborted_jobs(fake) == [JOB]
        assert not command_ignores_hangup
    assert staged(project) == []


@pytest.mark.parametrize("step", ["set-up command", "discovery command"])
def test_a_hang_up_during_a_command_before_the_job_ends_the_command_and_creates_no_job(quorvex, fake, tmp_path, step):
    script_service(fake)
    project = quorvex.use_project("run-static")
    marker = tmp_path / "command.pid"
    # A command deaf to the polite request, as a build tool may be.
    command = f"trap '' INT TERM HUP; echo $$ > '{marker}'; while :; do sleep 1; done"
    if step == "set-up command":
        add_local_command(project, command)
    else:
        job = project / "quorvex.yaml"
        job.write_text(job.read_text().replace("command: type tests.txt", f'command: "{command}"'))
    process = start(quorvex, *CREDENTIALS)
    try:
        assert wait_until(lambda: marker.exists() and marker.read_text().strip() != ""), "the command never ran"
        hang_up(process, project)
    finally:
        out, err = finish(process)

    assert process.returncode == 1, (out, err)
    command_pid = int(marker.read_text())
    assert wait_until(lambda: not alive(command_pid), timeout=20), "the command outlived the run"
    assert fake.requests("POST", "*/api/init") == []
    assert aborted_jobs(fake) == []
    assert staged(project) == []


def test_two_interrupts_end_the_process_a_command_left_in_a_session_of_its_own(quorvex, fake, tmp_path):
    script_service(fake)
    project = quorvex.use_project("run-static")
    command_pid, daemon_pid = tmp_path / "command.pid", tmp_path / "daemon.pid"
    # The command starts a daemon that leaves its group and keeps the
    # command's output open; both are deaf to the polite request.
    daemon = f"trap \\\"\\\" INT TERM HUP; echo \\$\\$ > {daemon_pid}; exec sleep 600"
    add_local_command(project, f"trap '' INT TERM HUP; setsid sh -c \"{daemon}\" & echo $$ > '{command_pid}'; wait")
    process = start(quorvex, *CREDENTIALS)
    try:
        assert wait_until(lambda: all(p.exists() and p.read_text().strip() for p in (command_pid, daemon_pid))), \
            "the command and its daemon never ran"
        process.send_signal(signal.SIGINT)
        # The second comes while the first still waits for the deaf command.
        interrupt_again(process, project)
    finally:
        out, err = finish(process)

    assert process.returncode == 1, (out, err)
    for marker in (command_pid, daemon_pid):
        pid = int(marker.read_text())
        assert wait_until(lambda: not alive(pid), timeout=20), f"{marker.name} outlived the run"
    assert fake.requests("POST", "*/api/init") == []


# ---- the masked copy of the job file ----

def test_an_interrupt_while_the_masked_copy_goes_up_leaves_no_copy(quorvex, fake):
    script_service(fake, running_for=2000)
    fake.on("PUT", f"/minio/{JOB}/raw.yaml", Response(hold="raw", own=True))
    project = quorvex.use_project("run-static")
    process = start(quorvex, *CREDENTIALS)
    try:
        fake.wait_held("raw", timeout=60)
        assert (project / f"mask-{JOB}.yaml").exists(), "the copy goes up from beside the job file"
        process.send_signal(signal.SIGINT)
    finally:
        out, err = finish(process)
    assert process.returncode == 1, (out, err)
    assert aborted_jobs(fake) == [JOB]
    assert staged(project) == []


def test_an_interrupt_while_the_demo_jobs_masked_copy_goes_up_leaves_no_copy(quorvex, fake, tmp_path):
    serve_demo_job(fake)
    fake.on("PUT", "/minio/*/raw.yaml", Response(hold="raw", own=True))
    write_project(quorvex.workdir, SOURCES)
    path = hanging_tools(tmp_path, "none", tmp_path / "unused")
    process = start(quorvex, "analyze", "--remote", "--local-resolver", env={**CI, **REMOTE, "PATH": path})
    try:
        fake.wait_held("raw", timeout=60)
        assert staged(quorvex.workdir / ".quorvex"), "the demo job's copy goes up from the work folder"
        process.send_signal(signal.SIGINT)
    finally:
        out, err = finish(process)
    assert process.returncode == 1, (out, err)
    assert aborted_jobs(fake) == list(fake.created_jobs())
    assert staged(quorvex.workdir) == []


def test_a_masked_copy_that_a_killed_run_left_never_goes_into_a_payload(quorvex, fake):
    script_service(fake)
    # The first run is killed outright while its masked copy goes up.
    fake.on("PUT", f"/minio/{JOB}/raw.yaml", Response(hold="raw", own=True), times=1)
    project = quorvex.use_project("run-static")
    killed = start(quorvex, *CREDENTIALS, "--no-track")
    try:
        fake.wait_held("raw", timeout=60)
    finally:
        end_all(killed)
    fake.release("raw")
    assert staged(project) == [f"mask-{JOB}.yaml"], "a killed run leaves its copy"
    other = "0d9f3c2e-1a4b-4c5d-8e6f-7a8b9c0d1e2f"
    (project / "sub").mkdir()
    (project / "sub" / f"mask-{other}.yaml").write_text("key: left by a power cut\n")

    again = start(quorvex, *CREDENTIALS, "--no-track")
    out, err = finish(again)
    assert again.returncode == 0, (out, err)
    names = zipfile.ZipFile(io.BytesIO(fake.stored(f"/minio/{JOB}/quorvex-code-{JOB}.zip"))).namelist()
    assert [n for n in names if "mask-" in n] == [], names
    assert "tests.txt" in names
    # This run's own copy went once it was uploaded; the other is the
    # project's to clear.
    assert staged(project) == [f"sub/mask-{other}.yaml"]


# ---- one abort whatever asks for it ----

TUNNEL_ARCH = {"x86_64": "amd64", "aarch64": "arm64"}.get(platform.machine(), "amd64")


@pytest.mark.parametrize("first", ["the tunnel fails", "Ctrl-C"])
def test_a_tunnel_that_fails_while_a_ctrl_c_arrives_aborts_the_job_once(quorvex, fake, tmp_path, first):
    script_service(fake, running_for=100000)
    triggers = tmp_path / "triggers"
    triggers.mkdir()
    events = tmp_path / "tunnel-events"
    fake.serve_tunnel_binary(f"/tunnel/v3/linux/{TUNNEL_ARCH}/QZ", events_file=events, default="fail-after",
                             trigger_dir=triggers)
    # The abort waits for its answer while the other asks for it too.
    fake.on("PUT", ABORTS, Response(hold="abort", own=True))
    project = quorvex.use_project("run-static")
    add_to_job_file(quorvex, "tunnel: true\n")
    process = start(quorvex, *CREDENTIALS)
    log = project / "quorvex-cli.log"

    def tunnel_fails() -> None:
        (triggers / "fail-1").touch()
        assert wait_until(lambda: log.exists() and "Aborting job!" in log.read_text(errors="replace")), \
            "the tunnel's failure was not heard"

    def ctrl_c() -> None:
        os.killpg(process.pid, signal.SIGINT)
        assert wait_until(lambda: taken(project)), "the interrupt was not taken"

    try:
        fake.wait_for("GET", f"*/v1.0/job/{JOB}", count=2, timeout=60)
        steps = [tunnel_fails, ctrl_c] if first == "the tunnel fails" else [ctrl_c, tunnel_fails]
        steps[0]()
        fake.wait_held("abort", timeout=60)
        steps[1]()
        # Whatever came second had its time to send an abort of its own.
        time.sleep(0.5)
        fake.release("abort")
    finally:
        out, err = finish(process)
    assert process.returncode == 1, (out, err)
    assert aborted_jobs(fake) == [JOB]
    assert staged(project) == []


@pytest.mark.parametrize("step, request_held", [
    ("dispatch", ("POST", "*/api/dispatcher")),
    ("code upload", ("PUT", f"/minio/{JOB}/quorvex-code-{JOB}.zip")),
])
def test_an_interrupted_request_says_interrupted_in_the_programs_words(quorvex, fake, step, request_held):
    script_service(fake)
    fake.on(*request_held, Response(hold="held", own=True), times=1)
    project = quorvex.use_project("run-static")
    process = start(quorvex, *CREDENTIALS)
    try:
        fake.wait_held("held", timeout=60)
        process.send_signal(signal.SIGINT)
    finally:
        out, err = finish(process)
    text = out + err + (project / "quorvex-cli.log").read_text(errors="replace")
    assert process.returncode == 1, (out, err)
    assert "context canceled" not in text, text
    assert "interrupted" in out + err, (out, err)
    assert aborted_jobs(fake) == [JOB]
