"""Durations made from the service's times: a task still running when its
job ended counts nothing, and times that cannot be right (an end before its
start, a year far beyond any run) count nothing and are said once as the
service's fault. Nothing negative, stopped at a limit or overflowed shows in
the summary, in result.json or in the log, and the two agree."""

from __future__ import annotations

import json
import re

import pytest

from test_run import JOB, run, script_service, task

START = "2024-01-01T10:00:00Z"
LATER = "2024-01-01T10:01:05Z"
END = "2024-01-01T10:02:00Z"
FAR = "9999-12-31T23:59:59Z"
NS = 1_000_000_000
INT64_MAX = 2**63 - 1


def timed(task_id: str, status: str, start: str | None = None, end: str | None = None) -> dict:
    record = task(task_id, status)
    if start:
        record["start_time"] = start
    if end:
        record["end_time"] = end
    return record


def end_job_with(fake, status: str, tasks: list, start: str = START, end: str = END) -> None:
    script_service(fake, final=status)
    fake.add_job({"id": JOB, "status": status, "created_at": START, "update_at": END, "start_time": start,
                  "end_time": end, "Tasks": tasks}, execution_time="2m")


def row(output: str, key: str) -> str:
    """A value of the printed summary table."""
    [value] = re.findall(rf"^\s*{re.escape(key)}:\s+(\S+)$", output, re.MULTILINE)
    return value


def summary_of(quorvex) -> dict:
    return json.loads((quorvex.workdir / ".quorvex" / "result.json").read_text(encoding="utf-8"))["summary"]


def said(quorvex, result) -> str:
    return result.stdout + result.stderr + (quorvex.workdir / "quorvex-cli.log").read_text(encoding="utf-8")


@pytest.mark.parametrize("tasks, shown, counted", [
    ([timed("t1", "running", START), timed("t2", "running", START)], "0s", 0),
    ([timed("t1", "running", START), timed("t2", "completed", START, LATER)], "1m5s", 65 * NS),
], ids=["two running", "one running, one passed"])
def test_tasks_still_running_when_the_job_timed_out_count_nothing(fake, quorvex, tasks, shown, counted):
    end_job_with(fake, "timeout", tasks)
    result = run(quorvex, "--verbose")

    assert result.returncode == 2, result
    assert row(result.stdout, "Cumulative Time Consumed") == shown, result
    assert row(result.stdout, "Job Duration Time") == "2m0s", result
    summary = summary_of(quorvex)
    assert summary["build_time_consumed"] == counted and summary["total_time"] == 120 * NS, summary
    # A task that has not ended is no fault of the service's.
    assert "The service's times" not in said(quorvex, result), result
    assert "runtime error" not in result.stderr, result


NEGATIVE = re.compile(r"-\d+(\.\d+)?(ns|µs|ms|s|m|h)\b|\(-")
# 2562047h47m16.854775807s and its negative are what 64 bits of nanoseconds
# hold at most.
SATURATED = "2562047h"


@pytest.mark.parametrize("job_times, tasks, stage_times, faults", [
    ((END, START), [timed("t1", "completed", START, LATER), timed("t2", "completed", LATER, START)],
     (LATER, START), ["job " + JOB, "task t2", "stage s1"]),
    ((START, FAR), [timed("t1", "completed", START, FAR), timed("t2", "completed", START, LATER)],
     (START, FAR), ["job " + JOB, "task t1", "stage s1"]),
], ids=["ends before it starts", "year 9999"])
def test_times_that_cannot_be_right_count_nothing_and_are_said_once(fake, quorvex, job_times, tasks, stage_times,
                                                                    faults):
    end_job_with(fake, "completed", tasks, *job_times)
    started, updated = stage_times
    fake.add_stages("t1", [{"id": "s1", "task": "t1", "type": "scenario", "status": "completed", "name": "s1",
                            "link": "l", "started_at": started, "updated_at": updated}])
    fake.add_stages("t2", [])
    result = run(quorvex, "--verbose")

    assert result.returncode == 0, result
    text = said(quorvex, result)
    assert not NEGATIVE.search(text) and SATURATED not in text, text
    assert row(result.stdout, "Job Duration Time") == "0s", result
    assert "s1 (0s)" in result.stdout, result
    summary = summary_of(quorvex)
    good = 65 * NS
    assert summary["total_time"] == 0 and summary["execution_time"] == 0, summary
    assert summary["build_time_consumed"] == good, summary
    assert row(result.stdout, "Cumulative Time Consumed") == "1m5s", result
    # Each fault said once on the console, as the service's.
    for what in faults:
        lines = [line for line in result.stdout.splitlines() if line.startswith(f"The service's times of {what} ")]
        assert len(lines) == 1, (what, result.stdout)
        assert lines[0].endswith("its duration counts as 0"), lines
    assert "runtime error" not in result.stderr, result
