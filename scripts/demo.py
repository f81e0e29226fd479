#!/usr/bin/env python3
"""Runs quorvex against the local fake service in a copy of the example project.

Starts tests/fakeservice/server.py, writes the hosts file that points the
client at it, copies examples/demo-project to a private temporary folder, runs
the binary named by QVX_BINARY (default build/default/quorvex) there, shows
what the fake service received and exits with the binary's exit status.
"""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import urllib.request
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[1]
FAKE_SERVER = REPO_ROOT / "tests" / "fakeservice" / "server.py"
EXAMPLE_PROJECT = REPO_ROOT / "examples" / "demo-project"
STOP_GRACE_SECONDS = 5


def say(text: str) -> None:
    print(f"demo: {text}", flush=True)


# What the fake answers so that `quorvex update` finds the client current: a
# newest release no newer than any build.
SERVICE_SCRIPT = {"rules": [
    {"method": "GET", "path": "*/v1.0/featureflags", "match": "glob",
     "responses": [{"body": {"status": "success", "data": []}}]},
    {"method": "GET", "path": "*/v1.0/asset-version/cli", "match": "glob",
     "responses": [{"body": {"min": "0.1.0", "max": "0.1.0"}}]},
]}


def start_fake(hosts_file: Path, script_file: Path) -> tuple[subprocess.Popen, str]:
    server = subprocess.Popen([sys.executable, str(FAKE_SERVER), "--hosts-file", str(hosts_file),
                               "--script", str(script_file)],
                              stdout=subprocess.PIPE, text=True)
    assert server.stdout is not None
    url = server.stdout.readline().strip()
    if not url:
        server.wait()
        raise RuntimeError(f"the fake service did not start (exit status {server.returncode})")
    return server, url


def stop_fake(server: subprocess.Popen) -> None:
    if server.poll() is None:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(STOP_GRACE_SECONDS)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    if server.stdout is not None:
        server.stdout.close()


def received_requests(url: str) -> list[dict]:
    with urllib.request.urlopen(url + "/__fake/requests", timeout=5) as answer:
        return json.load(answer)


def main() -> int:
    binary = Path(os.environ.get("QVX_BINARY") or REPO_ROOT / "build" / "default" / "quorvex").resolve()
    if not binary.is_file():
        say(f"no quorvex binary at {binary}: build it first (make build) or set QVX_BINARY")
        return 1

    with tempfile.TemporaryDirectory(prefix="quorvex-demo-") as scratch:
        scratch_dir = Path(scratch)
        hosts_file = scratch_dir / "hosts.json"
        script_file = scratch_dir / "service.json"
        script_file.write_text(json.dumps(SERVICE_SCRIPT))
        home = scratch_dir / "home"
        home.mkdir()
        project = scratch_dir / "demo-project"
        shutil.copytree(EXAMPLE_PROJECT, project)

        try:
            server, url = start_fake(hosts_file, script_file)
        except (OSError, RuntimeError) as error:
            say(f"cannot start the fake service: {error}")
            return 1
        try:
            say(f"fake service listening on {url}")
            say(f"hosts file {hosts_file} points every environment at it")
            say(f"project copied from {EXAMPLE_PROJECT.relative_to(REPO_ROOT)} to {project}")
            say("the full run is not built yet; running what exists: quorvex --version and quorvex update")
            env = {
                "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
                "HOME": str(home),
                "LANG": "C.UTF-8",
                "QVX_HOSTS_FILE": str(hosts_file),
            }
            status = 0
            for args in (["--version"], ["update", "--user", "demo", "--key", "demo-key", "--verbose"]):
                command = [str(binary), *args]
                say("$ " + " ".join(command).replace("demo-key", "********"))
                status = subprocess.run(command, cwd=project, env=env, stdin=subprocess.DEVNULL).returncode
                if status != 0:
                    break

            requests = received_requests(url)
            say(f"the fake service received {len(requests)} request(s)")
            for request in requests:
                say(f"  {request['method']} {request['path']}")
        finally:
            stop_fake(server)

    say(f"quorvex exited with status {status}")
    # A binary killed by a signal exits the way a shell reports it.
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
