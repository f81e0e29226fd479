#!/usr/bin/env python3
"""Runs quorvex against the local fake service in a copy of the example project.

Starts tests/fakeservice/server.py scripted to accept one job, run its two
tasks and complete it, writes the hosts file that points the client at it,
copies examples/demo-project to a private temporary folder, runs the binary
named by QVX_BINARY (default build/default/quorvex) there with the command of
the example's README, shows what the fake service received and exits with the
binary's exit status.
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


USER, KEY = "demo", "demo-key"
JOB_ID = "0d3e7c52-9a41-4f7e-8b6a-5c2d1e0f9a11"
# How often the client asks about the job: quick enough for a demo, slow
# enough to watch the progress.
POLL_MILLISECONDS = "400"


def task(task_id: str, status: str) -> dict:
    return {"id": task_id, "job": JOB_ID, "status": status, "runson": "linux"}


def stage(task_id: str, name: str, status: str, order: int) -> dict:
    return {"id": f"{task_id}-{name}", "task": task_id, "type": name, "name": name, "status": status,
            "order": order}


def stage_lists(task_id: str) -> tuple[list, list]:
    """A task's stages as the service reports them: first running, then each
    step done in turn."""
    names = ["pre", "test", "post"]
    steps = []
    for done in range(len(names) + 1):
        steps.append([stage(task_id, name, "completed" if i < done else "in-progress", i)
                      for i, name in enumerate(names[:done + 1])])
    return steps[0], steps[1:]


# The service of the demo: an account, a client that is current (a newest
# release no newer than any build), no feature flags, and one job that starts,
# runs two tasks for a few polls and completes.
FIRST_T1, LATER_T1 = stage_lists("task-1")
FIRST_T2, LATER_T2 = stage_lists("task-2")
SERVICE_SCRIPT = {
    "rules": [
        {"method": "GET", "path": "*/v1.0/featureflags", "match": "glob",
         "responses": [{"body": {"status": "success", "data": []}}]},
        {"method": "GET", "path": "*/v1.0/asset-version/cli", "match": "glob",
         "responses": [{"body": {"min": "0.1.0", "max": "0.1.0"}}]},
    ],
    "service": {
        "accounts": [{"user": USER, "key": KEY, "org_id": 7, "role": "admin"}],
        "preferences": {"7": {}},
        "jobs": [{"job": {"id": JOB_ID, "status": "initiated", "Tasks": []}, "execution_time": "12s",
                  "then": [{"id": JOB_ID, "status": "running",
                            "Tasks": [task("task-1", "running"), task("task-2", "running")]}] * 4
                  + [{"id": JOB_ID, "status": "completed",
                      "Tasks": [task("task-1", "completed"), task("task-2", "completed")]}]}],
        "stages": [{"task": "task-1", "stages": FIRST_T1, "then": LATER_T1},
                   {"task": "task-2", "stages": FIRST_T2, "then": LATER_T2}],
    },
}
# Job creation names the scripted job; the vault holds no secrets.
RECEPTION = {"answer": {"jobId": JOB_ID}}
VAULT = {"secrets": []}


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


def configure(url: str, route: str, body: dict) -> None:
    request = urllib.request.Request(f"{url}/__fake/{route}", data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=5):
        pass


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
            configure(url, "reception", RECEPTION)
            configure(url, "vault", VAULT)
            say(f"fake service listening on {url}, scripted to run one job of two tasks")
            say(f"hosts file {hosts_file} points every environment at it")
            say(f"project copied from {EXAMPLE_PROJECT.relative_to(REPO_ROOT)} to {project}")
            env = {
                "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
                "HOME": str(home),
                "LANG": "C.UTF-8",
                "QVX_HOSTS_FILE": str(hosts_file),
                "JQW_JOBPOLLINTERVAL": POLL_MILLISECONDS,
                "JQW_STAGEPOLLINTERVAL": POLL_MILLISECONDS,
            }
            for name in ("CI", "TERM", "NO_COLOR"):
                if name in os.environ:
                    env[name] = os.environ[name]
            command = [str(binary), "--user", USER, "--key", KEY]
            say("$ quorvex --user demo --key ********")
            status = subprocess.run(command, cwd=project, env=env, stdin=subprocess.DEVNULL).returncode
            summary = project / ".quorvex" / "result.json"
            if summary.is_file():
                say(f"the job summary was saved as {summary.relative_to(scratch_dir)}")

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
