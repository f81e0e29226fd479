"""Whole runs followed through the service's event stream (the feature
"enable-sse-cli"): the stream request, live events, a stream that ends and
the catch-ups after it, malformed events, and interrupts while the job is
followed this way."""

from __future__ import annotations

import base64
import json
import signal
import time

import pytest

from fakeservice import (SSE_PATH_GLOB, Response, connection_event, event_stream, job_event, sse_event, stage_event,
                         tasks_created_event)
from test_run import JOB, KEY, USER, finish, run, script_service, start, task

SSE_ON = ("enable-sse-cli",)
JOB_PATH = f"*/v1.0/job/{JOB}"
JOB_STAGES_PATH = f"*/v1.0/stage/{JOB}/job"


def ended_job(status: str = "completed", remark: str = "as fetched") -> dict:
    return {"id": JOB, "status": status, "Tasks": [task("t1", "completed", remark), task("t2", "completed", remark)]}


def running_job() -> dict:
    return {"id": JOB, "status": "running", "Tasks": [task("t1", "running"), task("t2", "running")]}


def stage(stage_id: str, task_id: str, name: str) -> dict:
    return {"id": stage_id, "task": task_id, "type": "scenario", "status": "completed", "name": name, "link": "l",
            "started_at": "2024-05-01T10:00:00Z", "updated_at": "2024-05-01T10:00:03Z"}


def stream_service(fake, job_states: list, flags: tuple = SSE_ON) -> None:
    """A run's service whose job, asked for over HTTP, answers job_states in
    turn (the last repeats)."""
    script_service(fake, flags=flags)
    fake.add_job(job_states[0], execution_time="3m 4s", then=job_states[1:])


def final_status(quorvex) -> str:
    return json.loads((quorvex.workdir / ".quorvex" / "result.json").read_text())["summary"]["status"]


def job_requests(fake) -> list:
    return fake.requests("GET", JOB_PATH)


def streams(fake) -> list:
    return fake.requests("GET", SSE_PATH_GLOB)


@pytest.mark.parametrize("args, flags, streamed", [
    (("--features", "other-feature, enable-sse-cli"), ("other-feature",), True),
    ((), ("other-feature", "enable-sse-cli"), True),
    (("--features", "other-feature"), ("other-feature",), False),
], ids=["from --features", "from the service", "off"])
def test_the_stream_is_opened_only_with_the_feature(fake, quorvex, args, flags, streamed):
    if streamed:
        stream_service(fake, [ended_job()], flags=flags)
    else:
        script_service(fake, flags=flags)
    fake.on("GET", SSE_PATH_GLOB,
            event_stream([connection_event(), job_event(JOB, "running"), job_event(JOB, "completed")],
                         delay=0.05, hold_open="stream"), match="glob")
    result = run(quorvex, *args, timeout=30)
    assert result.returncode == 0, result

    if not streamed:
        assert streams(fake) == [], "no stream without the feature"
        assert len(job_requests(fake)) >= 3, "the job is followed by polling"
        return
    [request] = streams(fake)
    assert request.path == "/api/v1/sse/quorvex" and request.query == {}, request
    assert request.header("Accept") == "text/event-stream", request.headers
    expected = "Basic " + base64.b64encode(f"{USER}:{KEY}".encode()).decode()
    assert request.header("Authorization") == expected, request.headers
    # The event-stream trackers are the ones in use: the job is asked for
    # only once its event says it ended.
    assert len(job_requests(fake)) == 1, [r.path for r in fake.requests()]


def test_live_events_drive_the_run(fake, quorvex):
    stream_service(fake, [ended_job(remark="as fetched")])
    # The log is slow to come: the job ends while it is on its way.
    fake.on("GET", "*/v2.0/stage/s1/logs", Response(body="log of s1", delay=0.5))
    fake.on("GET", "*/v2.0/stage/s2/logs", Response(404, body="no such log"))
    fake.on("GET", SSE_PATH_GLOB,
            event_stream([connection_event(),
                          tasks_created_event(JOB, ["t1", "t2"]),
                          tasks_created_event(JOB, ["t2", "t1"]),
                          # Neither ends this run: another job's event, and a task event.
                          job_event("another-job", "completed"),
                          job_event(JOB, "completed", event="TASK_UPDATED"),
                          job_event(JOB, "running"),
                          job_event(JOB, "running"),
                          stage_event(JOB, "s1", "completed", task_id="t1", name="checkout works", link="l"),
                          stage_event(JOB, "s1", "failed", task_id="t1", name="checkout works", link="l"),
                          stage_event(JOB, "s2", "completed", task_id="t2", name="login works", link="l"),
                          job_event(JOB, "completed")],
                         delay=0.05, hold_open="stream"), match="glob")
    result = run(quorvex, "--verbose", "--download-logs", timeout=30)
    assert result.returncode == 0, result
    out = result.stdout

    assert out.count(f"Job {JOB} has started RUNNING") == 1, out
    started = out.index(f"Job {JOB} has started RUNNING")
    assert out[started:].split("\n")[1].startswith("Job Link: ") and JOB in out[started:].split("\n")[1], out
    assert out.count("Task id: t1") == 1 and out.count("Task id: t2") == 1, out
    assert out.count("checkout works (2s)") == 1, out
    assert f"Job {JOB} has COMPLETED" in out, out

    assert fake.requests("GET", "*/another-job*") == []
    [fetched] = job_requests(fake)
    summary = json.loads((quorvex.workdir / ".quorvex" / "result.json").read_text())
    assert summary["summary"]["status"] == "completed", summary
    assert summary["summary"]["jobTestExecutionTime"] == "3m 4s", summary
    assert [t["remark"] for t in summary["tasks"]] == ["as fetched", "as fetched"], summary

    # The stage shown once is downloaded once, and its log is kept.
    assert len(fake.requests("GET", "*/v2.0/stage/s1/logs")) == 1
    log = quorvex.workdir / "logs" / JOB / "scenarios" / "checkout works"
    assert log.read_text() == "log of s1"
    # A log the service does not have is that stage's failure, never its log.
    assert "Unable to download stage logs:" in out, out
    assert sorted(p.name for p in log.parent.iterdir()) == ["checkout works"]


