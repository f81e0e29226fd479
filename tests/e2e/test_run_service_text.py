"""Whole runs against a service whose texts are not what a careful writer
sends: a remark or a stage name with a lone surrogate escape (a text cut by
UTF-16 units) or a byte that is not UTF-8 is read with U+FFFD in its place and
the job is tracked to its summary and exit status; the line and paragraph
separators never reach the console, the log or a stage log's file name raw."""

from __future__ import annotations

import json

import pytest

from fakeservice import SSE_PATH_GLOB, Response, connection_event, event_stream, job_event, stage_event
from fakeservice.server import EVENT_STREAM_TYPE
from test_run import JOB, run, script_service, task

REPLACEMENT = "\ufffd"
# Where the texts go into an answer: a placeholder, replaced in the answer's
# bytes, as no JSON writer would write what stands there.
MARK = "@@TEXT@@"
# As sent, and as read.
ILL_FORMED = [
    pytest.param(b"ab\\ud83d", "ab" + REPLACEMENT, id="lone-surrogate"),
    pytest.param(b"ab\xff", "ab" + REPLACEMENT, id="byte-not-utf8"),
]


def answer_bytes(value, sent: bytes) -> bytes:
    return json.dumps(value).encode().replace(MARK.encode(), sent)


def job_answer(job: dict, sent: bytes) -> Response:
    """The job poll's answer as the service sends it, with `sent` for every
    remark."""
    return Response(body=answer_bytes({"status": "success", "data": job, "executionTime": "1m 2s"}, sent),
                    headers={"Content-Type": "application/json"})


def log_of(quorvex) -> str:
    return (quorvex.workdir / "quorvex-cli.log").read_text(encoding="utf-8")


@pytest.mark.parametrize("sent, read", ILL_FORMED)
@pytest.mark.parametrize("final, exit_status", [("completed", 0), ("failed", 1)])
def test_a_job_whose_remarks_are_not_well_formed_is_tracked_to_its_summary(fake, quorvex, sent, read, final,
                                                                          exit_status):
    script_service(fake, final=final, tasks=("completed", final))
    running = {"id": JOB, "status": "running", "remark": MARK,
               "Tasks": [task("t1", "running", MARK), task("t2", "running", MARK)]}
    ended = {"id": JOB, "status": final, "remark": MARK,
             "Tasks": [task("t1", "completed", MARK), task("t2", final, MARK)]}
    fake.on("GET", f"*/v1.0/job/{JOB}", job_answer(running, sent), job_answer(ended, sent))
    result = run(quorvex, "--verbose")

    assert result.returncode == exit_status, result
    summary = json.loads((quorvex.workdir / ".quorvex" / "result.json").read_text(encoding="utf-8"))
    assert summary["summary"]["status"] == final, summary
    assert [t["remark"] for t in summary["tasks"]] == [read, read], summary["tasks"]
    assert f" Remark: {read}\n" in result.stdout, result
    if final == "failed":
        assert f"taskId:t2 has failed with remark: {read}" in result.stdout, result
    said = result.stdout + result.stderr + log_of(quorvex)
    assert "invalid string" not in said and "ill-formed" not in said, said


@pytest.mark.parametrize("sent, read", ILL_FORMED)
def test_events_whose_texts_are_not_well_formed_are_read(fake, quorvex, sent, read):
    script_service(fake, flags=("enable-sse-cli",))
    fake.add_job({"id": JOB, "status": "completed", "Tasks": [task("t1", "completed")]}, execution_time="1m")
    fake.on("GET", "*/v2.0/stage/s1/logs", Response(body="log of s1"))
    events = [connection_event(), job_event(JOB, "running"),
              stage_event(JOB, "s1", "completed", task_id="t1", name="stage " + MARK, link="l"),
              job_event(JOB, "completed")]
    fake.on("GET", SSE_PATH_GLOB,
            Response(chunks=[event.encode().replace(MARK.encode(), sent) for event in events],
                     chunk_delay=0.05, hold_open="stream",
                     headers={"Content-Type": EVENT_STREAM_TYPE, "Cache-Control": "no-cache"}),
            match="glob")
    result = run(quorvex, "--download-logs", timeout=30)

    assert result.returncode == 0, result
    assert f"stage {read} (2s)" in result.stdout, result
    [log] = (quorvex.workdir / "logs" / JOB / "scenarios").iterdir()
    assert log.name == f"stage {read}" and log.read_text() == "log of s1"


SEPARATORS = ("\u2028", "\u2029")


def test_line_and_paragraph_separators_from_the_service_are_escaped_everywhere(fake, quorvex):
    script_service(fake, flags=("enable-sse-cli",))
    remark = "first\u2028second\u2029third"
    fake.add_job({"id": JOB, "status": "completed", "remark": remark,
                  "Tasks": [task("t1", "completed", remark)]}, execution_time="1m")
    fake.on("GET", "*/v2.0/stage/s1/logs", Response(body="log of s1"))
    fake.on("GET", SSE_PATH_GLOB,
            event_stream([connection_event(), job_event(JOB, "running"),
                          stage_event(JOB, "s1", "completed", task_id="t1", name="up\u2028down\u2029end", link="l"),
                          job_event(JOB, "completed")], delay=0.05, hold_open="stream"), match="glob")
    result = run(quorvex, "--verbose", "--download-logs", timeout=30)
    assert result.returncode == 0, result

    assert "up\\u2028down\\u2029end (2s)" in result.stdout, result
    assert " Remark: first\\u2028second\\u2029third\n" in result.stdout, result
    log = log_of(quorvex)
    # Nor decoded from the log's JSON records.
    values = " ".join(str(value) for line in log.splitlines() for value in json.loads(line).values())
    for separator in SEPARATORS:
        assert separator not in result.stdout and separator not in result.stderr, (separator, result)
        assert separator not in log and separator not in values, separator
    [saved] = (quorvex.workdir / "logs" / JOB / "scenarios").iterdir()
    assert saved.name == "up-down-end" and saved.read_text() == "log of s1"
    # The summary keeps the service's text, written as escapes that read back.
    summary = (quorvex.workdir / ".quorvex" / "result.json").read_text(encoding="utf-8")
    assert not any(separator in summary for separator in SEPARATORS)
    assert json.loads(summary)["tasks"][0]["remark"] == remark
