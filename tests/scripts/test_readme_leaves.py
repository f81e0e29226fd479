"""The README says what a run leaves in the project and gives the ignore lines
that keep it out of a repository: a run that downloads the job's logs,
artifacts and report, an analysis and the local API's examples, each by the
real binary against the fake service in a git checkout of a small JavaScript
project, leave exactly what its table lists, and with its lines in the
project's .gitignore `git status` shows none of it, while every file of the
project itself is still committed."""

from __future__ import annotations

import base64
import os
import re
import shutil
import subprocess
from pathlib import Path

# The serve test's helpers put the end-to-end harness on the path.
from test_readme_serve import (FIXTURE_PROJECTS, KEY, PROJECT, USER, Quorvex, Served, binary, examples,  # noqa: F401
                               fake, place_java_engine, script_serve, section, tools_path)
from fakeservice import zip_archive  # noqa: E402

# The flags that download what the job left behind (`--download-artifacts`
# fills the folder `--download-artifacts-zip` does).
DOWNLOADS = ("--download-artifacts-zip", "--download-report", "--download-logs")
JOB = "5b0e8f52-3c1d-4a7e-9f26-8d4c7a1e2b90"
# What the run, `analyze` and `serve` leave, as `git status` names it.
LEFT = {".updatedquorvex.yaml", ".quorvex/", "quorvex-cli.log", "quorvex-analyze.log", "logs/", "artifacts/",
        "reports/", "runner_output.json"}
# A value of each placeholder the table's names hold, as the client fills it:
# a job ID as the service gives it, an engine's version, a rotated log's time.
SAMPLES = {"<job id>": JOB, "<version>": "1.4.2", "<time>": "2026-12-17T09-30-05.123"}
# Fast polls, plain output.
RUN_ENV = {"CI": "true", "JQW_JOBPOLLINTERVAL": "20", "JQW_STAGEPOLLINTERVAL": "20"}


def leaves_section() -> str:
    return section("What a run leaves")


def table_names() -> list[str]:
    """Every name of the table's first column (a cell may name several)."""
    cells = re.findall(r"^\| (`.*?`) \|", leaves_section(), re.M)
    return [name for cell in cells for name in re.findall(r"`([^`]+)`", cell)]


def instantiated(name: str) -> str:
    """A name of the table as a run spells it, each placeholder given a value
    of the form the client writes (a glob that takes any text would pass
    with any stand-in; the ignore lines must hold for real names)."""
    filled = name
    for placeholder, sample in SAMPLES.items():
        filled = filled.replace(placeholder, sample)
    assert "<" not in filled, f"no sample value for a placeholder of {name!r}"
    return filled


def ignore_lines() -> str:
    found = re.search(r"^```gitignore\n(.*?)^```", leaves_section(), re.M | re.S)
    assert found, "no ignore lines in the section"
    return found.group(1)


def git(folder: Path, *args: str, input: str | None = None) -> str:
    # The user's own git settings (a global excludes file) play no part.
    env = {**os.environ, "GIT_CONFIG_GLOBAL": os.devnull, "GIT_CONFIG_NOSYSTEM": "1"}
    return subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@example.com", *args], cwd=folder,
                          env=env, check=True, capture_output=True, text=True, input=input).stdout


def checkout(folder: Path) -> list[str]:
    """A git repository of `folder` with the README's ignore lines in its
    .gitignore, everything `git add -A` takes committed: every file of the
    project, which the lines must not hide. The files it holds."""
    (folder / ".gitignore").write_text(ignore_lines())
    project = files_of(folder)
    git(folder, "init", "-q")
    git(folder, "add", "-A")
    git(folder, "commit", "-q", "-m", "the project")
    committed = sorted(git(folder, "ls-files").splitlines())
    assert committed == project, "the ignore lines hide a file of the project itself"
    return committed


def files_of(folder: Path) -> list[str]:
    return sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file())


def status(folder: Path, *args: str) -> list[str]:
    return git(folder, "status", "--porcelain", *args).splitlines()