@pytest.mark.parametrize("status, fetched, exit_status", [
    ("failed", True, 1),
    ("aborted", True, 2),
    ("passed", False, 0),
    ("stopped", False, 0),
    ("error", False, 1),
])
def test_the_ending_event_decides_whether_the_job_is_fetched(fake, quorvex, status, fetched, exit_status):
    stream_service(fake, [ended_job(status)])
    fake.on("GET", SSE_PATH_GLOB,
            event_stream([connection_event(), job_event(JOB, "running"), job_event(JOB, status)],
                         delay=0.05, hold_open="stream"), match="glob")
    result = run(quorvex, timeout=30)
    assert result.returncode == exit_status, result
    assert len(job_requests(fake)) == (1 if fetched else 0), result
    summary = json.loads((quorvex.workdir / ".quorvex" / "result.json").read_text())
    assert summary["summary"]["status"] == status, summary
    # Only a fetched job brings its tasks.
    assert len(summary["tasks"]) == (2 if fetched else 0), summary


# The stage c1 comes live as well as from the catch-up.
OPENING = [connection_event(), tasks_created_event(JOB, ["t1", "t2"]), job_event(JOB, "running"),
           stage_event(JOB, "c1", "completed", task_id="t1", name="caught up one", link="l")]


@pytest.mark.parametrize("first", [
    event_stream(OPENING, delay=0.05),
    event_stream(OPENING, delay=0.05, drop_mid_event=True),
    Response(500, body="stream unavailable"),
    # An event over the 1 MiB cap.
    event_stream(OPENING + [sse_event("x" * (1 << 20), event="JOB_UPDATED")], hold_open="first"),
], ids=["body ends", "cut mid-event", "status 500", "event too large"])
def test_a_stream_that_ends_is_caught_up_and_opened_again(fake, quorvex, first):
    stream_service(fake, [running_job(), ended_job()])
    fake.add_stages("t1", [stage("c1", "t1", "caught up one")])
    fake.add_stages("t2", [stage("c2", "t2", "caught up two")])
    quiet = 1.0
    fake.on("GET", SSE_PATH_GLOB,
            first,
            event_stream([connection_event(), job_event(JOB, "completed")], delay=quiet, hold_open="second"),
            match="glob")
    result = run(quorvex, timeout=30)
    assert result.returncode == 0, result

    first, second = streams(fake)
    catch_up_job, final_fetch = job_requests(fake)
    [catch_up_stages] = [r for r in fake.requests("GET", JOB_STAGES_PATH) if r.time < second.time]
    # Both catch-ups come after the first stream failed and before the next
    # one; the next waits the first back-off (1 s) after the failure, which
    # came after the first stream was opened, and is the second stream only.
    assert first.time < catch_up_job.time < second.time, (first, catch_up_job, second)
    assert first.time < catch_up_stages.time < second.time
    assert second.time - first.time >= 0.95, second.time - first.time
    # Nothing asks about the job while the new stream is quiet; its event
    # ends the job.
    assert final_fetch.time - second.time >= quiet - 0.1, final_fetch.time - second.time
    assert result.stdout.count("caught up one (") == 1, result
    assert result.stdout.count("caught up two (3s)") == 1, result
    assert final_status(quorvex) == "completed"


