"""Signals during a self-update: an interrupt or terminate signal during the
download cancels it, says so, and leaves the binary as it was with no staged
file beside it; while the
restarted binary runs, terminate and hang-up signals sent to the parent reach
it, and it does not outlive a parent that is killed."""

from __future__ import annotations

import os
import platform
import shutil
import signal
import subprocess
import time

import pytest

from fakeservice import Response, shell_script
from harness import Quorvex, alive, binary_path

# POSIX signals to a binary started directly (Windows has console control
# events, and the restart here is a POSIX exec).
pytestmark = pytest.mark.posix_only(reason="POSIX signals sent to the binary started without the runner")

CI = {"CI": "true"}
OS_KEY = platform.system().lower()
RELEASE = f"/quorvex/cli/9.9.9/{OS_KEY}/quorvex"


def script_service(fake) -> None:
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": []}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": "9.9.9"}))


@pytest.fixture
def copied(tmp_path, hosts_file):
    folder = tmp_path / "bin"
    folder.mkdir()
    exe = folder / "quorvex"
    shutil.copy2(binary_path(), exe)
    return Quorvex(exe, tmp_path, hosts_file)


def start(runner: Quorvex, *args: str) -> subprocess.Popen:
    return subprocess.Popen([os.fspath(runner.binary), *args], cwd=runner.workdir, env=runner.environment(CI),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)


def wait_until(predicate, timeout: float = 20) -> bool:
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return False


def end_all(process: subprocess.Popen) -> None:
    """Ends the run and whatever it started (its session), whatever happened."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()



@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
def test_a_signal_during_a_stalled_download_leaves_no_staged_file(copied, fake, sig):
    script_service(fake)
    # The first bytes come, then the release stalls.
    fake.on("GET", RELEASE, Response(chunks=[b"#!/bin/sh\n" * 100, b"exit 0\n"], chunk_delay=30))
    before = copied.binary.read_bytes()
    folder = copied.binary.parent

    process = start(copied, "update", "-u", "u", "-k", "k")
    try:
        staged = lambda: [p for p in folder.iterdir() if p.name.startswith(".quorvex.new-") and p.stat().st_size > 0]
        assert wait_until(lambda: bool(staged())), "the download never started"
        # Not runnable while it is incomplete.
        assert all(p.stat().st_mode & 0o777 == 0o600 for p in staged())
        process.send_signal(sig)
        out, err = process.communicate(timeout=60)
    finally:
        end_all(process)
    assert process.returncode == 1, (out, err)
    assert sorted(p.name for p in folder.iterdir()) == ["quorvex"]
    assert copied.binary.read_bytes() == before
    # The interrupt is said once, as what stopped the download: the network
    # is not blamed for it.
    text = (out + err).decode()
    assert text.count("the update was interrupted") == 1, text
    for blame in ("Facing problem in connecting", "is reachable from your network", "Unable to update binary"):
        assert blame not in text, text


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP])
def test_a_signal_to_the_parent_reaches_the_restarted_binary(copied, fake, tmp_path, sig):
    pid_file = tmp_path / "child.pid"
    script_service(fake)
    fake.serve_file(RELEASE, shell_script(f"echo $$ > '{pid_file}'\nexec sleep 60"))

    process = start(copied, "update", "-u", "u", "-k", "k")
    try:
        assert wait_until(lambda: pid_file.exists() and pid_file.read_text().strip() != ""), "no child ran"
        child = int(pid_file.read_text())
        process.send_signal(sig)
        process.communicate(timeout=60)
        assert wait_until(lambda: not alive(child), timeout=60), "the restarted binary runs on alone"
    finally:
        end_all(process)
    assert process.returncode == 128 + sig


@pytest.mark.skipif(platform.system() != "Linux", reason="the parent-death signal is Linux's")
def test_the_restarted_binary_ends_with_a_killed_parent(copied, fake, tmp_path):
    pid_file = tmp_path / "child.pid"
    script_service(fake)
    # A program that ends on a terminate signal (a shell waiting on a sleep
    # would wait for the sleep first).
    fake.serve_file(RELEASE, shell_script(f"echo $$ > '{pid_file}'\nexec sleep 60"))

    process = start(copied, "update", "-u", "u", "-k", "k")
    try:
        assert wait_until(lambda: pid_file.exists() and pid_file.read_text().strip() != ""), "no child ran"
        child = int(pid_file.read_text())
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=60)
        assert wait_until(lambda: not alive(child), timeout=60), "the restarted binary outlived its parent"
    finally:
        end_all(process)