def script_run(fake) -> None:
    """A job that has ended at the first poll with one task, whose stage
    has a log, whose artifacts come as a zip and whose report is ready."""
    fake.set_reception(answer={"jobId": JOB})
    fake.set_vault(secrets=[])
    fake.add_job({"id": JOB, "status": "completed", "Tasks": [{"id": "t1", "job": JOB, "status": "completed"}]},
                 execution_time="1m")
    fake.add_stages("t1", [{"id": "s1", "task": "t1", "type": "scenario", "status": "completed",
                            "name": "cypress/e2e/login.cy.js", "link": "logs/s1", "order": 1,
                            "created_at": "2024-05-01T10:00:00Z", "started_at": "2024-05-01T10:00:00Z",
                            "updated_at": "2024-05-01T10:00:02Z"}])
    fake.add_stage_log("s1", "2 passing\n")
    videos = zip_archive({"videos/login.cy.js.mp4": b"video"})
    fake.artifacts.load({
        "jobs": {JOB: {"zip": [fake.url + "/zips/videos.zip"], "job_number": 7,
                       "reports": {"default": [{"status": 200, "link": fake.url + "/reports/7/html/index.html"}]}}},
        "files": {"/zips/videos.zip": {"content_b64": base64.b64encode(videos).decode()},
                  "/reports/7/html/index.html": {"content": "<html/>"}}})


def test_the_ignore_lines_keep_out_every_name_the_table_lists(tmp_path):
    names = table_names()
    assert set(LEFT) <= set(names), names
    project = tmp_path / "project"
    shutil.copytree(FIXTURE_PROJECTS / PROJECT, project)
    checkout(project)
    paths = []
    for name in names:
        path = project / instantiated(name)
        if name.endswith("/"):
            path.mkdir()
            path = path / "kept.txt"
        path.write_text(name)
        paths.append(path.relative_to(project).as_posix())
    # git's own verdict, name by name: "::" marks a path no line matches.
    verdicts = git(project, "check-ignore", "--verbose", "--non-matching", "--stdin", input="\n".join(paths) + "\n")
    let_through = [line.split("\t", 1)[1] for line in verdicts.splitlines() if line.startswith("::\t")]
    assert let_through == [], "the README's ignore lines let these through"
    assert status(project) == [], "the README's ignore lines let these through"


def test_a_run_analyze_and_serve_leave_exactly_what_the_table_lists(binary, fake, tmp_path):
    quorvex = Quorvex(binary, tmp_path, fake.hosts_file(tmp_path / "hosts.json"))
    project = quorvex.use_project(PROJECT)
    committed = checkout(project)
    script_serve(fake)
    script_run(fake)
    path = tools_path(tmp_path / "tools")
    env = {**RUN_ENV, "PATH": path}

    ran = quorvex("--user", USER, "--key", KEY, *DOWNLOADS, env=env, timeout=120)
    assert ran.returncode == 0, ran
    assert "Job report downloaded successfully" in ran.stdout, ran
    analyzed = quorvex("analyze", env=env)
    assert analyzed.returncode == 0, analyzed
    engine = place_java_engine(project)
    server = Served(quorvex, {"PATH": path})
    for example in examples():
        answer = server.ask(example)
        assert answer[0] == 200, (example.text, answer)
    assert server.stop()[0] == 0

    # Each flag's folder holds what it fetched.
    assert files_of(project / "logs") == [f"{JOB}/scenarios/cypress-e2e-login.cy.js"]
    assert files_of(project / "artifacts") == ["videos.zip"]
    assert files_of(project / "reports") == ["7/html/index.html"]
    # Nothing of the project changed, nothing shows, and what is ignored is
    # what the table says they leave.
    assert sorted(git(project, "ls-files").splitlines()) == committed
    assert status(project) == []
    assert {line.removeprefix("!! ") for line in status(project, "--ignored")} == LEFT | {engine}

    # The processed job file holds the access key, for its owner's eyes.
    processed = project / ".updatedquorvex.yaml"
    assert f"key: {KEY}\n" in processed.read_text()
    assert processed.stat().st_mode & 0o777 == 0o600
