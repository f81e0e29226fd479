"""Whole runs at the limits a machine or a container sets: thousands of
artifact links on a fixed pool of workers, in the memory of hundreds; an
address space, a number of open files, a file size and a number of threads
that the run cannot exceed. Whatever the limit, every file is saved or named,
a write or a thread the system refuses is the failure of the step that
needed it (the job aborted once), and the program never dies of it; nor
does `serve`, under any limit of threads."""

from __future__ import annotations

import contextlib
import json
import os
import platform
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

import harness
from fakeservice import Response, reserved_port
from harness import FIXTURE_PROJECTS, MeasuredPopen, wait_until
from test_run import CREDENTIALS, FAST, JOB, script_service
from test_run_downloads import artifacts, ended_service, job_file

POSIX_LIMITS = pytest.mark.posix_only(reason="the limits are set with prlimit, for the process it runs")
ABORTS = "*/v1.0/abort/*"
SUCCESS = "Job artifacts downloaded successfully"
NOT_SAVED = re.compile(r"(\d+) of (\d+) files not saved")


def serve_links(fake, count: int) -> list[str]:
    """A job whose one task left `count` small artifacts, numbered 1."""
    ended_service(fake, tasks=("t1",))
    paths = [f"/artefacts/t1/logs/f{k}.txt" for k in range(count)]
    fake.artifacts.load({"tasks": {"t1": {"links": [fake.url + p for p in paths], "number": 1}},
                         "files": {p: {"content": p} for p in paths}})
    return [f"1/logs/f{k}.txt" for k in range(count)]


def limited(quorvex, limits: list[str], *args: str, cwd: Path | None = None, env: dict | None = None,
            prefix: tuple[str, ...] = (), timeout: float = 120) -> tuple[int, str, str, float]:
    """The binary run under prlimit's `limits` (and `prefix`, a program that
    runs it), through pipes: its status, output, errors and how long it
    took."""
    if shutil.which("prlimit") is None:
        pytest.skip("prlimit (util-linux) is not installed")
    command = ["prlimit", *limits, "--", *prefix, os.fspath(quorvex.binary), *CREDENTIALS, *args]
    began = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd or quorvex.workdir, env=env or quorvex.environment(FAST),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        pytest.fail(f"still running after {timeout} s:\n{out.decode(errors='replace')[-3000:]}\n"
                    f"{err.decode(errors='replace')[-3000:]}")
    return (process.returncode, out.decode(errors="replace"), err.decode(errors="replace"),
            time.monotonic() - began)


def saved_files(quorvex) -> set[str]:
    return {p.relative_to(artifacts(quorvex)).as_posix() for p in artifacts(quorvex).rglob("*") if p.is_file()}


def logged_not_saved(project: Path) -> set[str]:
    """The files the log file names, one line each, as not saved."""
    records = [json.loads(line) for line in (project / "quorvex-cli.log").read_text().splitlines() if line]
    found = set()
    for record in records:
        match = re.search(r"Not saved: (\S+) \(", record.get("msg", ""))
        if match:
            found.add(match.group(1))
    return found


def assert_every_file_saved_or_named(quorvex, names: list[str], status: int, console: str) -> None:
    """What a download under a limit may end with: every file saved, or the
    files not saved counted in the failure's line and each named in the log
    file; the exit status stays the job's, and success is said only when
    nothing is missing."""
    assert status == 0, console
    saved = saved_files(quorvex)
    assert saved <= set(names), sorted(saved - set(names))[:5]
    missing = set(names) - saved
    if not missing:
        assert SUCCESS in console, console[-3000:]
        return
    assert SUCCESS not in console, console[-3000:]
    counted = NOT_SAVED.search(console)
    assert counted, console[-3000:]
    assert (int(counted[1]), int(counted[2])) == (len(missing), len(names)), counted[0]
    assert logged_not_saved(quorvex.workdir) == missing
    assert [p.name for p in artifacts(quorvex).rglob("*") if ".part-" in p.name] == []


# Forks the command and writes its peak resident bytes to argv[1]: the peak
# wait4 gives counts the memory of the process the command was forked from,
# which, forked from the test's own process (the fake service and all it has
# recorded), would be the test's and not the command's.
OWN_PEAK = """
import os, sys
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write(str(usage.ru_maxrss * 1024))
sys.exit(os.waitstatus_to_exitcode(status))
"""


def own_peak_run(quorvex, *args: str, env: dict) -> tuple[int, str, int]:
    """The binary run from a small process of its own: its status, output
    and its own peak resident bytes (exact above the small process's, a few
    megabytes)."""
    peak = quorvex.workdir.parent / "peak"
    result = subprocess.run([sys.executable, "-I", "-S", "-c", OWN_PEAK, os.fspath(peak), os.fspath(quorvex.binary),
                             *args], cwd=quorvex.workdir, env=quorvex.environment(env), stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=600)
    return result.returncode, (result.stdout + result.stderr).decode(errors="replace"), int(peak.read_text())


