"""Whole runs of the root command against the fake service: the job file is
loaded, the job created, the project archived and uploaded, the job
dispatched and followed to its end, and the exit status follows the job's
result. The fake polls fast through the run's pacing settings."""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from fakeservice import (SSE_PATH_GLOB, Response, connection_event, event_stream, job_event, stage_event,
                         tasks_created_event)
from harness import REPO_ROOT, alive, console_output, started, target_os, wait_until

POSIX_SIGNALS = pytest.mark.posix_only(
    reason="the run is interrupted by a POSIX signal, and its steps are POSIX shell commands")

JOB = "6f1c2a4e-5b7d-4e1a-9c3f-2d8e0b4a6c10"
USER, KEY = "run-user", "run-key-7731"
# Fast polls, plain output.
FAST = {"CI": "true", "JQW_JOBPOLLINTERVAL": "20", "JQW_STAGEPOLLINTERVAL": "20"}
CREDENTIALS = ("-u", USER, "-k", KEY)


def task(task_id: str, status: str, remark: str = "") -> dict:
    return {"id": task_id, "job": JOB, "status": status, "remark": remark}


def script_service(fake, final: str = "completed", tasks: tuple = ("completed", "completed"),
                   running_for: int = 1, flags: tuple = ()) -> None:
    """The service of a run: an account, a current client, job creation under
    JOB, a vault without secrets, and a job that starts, runs two tasks for
    `running_for` polls and ends with `final`, its tasks with `tasks`."""
    fake.add_account(USER, KEY, org_id=42, role="admin")
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": list(flags)}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": "0.0.1"}))
    fake.set_reception(answer={"jobId": JOB})
    fake.set_vault(secrets=[])
    running = {"id": JOB, "status": "running", "Tasks": [task("t1", "running"), task("t2", "running")]}
    ended = {"id": JOB, "status": final,
             "Tasks": [task(f"t{n}", status, f"remark {n}") for n, status in enumerate(tasks, start=1)]}
    fake.add_job({"id": JOB, "status": "initiated", "Tasks": []}, execution_time="1m 2s",
                 then=[running] * running_for + [ended])
    for n in (1, 2):
        fake.add_stages(f"t{n}", [{"id": f"s{n}", "task": f"t{n}", "type": "test", "status": "in-progress"}],
                        then=[[{"id": f"s{n}", "task": f"t{n}", "type": "test", "status": "completed"}]])


def run(quorvex, *args: str, project: str | None = "run-static", env: dict | None = None, timeout: float = 60):
    return quorvex(*CREDENTIALS, *args, project=project, env={**FAST, **(env or {})}, timeout=timeout)


# Colours and attributes the client writes on a console.
STYLING = re.compile(r"\x1b\[[0-9;]*m")


def run_through(quorvex, console: bool, *args: str, env: dict | None = None) -> tuple[int | None, str]:
    """A run through a pipe, or on a console with the colours a user sees
    (skipped under a runner, which draws a console of its own): its exit
    status and everything it wrote, stdout and stderr together, as written
    (on a console, with its styling and CR LF line ends)."""
    if not console:
        result = run(quorvex, *args, project=None, env=env)
        return result.returncode, result.stdout + result.stderr
    if quorvex.runner:
        pytest.skip("a runner (wine) draws a console of its own")
    command = [os.fspath(quorvex.binary), *CREDENTIALS, *args]
    output, returncode = console_output(command, quorvex.workdir,
                                        quorvex.environment({**FAST, **(env or {}), "CI": None}), 60)
    return returncode, output.decode("utf-8", errors="replace")


def plain(text: str) -> str:
    """A console's text without the client's styling, lines ending in LF."""
    return STYLING.sub("", text).replace("\r\n", "\n")


def job_file(quorvex) -> Path:
    return quorvex.workdir / "quorvex.yaml"


def add_to_job_file(quorvex, text: str) -> None:
    path = job_file(quorvex)
    path.write_text(path.read_text() + text)


