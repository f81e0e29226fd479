"""Loopback ports that stay a test's own for as long as it holds them, however
many tests and suites run on the machine side by side. A port found free and
closed again before it is used may meanwhile go to another test's server, and
a test that counts on it being refused, or on being able to listen there,
then meets that server instead.

RefusingPort: a socket bound to a port and never listening. Connecting to the
port is refused, and no other socket can bind it while it is held.

ReservedPort: a port for the program under test to listen on, which the test
cannot hold itself. It is taken from outside the system's range of ephemeral
ports (those the system gives a bind to port 0 and an outgoing connection),
so that only a bind that names it can take it, and is claimed with a lock file
that every user of this module holds for as long as it has the port.
reserved_port() gives one held until release_held_ports(), which the suites
call when each test ends. Standard library only; POSIX (the tests' own side
runs on Linux, also for the Windows build)."""

from __future__ import annotations

import fcntl
import os
import random
import socket
import tempfile
from pathlib import Path

LOCK_FOLDER = Path(tempfile.gettempdir()) / "quorvex-test-ports"
# The lowest port handed out: well above the ports that services own.
LOWEST = 10000


class RefusingPort:
    """A loopback port whose connections are refused until close()."""

    def __init__(self) -> None:
        self._socket: socket.socket | None = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # Without SO_REUSEADDR, and never listening: no other socket can bind
        # the port, and a connection to it finds nobody.
        self._socket.bind(("127.0.0.1", 0))
        self.port: int = self._socket.getsockname()[1]

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def close(self) -> None:
        if self._socket is not None:
            self._socket.close()
            self._socket = None

    def __enter__(self) -> "RefusingPort":
        return self

    def __exit__(self, *_) -> None:
        self.close()


def _ephemeral_range() -> tuple[int, int]:
    try:
        low, high = Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split()[:2]
        return int(low), int(high)
    except (OSError, ValueError):
        return 32768, 60999  # the system's default


def _candidates() -> list[int]:
    low, high = _ephemeral_range()
    ports = [p for p in range(LOWEST, 65536) if not low <= p <= high]
    if not ports:
        raise RuntimeError(f"no port outside the ephemeral range {low}-{high} to reserve")
    random.shuffle(ports)
    return ports


def _bindable(port: int) -> bool:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


class ReservedPort:
    """A loopback port that no other user of this module takes until
    release(), and that the system gives to no bind to port 0."""

    def __init__(self) -> None:
        LOCK_FOLDER.mkdir(exist_ok=True)
        for port in _candidates():
            lock = os.open(LOCK_FOLDER / f"{port}.lock", os.O_RDWR | os.O_CREAT, 0o666)
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(lock)
                continue
            # Claimed; a program that takes no part in the claims may still
            # hold it.
            if _bindable(port):
                self.port = port
                self._lock: int | None = lock
                return
            os.close(lock)
        raise RuntimeError("every port outside the ephemeral range is taken")

    def release(self) -> None:
        if self._lock is not None:
            os.close(self._lock)
            self._lock = None

    def __enter__(self) -> "ReservedPort":
        return self

    def __exit__(self, *_) -> None:
        self.release()


_HELD: list[ReservedPort | RefusingPort] = []


def reserved_port() -> int:
    """A ReservedPort's number, held until release_held_ports()."""
    reserved = ReservedPort()
    _HELD.append(reserved)
    return reserved.port


def refusing_port() -> RefusingPort:
    """A RefusingPort held until release_held_ports()."""
    refusing = RefusingPort()
    _HELD.append(refusing)
    return refusing


def release_held_ports() -> None:
    while _HELD:
        held = _HELD.pop()
        if isinstance(held, ReservedPort):
            held.release()
        else:
            held.close()
