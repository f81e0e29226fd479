"""Whole runs that save files whose names differ only in letters' case:
the Windows build compares the names it saves as its file systems do, by
Unicode's simple upper-case mapping (not ASCII letters alone), so that each
file is kept under a name of its own; a POSIX build keeps them apart as
written."""

from __future__ import annotations

import urllib.parse

import pytest

import harness
from fakeservice import SSE_PATH_GLOB, Response, connection_event, event_stream, job_event, stage_event
from test_run import JOB, run
from test_run_downloads import artifacts, download, ended_service, files_below, job_file, serve_in_turn
from test_run_events import ended_job, stream_service

WINDOWS = harness.target_os() == "windows"


def test_artifacts_whose_names_differ_in_case_are_each_kept(fake, quorvex):
    names = ["\u00c9.txt", "\u00e9.txt", "\u03a3.txt", "\u03c3.txt", "\u03c2.txt"]  # É é Σ σ ς
    paths = [f"/artefacts/t1/logs/{urllib.parse.quote(name)}" for name in names]
    ended_service(fake, tasks=("t1",))
    serve_in_turn(fake, paths)
    fake.artifacts.load({"tasks": {"t1": {"links": [fake.url + p for p in paths], "number": 1}}})
    job_file(quorvex)
    result = download(quorvex)

    assert result.returncode == 0, result
    assert "Job artifacts downloaded successfully" in result.stdout, result
    if WINDOWS:
        # The first listed keeps its name; each later one takes the next
        # name free as the file system compares them (σ's "_1" is ς's too).
        saved = {"\u00c9.txt": 0, "\u00e9_1.txt": 1, "\u03a3.txt": 2, "\u03c3_1.txt": 3, "\u03c2_2.txt": 4}
    else:
        saved = {name: n for n, name in enumerate(names)}
    assert files_below(artifacts(quorvex)) == {f"1/logs/{name}": f"file {n}" for name, n in saved.items()}
    assert len(fake.requests("GET", "/artefacts/t1/logs/*")) == len(names)


def test_stage_logs_whose_names_differ_in_case_are_each_kept(fake, quorvex):
    names = ["Build", "build", "\u00c9tape", "\u00e9tape"]
    stream_service(fake, [ended_job()])
    stages = [stage_event(JOB, f"s{n}", "completed", task_id="t1", name=name, link="l")
              for n, name in enumerate(names)]
    for n in range(len(names)):
        fake.on("GET", f"*/v2.0/stage/s{n}/logs", Response(body=f"log of s{n}"))
    fake.on("GET", SSE_PATH_GLOB,
            event_stream([connection_event(), job_event(JOB, "running"), *stages, job_event(JOB, "completed")],
                         delay=0.05, hold_open="stream"), match="glob")
    result = run(quorvex, "--download-logs", timeout=60)

    assert result.returncode == 0, result
    assert "Unable to download stage logs" not in result.stdout + result.stderr, result
    # Named in the order the stages were shown, whichever log came first.
    files = ["Build", "build_1", "\u00c9tape", "\u00e9tape_1"] if WINDOWS else names
    scenarios = quorvex.workdir / "logs" / JOB / "scenarios"
    assert files_below(scenarios) == {name: f"log of s{n}" for n, name in enumerate(files)}
