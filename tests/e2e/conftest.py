"""Fixtures of the end-to-end suite: a fake service per test, the hosts file
that points the client at it, and a runner of the real binary."""

from __future__ import annotations

import pytest

from harness import FakeService, Quorvex, binary_path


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
