"""An interrupt once the job has ended (its final status known) has no job
left to abort: the run sends no abort and says nothing about one; it stops
the waits and downloads still under way, says what was not saved (never that
a download succeeded) and keeps nothing half fetched, and ends with status 1
as an interrupted run does."""

from __future__ import annotations

import signal
from typing import Callable

import pytest

from fakeservice import Response
from harness import wait_until
from test_run import JOB, finish, start
from test_run_downloads import FAILED_LINE, ended_service, job_file
from test_run_unreliable_service import ended_job

pytestmark = pytest.mark.posix_only(reason="a POSIX signal sent to the binary")


def assert_interrupted_with_no_abort(fake, status: int, out: str, err: str) -> None:
    text = out + err
    assert status == 1, (out, err)
    assert fake.requests("PUT", "*/v1.0/abort/*") == []
    for about_an_abort in ("Unable to abort", "Job abort failed.", "Job aborted"):
        assert about_an_abort not in text, text
    assert "ERR::JOB::ABT     The run was interrupted." in err, err


def interrupted(process, reached: Callable[[], object]) -> tuple[int, str, str]:
    """Interrupts the run once `reached` returns: its status and output."""
    try:
        reached()
    except Exception:
        finish(process, timeout=1)
        raise
    process.send_signal(signal.SIGINT)
    return finish(process)


def test_an_interrupt_while_stage_logs_are_awaited_sends_no_abort(fake, quorvex):
    stages = ended_job(fake)
    # The logs are not ready yet: the run waits to ask again.
    for stage_id in stages:
        fake.add_stage_log(stage_id, "later\n", not_ready=1000)
    quorvex.use_project("run-static")
    process = start(quorvex, "--download-logs")
    status, out, err = interrupted(process, lambda: fake.wait_for("GET", "*/v2.0/stage/*/logs", count=len(stages)))
    assert_interrupted_with_no_abort(fake, status, out, err)
    for stage_id in stages:
        t = stage_id.split("-")[0]
        assert f'not saved: the log of prerun stage "setup {stage_id}" of task {t}' in out + err, (out, err)


def test_an_interrupt_during_the_artifact_download_sends_no_abort(fake, quorvex):
    ended_service(fake, tasks=("t1",))
    link = "/artefacts/t1/logs/run.txt"
    fake.artifacts.load({"tasks": {"t1": {"links": [fake.url + link], "number": 1}},
                         "files": {link: {"content": "log"}}})
    fake.on("GET", link, Response(hold="download", own=True))
    job_file(quorvex)
    process = start(quorvex, "--download-artifacts")
    status, out, err = interrupted(process, lambda: fake.wait_held("download", timeout=60))
    assert_interrupted_with_no_abort(fake, status, out, err)
    assert FAILED_LINE in out + err, (out, err)
    assert not (quorvex.workdir / "artifacts" / "1" / "logs" / "run.txt").exists()


REPORT_KEYS = "report: true\npartialReports:\n  - frameworkName: testng\n    location: r\n    type: html\n"


@pytest.mark.parametrize("report", ["still processing", "stalled mid-body"])
def test_an_interrupted_report_download_says_the_report_was_not_saved(fake, quorvex, report):
    ended_service(fake)
    link = "/reports/7/html/index.html"
    answers = [{"status": 202}] if report == "still processing" else [{"status": 200, "link": fake.url + link}]
    fake.artifacts.load({"jobs": {JOB: {"job_number": 7, "reports": {"default": answers}}}})
    if report == "stalled mid-body":
        # Half the report comes, then the rest never does.
        fake.on("GET", link, Response(chunks=[b"<html>" * 1000, b"</html>"], chunk_delay=600,
                                      headers={"Content-Type": "text/html"}))
        folder = quorvex.workdir / "reports" / "7" / "html"
        part = lambda: folder.is_dir() and any(p.stat().st_size > 0 for p in folder.iterdir())
        reached = lambda: wait_until(part) or pytest.fail("the report's first part never arrived")
    else:
        reached = lambda: fake.wait_for("GET", f"*/v1.0/report/{JOB}/download", timeout=60)
    job_file(quorvex, keys=REPORT_KEYS)
    process = start(quorvex, "--download-report")
    status, out, err = interrupted(process, reached)

    assert_interrupted_with_no_abort(fake, status, out, err)
    text = out + err
    assert "downloaded successfully" not in text, text
    assert "1 of 1 files not saved: the default report (the run was interrupted)" in text, text
    assert "Error in downloading the job report." in text, text
    log = (quorvex.workdir / "quorvex-cli.log").read_text(errors="replace")
    assert "not saved: the default report" in log and "downloaded successfully" not in log
    assert [p for p in (quorvex.workdir / "reports").rglob("*") if p.is_file()] == []
