"""The ports a test holds: a refusing port refuses connections and cannot be
bound by anyone else while it is held; a reserved port lies outside the
system's ephemeral range, is never handed to a second holder, and is free
again once released."""

from __future__ import annotations

import socket

import pytest

from fakeservice import RefusingPort, ReservedPort
from fakeservice import ports
from fakeservice.ports import _ephemeral_range


def bind(port: int, reuse: bool) -> None:
    with socket.socket() as other:
        if reuse:
            other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        other.bind(("127.0.0.1", port))


@pytest.mark.parametrize("reuse", [False, True], ids=["plain bind", "SO_REUSEADDR"])
def test_a_refusing_port_refuses_and_stays_its_own_until_closed(reuse):
    with RefusingPort() as refusing:
        with pytest.raises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", refusing.port), timeout=30)
        with pytest.raises(OSError):
            bind(refusing.port, reuse)
        assert refusing.url == f"http://127.0.0.1:{refusing.port}"
    bind(refusing.port, reuse)


def test_a_reserved_port_is_outside_the_ephemeral_range_and_held_by_one_holder(monkeypatch):
    low, high = _ephemeral_range()
    with ReservedPort() as first:
        assert not low <= first.port <= high
        # A second holder offered the same port first takes another.
        candidates = ports._candidates
        monkeypatch.setattr(ports, "_candidates", lambda: [first.port, *candidates()])
        with ReservedPort() as second:
            assert second.port != first.port
        # What the program under test does with it.
        with socket.socket() as server:
            server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            server.bind(("127.0.0.1", first.port))
            server.listen(1)
    # Released, it is the next holder's.
    with ReservedPort() as again:
        assert again.port == first.port