@pytest.mark.posix_only(reason="the process measured under wine is wine's own, whose memory comes on top")
def test_five_thousand_links_are_all_saved_in_the_memory_of_five_hundred(fake, quorvex):
    peaks = {}
    env = {**FAST, **harness.unquarantined()}
    for count in (500, 5000):
        names = serve_links(fake, count)
        job_file(quorvex)
        status, output, peaks[count] = own_peak_run(quorvex, *CREDENTIALS, "--download-artifacts", env=env)
        assert status == 0, output[-3000:]
        assert SUCCESS in output, output[-3000:]
        assert saved_files(quorvex) == set(names)
        fake.artifacts.reset()
    print("\npeak memory: " + ", ".join(f"{n:,} links {p / 2**20:.1f} MiB" for n, p in peaks.items()))
    # One thread per link held about 37 KB each until the end: 5,000 links
    # took five times the memory of 500.
    assert peaks[5000] <= 1.5 * peaks[500], {n: f"{p / 2**20:.1f} MiB" for n, p in peaks.items()}


@POSIX_LIMITS
def test_under_an_address_space_limit_every_link_is_saved_or_named(fake, quorvex):
    if harness.sanitized():
        pytest.skip("AddressSanitizer reserves more address space than any such limit")
    names = serve_links(fake, 2500)
    job_file(quorvex)
    # 6 GB: a stack for each of 2,500 threads would need more than three
    # times that.
    status, out, err, _ = limited(quorvex, ["--as=6000000000"], "--download-artifacts", timeout=600)
    assert_every_file_saved_or_named(quorvex, names, status, out + err)


@POSIX_LIMITS
def test_with_thirty_two_open_files_the_download_ends_in_time_every_file_saved_or_named(fake, quorvex):
    names = serve_links(fake, 2000)
    job_file(quorvex)
    status, out, err, took = limited(quorvex, ["--nofile=32"], "--download-artifacts", timeout=300)
    # No worker holds a file open while it waits to ask again: the download
    # never crawls for want of descriptors.
    assert took < 60, f"took {took:.0f} s"
    assert_every_file_saved_or_named(quorvex, names, status, out + err)


def staged_or_partial(project: Path) -> list[str]:
    return sorted(p.name for p in project.rglob("*")
                  if p.name.startswith("quorvex-code") or ".part-" in p.name or p.name.startswith(".quorvex-code"))