def polls(fake) -> list:
    return fake.requests("GET", f"*/v1.0/job/{JOB}")


def step(request) -> str:
    """A request as the order test names it."""
    path = request.path
    names = [
        ("POST", r".*/api/user/token/auth", "login"),
        ("GET", r".*/api/org_preferences/42", "preferences"),
        ("GET", r".*/os-versions-and-platform-config", "capabilities"),
        ("GET", r".*/all-secrets/list", "secrets listing"),
        ("POST", r".*/api/init", "job creation"),
        ("PUT", rf"/minio/{JOB}/quorvex-code-{JOB}\.zip", "archive upload"),
        ("PUT", rf"/minio/{JOB}/{JOB}\.yaml", "job file upload"),
        ("PUT", rf"/minio/{JOB}/raw\.yaml", "masked copy upload"),
        ("POST", r".*/api/dispatcher", "dispatch"),
        ("GET", rf".*/v1\.0/job/{JOB}", "poll"),
    ]
    for method, pattern, name in names:
        if request.method == method and re.fullmatch(pattern, path):
            return name
    return f"{request.method} {path}"


def test_a_completed_job_runs_from_job_file_to_exit_status(fake, quorvex):
    script_service(fake)
    result = run(quorvex)
    assert result.returncode == 0, result

    main_road = [step(r) for r in fake.requests() if step(r) in {
        "login", "preferences", "capabilities", "secrets listing", "job creation", "archive upload",
        "job file upload", "masked copy upload", "dispatch", "poll"}]
    first_poll = main_road.index("poll")
    assert main_road[:first_poll] == ["login", "preferences", "capabilities", "secrets listing", "job creation",
                                      "archive upload", "job file upload", "masked copy upload", "dispatch"], result
    assert set(main_road[first_poll:]) == {"poll"} and len(main_road[first_poll:]) >= 3, main_road
    assert fake.dispatched() == [JOB]

    summary = json.loads((quorvex.workdir / ".quorvex" / "result.json").read_text())
    assert summary["id"] == JOB and summary["summary"]["status"] == "completed", summary
    assert f"Job Link: " in result.stdout and JOB in result.stdout, result
    assert "COMPLETED" in result.stdout, result
    # The archive carries the project and the processed job file.
    assert fake.stored(f"/minio/{JOB}/quorvex-code-{JOB}.zip")[:2] == b"PK"


def test_in_event_stream_mode_the_job_is_followed_by_its_events(fake, quorvex):
    script_service(fake, flags=("enable-sse-cli",))
    # The job as the service reports it once it has ended.
    fake.add_job({"id": JOB, "status": "completed",
                  "Tasks": [task("t1", "completed"), task("t2", "completed")]}, execution_time="1m 2s")
    fake.on("GET", SSE_PATH_GLOB,
            event_stream([connection_event(), tasks_created_event(JOB, ["t1", "t2"]), job_event(JOB, "running"),
                          stage_event(JOB, "s1", "completed", task_id="t1"),
                          stage_event(JOB, "s2", "completed", task_id="t2"), job_event(JOB, "completed")],
                         delay=0.05, hold_open="stream"),
            match="glob")
    result = run(quorvex, timeout=30)
    assert result.returncode == 0, result
    assert fake.requests("GET", SSE_PATH_GLOB), "the run opened the job's event stream"
    summary = json.loads((quorvex.workdir / ".quorvex" / "result.json").read_text())
    assert summary["summary"]["status"] == "completed", summary


