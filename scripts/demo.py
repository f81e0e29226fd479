#!/usr/bin/env python3
"""Runs quorvex against the local fake service in a copy of the example project.

Starts tests/fakeservice/server.py scripted to accept one job, run its two
tasks (their stages typed, and every start and end time given, as the service
gives them) and complete it, writes the hosts file that points the client at it,
copies examples/demo-project to a private temporary folder, runs the binary
named by QVX_BINARY (default build/default/quorvex) there with the command of
the example's README, keeps the job summary the run saved, shows what the fake
service received and exits with the binary's exit status. The temporary folder
goes when the demo ends, so the console names none of its files.

Usage: scripts/demo.py [SUMMARY]   where to keep the job summary
                                   (default build/demo/result.json)
"""

from __future__ import annotations

import collections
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
KEPT_SUMMARY = REPO_ROOT / "build" / "demo" / "result.json"
STOP_GRACE_SECONDS = 5


def say(text: str) -> None:
    print(f"demo: {text}", flush=True)


USER, KEY = "demo", "demo-key"
JOB_ID = "0d3e7c52-9a41-4f7e-8b6a-5c2d1e0f9a11"
# How often the client asks about the job and about its stages: quick enough
# for a demo, slow enough to watch the progress. The stages are asked about
# more often, so that every stage has ended before the job does.
JOB_POLL_MILLISECONDS = "500"
STAGE_POLL_MILLISECONDS = "250"

# The job as the service reports it, on a fixed day: when it and each task
# started and ended, and each task's stages with the service's stage types
# (the machine's set-up and the job file's `pre` as "prerun", each test as a
# "scenario", the job file's `post` as "postrun").
MINUTE = "2025-06-02T09:00:"
# Per task: its number, its test, and the seconds of the minute at which each
# of its stages starts; the last one is the task's end.
TASKS = {
    "task-1": (1, "tests/greeting.sh", [4, 9, 14, 30, 35]),
    "task-2": (2, "tests/smoke.sh", [5, 10, 16, 36, 41]),
}
STAGE_STEPS = [("setup", "prerun"), ("pre", "prerun"), (None, "scenario"), ("post", "postrun")]
# What the service says the tests took: the scenarios' time.
EXECUTION_TIME = "36s"


def at(second: int) -> str:
    return f"{MINUTE}{second:02d}Z"


CREATED, JOB_START, JOB_END = at(0), at(4), at(41)


def task(task_id: str, status: str) -> dict:
    number, _, seconds = TASKS[task_id]
    record = {"id": task_id, "job": JOB_ID, "status": status, "os": "linux", "group_number": number,
              "created_at": CREATED, "start_time": at(seconds[0]), "update_at": at(seconds[0])}
    if status != "running":
        record["end_time"] = record["update_at"] = at(seconds[-1])
    return record


def stage(task_id: str, step: int, done: bool) -> dict:
    number, test, seconds = TASKS[task_id]
    name, kind = STAGE_STEPS[step]
    stage_id = f"{task_id}-stage-{step}"
    return {"id": stage_id, "task": task_id, "type": kind, "name": name or test,
            "status": "completed" if done else "in-progress", "iteration": 0, "order": step,
            "link": f"logs/{stage_id}.log" if done else "", "group_number": number, "created_at": at(seconds[step]),
            "started_at": at(seconds[step]), "updated_at": at(seconds[step + 1] if done else seconds[step])}


def stage_lists(task_id: str) -> tuple[list, list]:
    """A task's stages as the service reports them: the first one running,
    then each one done in turn while the next runs, then all done."""
    steps = []
    for done in range(len(STAGE_STEPS) + 1):
        shown = min(done + 1, len(STAGE_STEPS))
        steps.append([stage(task_id, i, i < done) for i in range(shown)])
    return steps[0], steps[1:]


def job(status: str, tasks: list) -> dict:
    record = {"id": JOB_ID, "status": status, "created_at": CREATED, "update_at": CREATED, "Tasks": tasks,
              "global_timeout": 30, "test_suite_timeout": 10, "runson": "linux"}
    if tasks:
        record["start_time"] = record["update_at"] = JOB_START
    if status == "completed":
        record["end_time"] = record["update_at"] = JOB_END
    return record


# The service of the demo: an account, a client that is current (a newest
# release no newer than any build), no feature flags, and one job that starts,
# runs two tasks of four stages each for a few polls and completes.
FIRST_T1, LATER_T1 = stage_lists("task-1")
FIRST_T2, LATER_T2 = stage_lists("task-2")
RUNNING_POLLS = 6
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
        # The job completes only once its stages have been seen ended, however
        # the client's job and stage polls interleave.
        "jobs": [{"job": job("initiated", []), "execution_time": EXECUTION_TIME, "ends_after_stages": True,
                  "then": [job("running", [task("task-1", "running"), task("task-2", "running")])] * RUNNING_POLLS
                  + [job("completed", [task("task-1", "completed"), task("task-2", "completed")])]}],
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


def shown(path: Path) -> str:
    """A path as the console shows it: relative to the folder the demo runs
    in when it lies below it."""
    try:
        return str(path.relative_to(Path.cwd()))
    except ValueError:
        return str(path)


def keep_summary(saved: Path, kept: Path) -> None:
    try:
        kept.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(saved, kept)
    except OSError as error:
        say(f"cannot keep the job summary as {shown(kept)}: {error.strerror}")
        return
    say(f"the job summary that the run saved as .quorvex/result.json is kept as {shown(kept)}")


def main(argv: list[str]) -> int:
    kept_summary = Path(argv[1]).resolve() if len(argv) > 1 else KEPT_SUMMARY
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
            say("a hosts file (QVX_HOSTS_FILE) points every environment at it")
            say(f"quorvex runs in a copy of {EXAMPLE_PROJECT.relative_to(REPO_ROOT)} in a temporary folder, "
                "deleted when the demo ends")
            env = {
                "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
                "HOME": str(home),
                "LANG": "C.UTF-8",
                "QVX_HOSTS_FILE": str(hosts_file),
                "JQW_JOBPOLLINTERVAL": JOB_POLL_MILLISECONDS,
                "JQW_STAGEPOLLINTERVAL": STAGE_POLL_MILLISECONDS,
            }
            for name in ("CI", "TERM", "NO_COLOR"):
                if name in os.environ:
                    env[name] = os.environ[name]
            command = [str(binary), "--user", USER, "--key", KEY]
            say("$ quorvex --user demo --key ********")
            status = subprocess.run(command, cwd=project, env=env, stdin=subprocess.DEVNULL).returncode
            summary = project / ".quorvex" / "result.json"
            if summary.is_file():
                keep_summary(summary, kept_summary)

            requests = received_requests(url)
            say(f"the fake service received {len(requests)} request(s)")
            # In the order they first came, repeated polls counted once each.
            seen = collections.Counter(f"{request['method']} {request['path']}" for request in requests)
            for line, times in seen.items():
                say(f"  {line}" + (f" ({times} times)" if times > 1 else ""))
        finally:
            stop_fake(server)

    say(f"quorvex exited with status {status}")
    # A binary killed by a signal exits the way a shell reports it.
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