@POSIX_LIMITS
def test_an_archive_over_the_file_size_limit_fails_the_run_naming_the_write_and_aborts_once(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-static")
    # Random bytes do not compress: the archive outgrows the limit.
    (quorvex.workdir / "data.bin").write_bytes(os.urandom(3 << 20))
    status, out, err, _ = limited(quorvex, [f"--fsize={1 << 20}"])
    # Not killed by SIGXFSZ: the failed write is the archive step's error.
    assert status == 1, (out, err)
    archive = quorvex.workdir / f"quorvex-code-{JOB}.zip"
    assert f"write {archive}: File too large" in harness.posix_paths(err), err
    assert [r.path.rsplit("/", 1)[-1] for r in fake.requests("PUT", ABORTS)] == [JOB]
    assert fake.dispatched() == []
    assert staged_or_partial(quorvex.workdir) == []


@POSIX_LIMITS
def test_an_artifact_over_the_file_size_limit_is_named_and_leaves_no_part(fake, quorvex):
    ended_service(fake, tasks=("t1",))
    small = [f"/artefacts/t1/logs/f{k}.txt" for k in range(5)]
    big = "/artefacts/t1/logs/big.bin"
    fake.artifacts.load({"tasks": {"t1": {"links": [fake.url + p for p in [*small, big]], "number": 1}},
                         "files": {**{p: {"content": p} for p in small}, big: {"content": "b" * (2 << 20)}}})
    job_file(quorvex)
    status, out, err, _ = limited(quorvex, [f"--fsize={1 << 20}"], "--download-artifacts")
    assert status == 0, (out, err)
    assert "1 of 6 files not saved: 1/logs/big.bin (write " in out + err, out + err
    assert "File too large" in out + err
    assert saved_files(quorvex) == {f"1/logs/f{k}.txt" for k in range(5)}
    assert staged_or_partial(quorvex.workdir) == []


# ---- a user's limit of processes and threads ----

def spare_uid() -> int:
    """A user ID that no process runs as, for this test alone: the limit on
    processes counts every process and thread of the user."""
    taken = set()
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                taken.add(entry.stat().st_uid)
            except OSError:
                pass
    uid = 61000 + os.getpid() % 4000
    while uid in taken:
        uid += 1
    return uid


def processes_of(uid: int) -> list[int]:
    pids = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if entry.stat().st_uid == uid:
                    pids.append(int(entry.name))
            except OSError:
                pass
    return pids


@contextlib.contextmanager
def spare_user_folder(quorvex, prefix: str):
    """A folder a user of its own can reach (pytest's own is private to
    root), with a home and the hosts file: the user and the folder. At the
    end the user's processes are ended and the folder removed. Hand what the
    test puts there to the user with hand_over."""
    uid = spare_uid()
    root = Path(tempfile.mkdtemp(prefix=prefix))
    try:
        root.chmod(0o755)
        (root / "home").mkdir()
        shutil.copy(quorvex.hosts_file, root / "hosts.json")
        yield uid, root
    finally:
        for pid in processes_of(uid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(root, ignore_errors=True)


def hand_over(root: Path, uid: int) -> None:
    for path in [root, *root.rglob("*")]:
        os.chown(path, uid, uid)


@POSIX_LIMITS
def test_a_run_whose_tunnel_threads_cannot_start_fails_naming_them_and_aborts_once(fake, quorvex):
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        pytest.skip("the run needs a user of its own (setpriv as root): root's processes have no such limit")
    script_service(fake)
    arch = {"x86_64": "amd64", "aarch64": "arm64"}.get(platform.machine(), "amd64")
    with spare_user_folder(quorvex, "qvx-threads-") as (uid, root):
        fake.serve_tunnel_binary(f"/tunnel/v3/linux/{arch}/QZ", events_file=root / "tunnel-events")
        project = root / "project"
        shutil.copytree(FIXTURE_PROJECTS / "run-static", project)
        # Ten tests on ten machines, a tunnel instance for each: each instance
        # has a launcher thread, and under 16 processes and threads the
        # launchers cannot all start.
        (project / "tests.txt").write_text("".join(f"tests/t{k}.sh\n" for k in range(10)))
        for k in range(10):
            (project / "tests" / f"t{k}.sh").write_text("true\n")
        text = (project / "quorvex.yaml").read_text().replace("concurrency: 2", "concurrency: 10")
        (project / "quorvex.yaml").write_text(text + "tunnel: true\ntunnelOpts:\n  testsPerTunnel: 1\n")
        hand_over(root, uid)
        env = quorvex.environment({**FAST, "HOME": str(root / "home"), "QVX_HOSTS_FILE": str(root / "hosts.json"),
                                   # The leak check at exit would need a thread of its own.
                                   "ASAN_OPTIONS": "detect_leaks=0"})
        status, out, err, _ = limited(
            quorvex, ["--nproc=16"], cwd=project, env=env,
            prefix=("setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"))
    # Said and handled as the tunnel start's failure, not a crash.
    assert status == 1, (status, out, err)
    assert "terminate called" not in err and "std::system_error" not in err, err
    assert re.search(r"Error: tunnel instance #\d+ cannot start: cannot start a thread: ", err), err
    assert [r.path.rsplit("/", 1)[-1] for r in fake.requests("PUT", ABORTS)] == [JOB]
    assert fake.dispatched() == []


def serve_health(port: int) -> bool:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as peer:
            peer.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            answer = b""
            while chunk := peer.recv(4096):
                answer += chunk
        return answer.startswith(b"HTTP/1.1 200 ") and answer.endswith(b"OK")
    except OSError:
        return False


@POSIX_LIMITS
def test_serve_whose_threads_cannot_start_says_so_or_serves_and_never_crashes(fake, quorvex):
    if os.geteuid() != 0 or shutil.which("setpriv") is None or shutil.which("prlimit") is None:
        pytest.skip("serve needs a user of its own (setpriv as root): root's processes have no such limit")
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": []}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": "0.2.260"}))
    outcomes = {}
    with spare_user_folder(quorvex, "qvx-serve-threads-") as (uid, root):
        (root / "project").mkdir()
        hand_over(root, uid)
        env = quorvex.environment({"CI": "true", "HOME": str(root / "home"),
                                   "QVX_HOSTS_FILE": str(root / "hosts.json"), "ASAN_OPTIONS": "detect_leaks=0"})
        # From a limit under which the first of serve's threads cannot start
        # to one under which all that serving needs can: each thread serve
        # starts is, at some limit, the first that cannot.
        for limit in range(3, 17):
            port = reserved_port()
            process = subprocess.Popen(
                ["prlimit", f"--nproc={limit}", "--", "setpriv", f"--reuid={uid}", f"--regid={uid}",
                 "--clear-groups", os.fspath(quorvex.binary), "serve", "-u", "u", "-k", "k", "--disable-updates",
                 "--cli-server-port", str(port)],
                cwd=root / "project", env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, start_new_session=True)
            try:
                assert wait_until(lambda: process.poll() is not None or serve_health(port)), limit
                served = process.poll() is None
                if served:
                    process.send_signal(signal.SIGTERM)
                _, err = process.communicate(timeout=120)
            finally:
                if process.poll() is None:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
            err = err.decode(errors="replace")
            assert "terminate called" not in err and "std::system_error" not in err, (limit, err)
            if served:
                assert process.returncode == 0, (limit, err)
            else:
                # Said as the failure of what needed the thread.
                assert process.returncode == 1, (limit, process.returncode, err)
                assert "cannot start a thread: " in err, (limit, err)
            outcomes[limit] = "served" if served else err.strip().splitlines()[-1]
    print("\n" + "\n".join(f"--nproc={k}: {v}" for k, v in outcomes.items()))
    # The table reaches both ends: a serve that could not start and one that
    # served.
    assert "served" in outcomes.values() and set(outcomes.values()) != {"served"}, outcomes
