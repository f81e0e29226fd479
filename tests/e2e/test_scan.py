"""The network scan (`--scan`): no job, only the health of the service's
hosts and the tunnel transports, as the console shows them and as the exit
status says. The transport probe runs against loopback servers: in prod
against the probe server the deployment setting names, in dev against the
dev tunnel server on localhost:9876."""

from __future__ import annotations

import contextlib
import fcntl
import os
import socket
import subprocess
import tempfile
import threading
from pathlib import Path

import pytest

from fakeservice import Response

USER, KEY = "scan-user", "scan-key-5521"
CREDENTIALS = ("-u", USER, "-k", KEY)
# The probe's tunnel server: nothing listens on its SSH and WebSocket ports.
PROBE_SERVER = "127.0.0.1"
BASE_ENV = {"CI": "true", "JQW_TUNNELPROBESERVER": PROBE_SERVER}

# Probe key -> (table, path below the table's base).
PATHS = {
    "api": "/sentinel/health",
    "tunnel": "/health",
    "auth": "/api/health/status",
    "storage": "/health/status",
    "download": "/tunnel/v3/mac/64bit/latest",
    "alt": "/alt/tunnel/v3/mac/64bit/latest",
}


def script_service(fake, hosts_file, env: str = "prod", **answers: Response) -> str:
    """An account, a current client, and every health path answering 200
    unless `answers` says otherwise. The secondary download host has a path
    of its own and the tunnel host is named "localhost", so hosts tell apart.
    Returns the tunnel host's name."""
    fake.add_account(USER, KEY, org_id=42, role="admin")
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": []}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": "0.0.1"}))
    for key, path in PATHS.items():
        fake.on("GET", path, answers.get(key, Response(body="ok")))
    tunnel = f"localhost:{fake.port}"
    fake.hosts_file(hosts_file, extra={env: {"DOWNLOADS_ALT_HOST": fake.url + "/alt",
                                             "TUNNEL_HOST": f"http://{tunnel}"}})
    return tunnel


def scan(quorvex, *args: str, env: dict | None = None, timeout: float = 120):
    return quorvex(*CREDENTIALS, "--scan", *args, env={**BASE_ENV, **(env or {})}, timeout=timeout)


def output(result) -> str:
    return result.stdout + result.stderr


def test_tunnel_host_failing_skips_the_transport_probe(fake, hosts_file, quorvex):
    tunnel = script_service(fake, hosts_file, tunnel=Response(503, body="down"))
    result = scan(quorvex, "--verbose")
    text = output(result)
    assert result.returncode == 1, result
    assert f"Tunnel Host {tunnel} is unreachable" in text
    assert f"API Host 127.0.0.1:{fake.port} is reachable" in text
    assert "Network Scan Failed!" in text
    assert "Trying on port 22" not in text
    assert "Kindly allow Websocket" not in text
    assert f"Kindly check connectivity and allow HTTPS traffic to below hosts: \n\n{tunnel}\n" in text, result
    # Scan mode reads no job file and creates no job.
    assert "quorvex config" not in text
    assert not fake.requests("POST", "*/api/init")


def test_one_failed_host_and_a_failed_transport_probe(fake, hosts_file, quorvex):
    tunnel = script_service(fake, hosts_file, storage=Response(404, body="no"))
    result = scan(quorvex)
    text = output(result)
    assert result.returncode == 1, result
    assert f"Storage Host 127.0.0.1:{fake.port} is unreachable" in text
    assert f"Tunnel Host {tunnel} is reachable" in text
    assert "SSH and Websocket modes both not supported, please allow either websocket or ssh traffic to port 443 of " \
           f"host {PROBE_SERVER}" in text
    assert f"Kindly allow Websocket or SSH traffic to port 443 to Tunnel Host {tunnel} " in text
    # One host: its name alone, no number.
    assert f"below hosts: \n\n127.0.0.1:{fake.port}\n" in text
    assert "1. " not in text


def test_redirect_to_200_passes_and_204_fails(fake, hosts_file, quorvex):
    script_service(fake, hosts_file, api=Response(302, headers={"Location": "/moved/ok"}),
                   download=Response(204))
    fake.on("GET", "/moved/ok", Response(body="ok"))
    result = scan(quorvex)
    text = output(result)
    assert result.returncode == 1, result
    assert f"API Host 127.0.0.1:{fake.port} is reachable" in text
    assert f"Download Assets Host 127.0.0.1:{fake.port} is unreachable" in text