@pytest.mark.parametrize("final, tasks, status, message", [
    ("failed", ("failed", "completed"), 1, "Failed tasks found."),
    ("aborted", ("aborted", "aborted"), 2, "Job aborted."),
    ("timeout", ("failed", "timeout"), 1, "Failed tasks found."),
    # No task failed, yet the job ended in error: a failed run all the same.
    ("error", ("completed", "completed"), 1, "error"),
    ("stopped", ("completed", "completed"), 0, None),
])
def test_the_exit_status_follows_the_jobs_result(fake, quorvex, final, tasks, status, message):
    script_service(fake, final=final, tasks=tasks)
    result = run(quorvex)
    assert result.returncode == status, result
    if message:
        assert result.stderr.startswith("Error: ") and message in result.stderr, result
    else:
        assert result.stderr == "", result
    assert (quorvex.workdir / ".quorvex" / "result.json").is_file(), "the summary is saved before the run ends"


def test_an_untracked_run_ends_after_the_dispatch(fake, quorvex):
    script_service(fake, final="failed", tasks=("failed", "failed"))
    result = run(quorvex, "--no-track")
    assert result.returncode == 0, result
    assert fake.dispatched() == [JOB]
    assert polls(fake) == [], "an untracked run never asks about its job"
    assert not (quorvex.workdir / ".quorvex" / "result.json").exists()


def test_the_example_project_runs_untracked_as_its_readme_shows(fake, quorvex):
    script_service(fake)
    shutil.rmtree(quorvex.workdir)
    shutil.copytree(REPO_ROOT / "examples" / "demo-project", quorvex.workdir)
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result
    assert "Test Discovery Result: 2" in result.stdout, result
    for name in ("tests/greeting.sh", "tests/smoke.sh"):
        assert name in result.stdout, result
    assert fake.dispatched() == [JOB]
    assert fake.stored(f"/minio/{JOB}/quorvex-code-{JOB}.zip")[:2] == b"PK"


# Local steps run in the system's shell: each command here means the same in
# cmd.exe and /bin/sh but the one that lists the environment.
LOCAL_COMMANDS = f"""
globalPre:
  mode: local
  commands:
    - exit 3
    - {"set" if target_os() == "windows" else "env"} > before-all.env
globalPost:
  mode: local
  commands:
    - echo ran> after-all.ran
"""


def test_before_all_commands_see_the_run_environment_and_may_fail(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, LOCAL_COMMANDS)
    result = run(quorvex, project=None, env={"TRIGGER_BY": None, "REPO_NAME": None})
    assert result.returncode == 0, result
    seen = dict(line.split("=", 1) for line in (quorvex.workdir / "before-all.env").read_text().splitlines()
                if "=" in line)
    assert seen["DAY"] in {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}
    assert re.fullmatch(r"\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}", seen["DATE"]), seen["DATE"]
    assert seen["REPO_NAME"] == quorvex.workdir.name
    assert seen["TRIGGER_BY"] == "QV-CLI"
    assert (quorvex.workdir / "after-all.ran").exists(), "a tracked run runs its afterAll commands"


def test_after_all_commands_run_only_for_tracked_runs(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, LOCAL_COMMANDS)
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result
    assert (quorvex.workdir / "before-all.env").exists()
    assert not (quorvex.workdir / "after-all.ran").exists()