def test_malformed_events_are_logged_and_skipped_and_error_members_are_read(fake, quorvex):
    stream_service(fake, [ended_job()])
    fake.on("GET", SSE_PATH_GLOB,
            event_stream([connection_event(),
                          sse_event('{"jobId": "' + JOB + '", "status": ', event="JOB_UPDATED"),
                          sse_event("[1, 2]", event="STAGE_UPDATED"),
                          tasks_created_event(JOB, []),
                          job_event(JOB, "running", error=None),
                          stage_event(JOB, "e1", "completed", task_id="t1", name="with error object", link="l",
                                      error={"code": "E1", "details": [1, {"deep": True}]}),
                          stage_event(JOB, "e2", "failed", task_id="t2", name="with error text", link="l",
                                      error="it broke"),
                          job_event(JOB, "completed", error=["first", "second"])],
                         delay=0.05, hold_open="stream"), match="glob")
    result = run(quorvex, timeout=30)
    assert result.returncode == 0, result
    assert result.stdout.count("error unmarshaling event:") == 2, result
    assert f"Job {JOB} has started RUNNING" in result.stdout, result
    assert "with error object (2s)" in result.stdout and "with error text (2s)" in result.stdout, result
    assert final_status(quorvex) == "completed"
    assert len(job_requests(fake)) == 1


def test_an_interrupt_while_following_the_stream_aborts_the_job_once(fake, quorvex):
    stream_service(fake, [running_job()])
    fake.on("GET", SSE_PATH_GLOB,
            event_stream([connection_event(), tasks_created_event(JOB, ["t1", "t2"]), job_event(JOB, "running")],
                         hold_open="stream"), match="glob")
    quorvex.use_project("run-static")
    process = start(quorvex)
    try:
        fake.wait_for("POST", "*/api/dispatcher", count=1, timeout=60)
        fake.wait_for("GET", SSE_PATH_GLOB, count=1, timeout=60)
        time.sleep(0.3)
    except Exception:
        finish(process, timeout=1)
        raise
    interrupted = time.monotonic()
    process.send_signal(signal.SIGINT)
    status, out, err = finish(process)
    took = time.monotonic() - interrupted
    assert status == 1, (out, err)
    assert took < 10, f"the run took {took:.1f}s to end after the interrupt"
    assert "ERR::JOB::ABT     The run was interrupted." in err, err
    aborts = fake.requests("PUT", "*/v1.0/abort/*")
    assert [a.path.rsplit("/", 1)[-1] for a in aborts] == [JOB], aborts


def test_the_run_ends_when_the_job_ends_while_a_reconnection_waits(fake, quorvex):
    # The first stream ends and the next connections fail at once, so the
    # waits before reconnecting grow: 1 s, 2 s, then 4 s. The catch-up
    # after the third failure finds the job ended while that wait runs.
    stream_service(fake, [running_job(), running_job(), ended_job()])
    fake.on("GET", SSE_PATH_GLOB,
            event_stream([connection_event(), tasks_created_event(JOB, ["t1", "t2"]), job_event(JOB, "running")]),
            Response(503, body="unavailable"),
            match="glob")
    result = run(quorvex, timeout=30)
    assert result.returncode == 0, result
    assert final_status(quorvex) == "completed"
    first, second, third = streams(fake)
    # The catch-up right after the third failure found the job ended: the
    # client asked nothing more once the 4 s wait began (its last question
    # came well inside it, about 0.1 s after the connection) and never
    # connected again.
    last = max(r.time for r in fake.requests("GET", "*"))
    assert last - third.time < 3, f"the client still asked {last - third.time:.1f}s after the last connection"


@pytest.mark.parametrize("streamed, shown", [
    (False, ["half a second (2.5s)", "a minute and a half second (1m2.5s)", "under half (1.4s)"]),
    (True, ["half a second (3s)", "a minute and a half second (1m3s)", "under half (1s)"]),
], ids=["polling: exact", "event stream: whole seconds"])
def test_a_stage_line_shows_its_duration_as_its_tracker_words_it(fake, quorvex, streamed, shown):
    durations = [("a1", "half a second", "2024-05-01T10:00:02.5Z"),
                 ("a2", "a minute and a half second", "2024-05-01T10:01:02.5Z"),
                 ("a3", "under half", "2024-05-01T10:00:01.4Z")]
    if streamed:
        stream_service(fake, [ended_job()])
        events = [stage_event(JOB, sid, "completed", task_id="t1", name=name, link="l", updated_at=updated)
                  for sid, name, updated in durations]
        fake.on("GET", SSE_PATH_GLOB,
                event_stream([connection_event(), tasks_created_event(JOB, ["t1", "t2"]), job_event(JOB, "running"),
                              *events, job_event(JOB, "completed")], delay=0.05, hold_open="stream"),
                match="glob")
    else:
        script_service(fake)
        fake.add_stages("t1", [{**stage(sid, "t1", name), "updated_at": updated} for sid, name, updated in durations])
    result = run(quorvex, timeout=30)
    assert result.returncode == 0, result
    for line in shown:
        assert result.stdout.count(line) == 1, (line, result.stdout)