def test_two_failed_hosts_are_numbered_in_failure_order(fake, hosts_file, quorvex):
    """The storage host fails at once (nothing listens on its address); the
    authentication host's answer is held until that failure is on the
    console, then refused."""
    script_service(fake, hosts_file, auth=Response(404, body="no", hold="auth"))
    fake.hosts_file(hosts_file, extra={"prod": {"DOWNLOADS_ALT_HOST": fake.url + "/alt",
                                                "TUNNEL_HOST": f"http://localhost:{fake.port}",
                                                "STORAGE_HOST": "http://127.0.0.2:9"}})
    command = [*quorvex.runner, os.fspath(quorvex.binary), *CREDENTIALS, "--scan"]
    process = subprocess.Popen(command, cwd=quorvex.workdir, env=quorvex.environment(BASE_ENV),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    lines = []
    try:
        for line in process.stdout:
            lines.append(line)
            if "Storage Host 127.0.0.2:9 is unreachable" in line:
                fake.release("auth")
        process.wait(timeout=120)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    text = "".join(lines)
    assert process.returncode == 1, text
    assert f"below hosts: \n\n1. 127.0.0.2:9\n2. 127.0.0.1:{fake.port}\n" in text


@contextlib.contextmanager
def dev_tunnel_port():
    """The dev tunnel server's fixed port, held for this test alone: other
    runs of the suite on the machine wait for the lock."""
    path = Path(tempfile.gettempdir()) / "quorvex-e2e-dev-tunnel-9876.lock"
    with open(path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield 9876


class UpgradeOnly:
    """Answers a WebSocket upgrade with 101 and closes the connection: the
    WebSocket transport works but carries no SSH."""

    def __init__(self, port: int) -> None:
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        self.upgrades = 0
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self) -> None:
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    head += chunk
                if head.startswith(b"GET /ssh/echo ") and b"Upgrade: websocket" in head:
                    self.upgrades += 1
                    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                 b"Connection: Upgrade\r\n\r\n")

    def close(self) -> None:
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self.thread.join(timeout=10)


def test_dev_pure_websocket_passes(fake, hosts_file, quorvex):
    tunnel = script_service(fake, hosts_file, env="dev")
    with dev_tunnel_port() as port:
        server = UpgradeOnly(port)
        try:
            result = scan(quorvex, "--env", "dev", env={"JQW_TUNNELPROBESERVER": None})
        finally:
            server.close()
    text = output(result)
    assert result.returncode == 0, result
    assert server.upgrades >= 1
    assert f"Tunnel Host {tunnel} is reachable" in text
    assert "SSH Mode is not supported, falling back to pure websocket mode" in text
    assert "Network Scan Passed!" in text
    assert "Kindly" not in text


def test_dev_websocket_and_ssh_refused_fails_with_tunnel_advice(fake, hosts_file, quorvex):
    tunnel = script_service(fake, hosts_file, env="dev")
    with dev_tunnel_port():
        result = scan(quorvex, "--env", "dev", env={"JQW_TUNNELPROBESERVER": None})
    text = output(result)
    assert result.returncode == 1, result
    assert "Error while creating websocket connection" in text
    assert "SSH and Websocket modes both not supported, please allow either websocket or ssh traffic to port 443 of " \
           "host localhost" in text
    assert f"Kindly allow Websocket or SSH traffic to port 443 to Tunnel Host {tunnel} " in text
    assert "Network Scan Failed!" in text
    assert "below hosts" not in text


class Silent:
    """Accepts every connection and never answers: a WebSocket dial to it is
    still running when the transport is chosen."""

    def __init__(self, port: int) -> None:
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        self.held = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self) -> None:
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self) -> None:
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self.thread.join(timeout=10)
        for conn in self.held:
            conn.close()


def test_dev_a_websocket_dial_still_running_at_the_choice_counts_as_usable(fake, hosts_file, quorvex):
    tunnel = script_service(fake, hosts_file, env="dev")
    with dev_tunnel_port() as port:
        server = Silent(port)
        try:
            # The product's proportions, shortened: the dial's limit is the choice's wait.
            result = scan(quorvex, "--env", "dev", "--verbose",
                          env={"JQW_TUNNELPROBESERVER": None, "JQW_TUNNELPROBEWAIT": "300"})
        finally:
            server.close()
    text = output(result)
    assert result.returncode == 0, result
    assert server.held, "the dial reached the server"
    assert f"Tunnel Host {tunnel} is reachable" in text
    assert "SSH Mode is not supported, falling back to pure websocket mode" in text
    assert "Websocket Mode not supported" not in text and "Error while creating websocket connection" not in text
    assert "Network Scan Passed!" in text
