"""Fixtures of the end-to-end suite: a fake service per test, the hosts file
that points the client at it, and a runner of the real binary."""

from __future__ import annotations

import json
import os
import signal

import pytest

import harness
from fakeservice import release_held_ports
from harness import FakeService, Quorvex, binary_path, runner_prefix, target_os


def pytest_configure(config):
    # A binary started with the hang-up ignored keeps ignoring it, as a program
    # started under nohup should; the suite itself may run so (nohup, some CI
    # runners), and the binaries it starts must meet the hang-up as a
    # terminal's programs do. Tests of the ignored hang-up set it themselves.
    if hasattr(signal, "SIGHUP"):
        signal.signal(signal.SIGHUP, signal.SIG_DFL)
    config.addinivalue_line(
        "markers", "slow: the test waits on real time the product's own limits set (a 40 s answer against a "
                   "60 s time-out); few of them, run beside the rest")
    config.addinivalue_line(
        "markers", "posix_only(reason): the test needs a POSIX build of the binary (shell scripts as "
                   "helpers, POSIX signals); skipped against the Windows build")
    # Every run has a HOME of its own: without a named prefix, wine would make
    # a whole new one (hundreds of megabytes, seconds to start) in each.
    if target_os() == "windows" and runner_prefix() and not os.environ.get("WINEPREFIX"):
        raise pytest.UsageError("the Windows build runs under wine with WINEPREFIX set to one prefix for the "
                                "whole suite (scripts/test-windows.sh makes one)")


def pytest_collection_modifyitems(config, items):
    if target_os() != "windows":
        return
    for item in items:
        marker = item.get_closest_marker("posix_only")
        if marker is not None:
            reason = marker.kwargs.get("reason") or (marker.args[0] if marker.args else "POSIX only")
            item.add_marker(pytest.mark.skip(reason=f"not for the Windows build: {reason}"))


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_setup(item):
    harness.RUNS.clear()
    harness.STARTED.clear()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_teardown(item):
    """The ports a test held are given up once its fixtures have ended the
    programs that listened there."""
    yield
    release_held_ports()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A test that failed with the binary run through a runner (wine) carries
    its node ID and the binary's runs into the JUnit XML: scripts/wine-reruns
    runs it once more only when a run shows that the runner failed to start
    the program."""
    outcome = yield
    report = outcome.get_result()
    if not report.failed or not runner_prefix():
        return
    if not any(name == "nodeid" for name, _ in item.user_properties):
        item.user_properties.append(("nodeid", item.nodeid))
    for run in harness.RUNS + harness.ended_unread_runs():
        item.user_properties.append(("quorvex_run", json.dumps(
            {"args": run.args, "status": run.returncode, "stdout": run.stdout, "stderr": run.stderr})))
    harness.RUNS.clear()
    harness.STARTED.clear()


@pytest.fixture
def fake():
    service = FakeService().start()
    try:
        yield service
    finally:
        service.stop()


@pytest.fixture
def hosts_file(fake, tmp_path):
    """The client's hosts file; rewrite it with fake.hosts_file(hosts_file, extra=...)."""
    return fake.hosts_file(tmp_path / "hosts.json")


@pytest.fixture
def quorvex(tmp_path, hosts_file):
    return Quorvex(binary_path(), tmp_path, hosts_file)
