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

from fakeservice import Response
from harness import alive, wait_until
from test_analyze import CI, REMOTE, serve_demo_job, write_project
from test_serve_engines import group_members
from test_signals import end_all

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
        end_all(process)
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


# ---- a run interrupted before its job exists ----

# The steps of a run before its job is asked for that wait on the service,
# each by the request it sends.
HELD_BEFORE_THE_JOB = {
    "feature flags": ("GET", "*/v1.0/featureflags"),
    "version check": ("GET", "*/v1.0/asset-version/cli"),
    "login": ("POST", "*/api/user/token/auth"),
    "preferences": ("GET", "*/api/org_preferences/*"),
    "catalogue": ("GET", "*/os-versions-and-platform-config"),
    "secrets list": ("GET", "*/all-secrets/list"),
}
# What a finished run leaves in the project besides its own files.
LEFT_BY_A_FINISHED_RUN = {".quorvex", ".quorvex/result.json", ".updatedquorvex.yaml", "quorvex-cli.log"}
BLAMES_THE_NETWORK = ("Facing problem in connecting", "firewall", "is reachable from your network")


def project_files(root: Path) -> set[str]:
    return {p.relative_to(root).as_posix() for p in root.rglob("*")}


def held(fake, name: str) -> bool:
    """Whether the fake holds a request under `name` now."""
    try:
        fake.wait_held(name, timeout=0.05)
    except TimeoutError:
        return False
    return True


def assert_nothing_of_the_job(fake, quorvex, before: set[str], out: str, err: str) -> None:
    """No job was asked for, so nothing was uploaded, dispatched or aborted,
    and the project holds nothing a finished run would not leave."""
    assert fake.requests("POST", "*/api/init") == [], (out, err)
    assert fake.requests("PUT") == [], "no upload and no abort"
    assert fake.requests("POST", "*/api/dispatcher") == []
    added = project_files(quorvex.workdir) - before
    assert added <= LEFT_BY_A_FINISHED_RUN, added
    for blame in BLAMES_THE_NETWORK:
        assert blame not in out + err, (out, err)


@pytest.mark.parametrize("step, sig", [
    ("feature flags", signal.SIGINT), ("version check", signal.SIGTERM), ("login", signal.SIGINT),
    ("login", signal.SIGTERM), ("preferences", signal.SIGINT), ("catalogue", signal.SIGINT),
    ("catalogue", signal.SIGTERM), ("secrets list", signal.SIGINT), ("secrets list", signal.SIGTERM)])
def test_an_interrupt_while_a_step_before_the_job_waits_ends_the_run_with_no_job(quorvex, fake, step, sig):
    from test_run import CREDENTIALS, FAST, script_service
    script_service(fake)
    quorvex.use_project("run-static")
    before = project_files(quorvex.workdir)
    method, path = HELD_BEFORE_THE_JOB[step]
    # Held until the fake stops: the run must not wait it out.
    fake.on(method, path, Response(hold="never"))
    process = start(quorvex, *CREDENTIALS, env=FAST)

    elapsed, out, err = interrupt_when(process, lambda: held(fake, "never"), sig)

    assert process.returncode == 1, (out, err)
    assert elapsed < STOP_BOUND, (elapsed, out, err)
    # The held request is the last the service saw: no step began after it.
    last = fake.requests()[-1]
    assert (last.method, fake.requests(method, path)[-1].path) == (method, last.path), [
        (r.method, r.path) for r in fake.requests()]
    assert_nothing_of_the_job(fake, quorvex, before, out, err)


@pytest.mark.parametrize("step", ["local command", "helper download"])
def test_an_interrupt_during_a_local_step_before_the_job_ends_the_run_with_no_job(quorvex, fake, tmp_path, step):
    from test_run import CREDENTIALS, FAST, script_service
    script_service(fake)
    project = quorvex.use_project("run-static")
    job = project / "quorvex.yaml"
    marker = tmp_path / "sleeper.pid"
    if step == "local command":
        # A set-up command that ignores the signal, as a build tool may.
        job.write_text(job.read_text() + "\nglobalPre:\n  mode: local\n  commands:\n"
                       f"    - trap '' INT TERM; echo $$ > '{marker}'; while :; do sleep 1; done\n")
        started = marker.exists
    else:
        job.write_text(job.read_text().replace("command: type tests.txt", "command: fennick --list"))
        fake.on("GET", "*/v1.0/fennick-version", Response(body={"min": "1.0.0", "max": "1.2.0"}))
        fake.on("GET", "*/quorvex/linux/fennick", Response(hold="never"))
        started = lambda: held(fake, "never")
    before = project_files(project)
    process = start(quorvex, *CREDENTIALS, env=FAST)

    elapsed, out, err = interrupt_when(process, started, signal.SIGINT)

    assert process.returncode == 1, (out, err)
    assert elapsed < STOP_BOUND, (elapsed, out, err)
    assert_nothing_of_the_job(fake, quorvex, before, out, err)
    if step == "local command":
        assert wait_until(lambda: not alive(int(marker.read_text())), timeout=20), "the command outlived the run"
    else:
        assert "ERR::FENNICK::DOWN" not in out + err, (out, err)
        assert "interrupted" in out + err, (out, err)


def test_an_interrupt_while_the_job_is_asked_for_aborts_it_once_it_exists(quorvex, fake):
    from test_run import CREDENTIALS, FAST, JOB, script_service
    script_service(fake, running_for=100000)
    quorvex.use_project("run-static")
    # The job is created once the run has taken the signal.
    fake.on("POST", "*/api/init", Response(hold="creation", own=True))
    process = start(quorvex, *CREDENTIALS, env=FAST)
    log = quorvex.workdir / "quorvex-cli.log"
    try:
        fake.wait_held("creation", timeout=60)
        process.send_signal(signal.SIGINT)
        assert wait_until(lambda: log.exists() and "received C-c" in log.read_text(errors="replace"))
        fake.release("creation")
        out, err = process.communicate(timeout=60)
    finally:
        end_all(process)
    out, err = out.decode(errors="replace"), err.decode(errors="replace")

    assert process.returncode == 1, (out, err)
    assert "ERR::JOB::ABT     The run was interrupted." in err, err
    aborts = fake.requests("PUT", "*/v1.0/abort/*")
    assert [a.path.rsplit("/", 1)[-1] for a in aborts] == [JOB], aborts
    # Nothing of the job went up or out after the signal.
    assert [r.path for r in fake.requests("PUT") if "/abort/" not in r.path] == []
    assert fake.requests("POST", "*/api/dispatcher") == []


def test_ctrl_c_during_the_demo_jobs_login_creates_no_job(quorvex, fake, tmp_path):
    serve_demo_job(fake)
    write_project(quorvex.workdir, SOURCES)
    path = hanging_tools(tmp_path, "none", tmp_path / "unused")
    fake.on("POST", "*/api/user/token/auth", Response(hold="never"))
    process = start(quorvex, "analyze", "--remote", "--local-resolver", env={**CI, **REMOTE, "PATH": path})

    elapsed, out, err = interrupt_when(process, lambda: held(fake, "never"), signal.SIGINT)

    assert process.returncode not in (0, None), (out, err)
    assert elapsed < STOP_BOUND, (elapsed, out, err)
    assert [(r.method, r.path) for r in fake.requests()] == [("POST", "/api/user/token/auth")]
    for blame in BLAMES_THE_NETWORK:
        assert blame not in out + err, (out, err)
