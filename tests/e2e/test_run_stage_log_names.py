"""Whole runs that save the logs of stages whose names make one file name:
each log is kept in a file of its own, named in the order the stages were
shown. The Windows build compares the names as its file systems do, by
Unicode's simple upper-case mapping ("Build" and "build", "Étape" and
"étape" are one file there); a POSIX build keeps them apart as written."""

from __future__ import annotations

import pytest

import harness
from fakeservice import SSE_PATH_GLOB, Response, connection_event, event_stream, job_event, stage_event
from test_run import JOB, run
from test_run_downloads import files_below
from test_run_events import ended_job, stream_service

WINDOWS = harness.target_os() == "windows"


@pytest.mark.parametrize("names, files", [
    (["Build", "build", "\u00c9tape", "\u00e9tape"],
     ["Build", "build_1", "\u00c9tape", "\u00e9tape_1"] if WINDOWS else ["Build", "build", "\u00c9tape", "\u00e9tape"]),
    (["Build", "Build", "Build_1"], ["Build", "Build_1", "Build_1_1"]),
], ids=["letters' case", "one name twice"])
def test_each_stage_log_is_kept_in_a_file_of_its_own(fake, quorvex, names, files):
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
    scenarios = quorvex.workdir / "logs" / JOB / "scenarios"
    assert files_below(scenarios) == {name: f"log of s{n}" for n, name in enumerate(files)}