def test_a_pipeline_that_fails_at_once_never_exits_0(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-static")
    job_file(quorvex).write_text("version: \"0.1\"\nconcurrency: [not, a, number]\n")
    for attempt in range(20):
        result = run(quorvex, project=None)
        assert result.returncode == 1, f"attempt {attempt}: {result}"
        assert result.stderr.startswith("Error: "), result


@pytest.mark.parametrize("refused", ["job creation", "dispatch"])
def test_a_refused_job_is_not_tracked(fake, quorvex, refused):
    script_service(fake)
    if refused == "job creation":
        fake.on("POST", "*/api/init", Response(403, body={"message": "Your plan does not allow this"}))
    else:
        fake.on("POST", "*/api/dispatcher", Response(400, body={"error": "no machines left"}))
    result = run(quorvex)
    assert result.returncode == 1, result
    assert polls(fake) == [], result
    assert fake.dispatched() == []
    if refused == "job creation":
        assert fake.requests("PUT") == [], "nothing is uploaded for a job that does not exist"
    else:
        assert "no machines left" in result.stdout + result.stderr, result


# ---- interrupts ----

def start(quorvex, *args: str, env: dict | None = None) -> subprocess.Popen:
    process = subprocess.Popen([*quorvex.runner, os.fspath(quorvex.binary), *CREDENTIALS, *args],
                               cwd=quorvex.workdir, env=quorvex.environment({**FAST, **(env or {})}),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    return started(process, list(args), quorvex.workdir)


def finish(process: subprocess.Popen, timeout: float = 40) -> tuple[int, str, str]:
    try:
        out, err = process.communicate(timeout=timeout)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    return process.returncode, out, err



@POSIX_SIGNALS
def test_an_interrupt_before_the_job_exists_sends_no_abort_and_ends_the_commands(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "\nglobalPre:\n  mode: local\n  commands:\n    - echo $$ > sleeper.pid; exec sleep 120\n")
    process = start(quorvex)
    pid_file = quorvex.workdir / "sleeper.pid"
    assert wait_until(lambda: pid_file.exists() and pid_file.read_text().strip(), timeout=60)
    sleeper = int(pid_file.read_text())
    assert alive(sleeper)
    process.send_signal(signal.SIGINT)
    status, out, err = finish(process)
    assert status == 1, (out, err)
    assert "ERR::JOB::ABT     The run was interrupted." in err, err
    assert fake.requests("PUT", "*/v1.0/abort/*") == []
    assert fake.requests("POST", "*/api/init") == [], "no job was created after the interrupt"
    assert wait_until(lambda: not alive(sleeper), timeout=60), "the set-up command does not outlive the run"


# The Windows build is interrupted through its console: wine turns a SIGINT to
# the program's process into the CTRL_C_EVENT that the program's console
# handler receives, as it would a Ctrl-C typed at the console or a
# CTRL_BREAK_EVENT sent to its process group (which wine cannot generate).
@pytest.mark.parametrize("sig", [
    signal.SIGINT,
    pytest.param(signal.SIGTERM, marks=pytest.mark.posix_only(reason="the terminate signal is POSIX's")),
])
def test_an_interrupt_after_the_job_exists_aborts_it_once(fake, quorvex, sig):
    script_service(fake, running_for=100000)
    quorvex.use_project("run-static")
    process = start(quorvex)
    try:
        fake.wait_for("GET", f"*/v1.0/job/{JOB}", count=2, timeout=60)
    except Exception:
        finish(process, timeout=1)
        raise
    process.send_signal(sig)
    status, out, err = finish(process)
    assert status == 1, (out, err)
    # The service answered the abort: the run says so, and not that it failed.
    assert "ERR::JOB::ABT     The run was interrupted." in err and "Job abort failed." not in err, err
    assert "Job aborted" in out, out
    aborts = fake.requests("PUT", "*/v1.0/abort/*")
    assert [a.path.rsplit("/", 1)[-1] for a in aborts] == [JOB], aborts
    assert fake.job(JOB)["status"] == "aborted"


def test_credentials_from_the_env_file_reach_the_run_and_set_variables_win(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-static")
    (quorvex.workdir / ".env").write_text(f"QZ_USERNAME=someone-else\nQZ_ACCESS_KEY={KEY}\n")
    result = quorvex(project=None, env={**FAST, "QZ_USERNAME": USER})
    assert result.returncode == 0, result
    assert "Info: .env file found!" in result.stderr, result
    [login] = fake.requests("POST", "*/api/user/token/auth")
    assert login.json() == {"username": USER, "token": KEY}


def test_a_failed_login_ends_the_run_before_anything_else_reaches_the_service(fake, quorvex):
    script_service(fake)
    result = quorvex("-u", USER, "-k", "not-the-key", project="run-static", env=FAST)
    assert result.returncode == 1, result
    after_login = [step(r) for r in fake.requests()]
    assert after_login[-1] == "login", after_login
    assert "capabilities" not in after_login and "job creation" not in after_login
