"""Whole runs against a service that is slow, silent or failing: a slow answer
is waited for and never asked twice, a request that creates something is not
sent again once it reached the service, and a run that cannot go on says so
and ends."""

from __future__ import annotations

import json
import signal
import time

import pytest

from fakeservice import Response
from harness import alive, wait_until
from test_run import JOB, add_to_job_file, finish, polls, run, script_service, start, task

# The service calls' own time-out is 60 s: an answer after 40 s is slow, not
# lost. These runs take 40 s of real time each.
SLOW_ANSWER = 40.0


@pytest.mark.slow
@pytest.mark.parametrize("method, path", [
    ("POST", "*/api/init"),            # job creation
    ("POST", "*/api/dispatcher"),      # the dispatch
    ("GET", f"*/v1.0/job/{JOB}"),      # a poll of the job
    ("PUT", f"/minio/{JOB}/*.zip"),    # the storage's acknowledgement of the payload
])
def test_an_answer_that_takes_40_s_is_waited_for_and_asked_once(fake, quorvex, method, path):
    script_service(fake)
    # The service's own answer, 40 s late, to the first such request.
    fake.on(method, path, Response(delay=SLOW_ANSWER, own=True), times=1)
    result = run(quorvex, timeout=SLOW_ANSWER + 90)
    assert result.returncode == 0, result
    seen = fake.requests(method, path)
    if method == "GET":
        assert len(seen) >= 2, "polling goes on after the slow answer"
        assert seen[1].time - seen[0].time >= SLOW_ANSWER - 1, "the slow poll was not asked again meanwhile"
    else:
        assert len(seen) == 1, seen
    assert fake.dispatched() == [JOB]
    assert len(fake.created_jobs()) == 1


def test_a_job_request_that_reached_the_service_and_got_no_answer_is_not_sent_again(fake, quorvex):
    script_service(fake)
    fake.on("POST", "*/api/init", Response(drop=True))
    result = run(quorvex)
    assert result.returncode == 1, result
    assert len(fake.requests("POST", "*/api/init")) == 1, "a second request could create a second job"
    text = result.stdout + result.stderr
    assert "a job may have been created" in text and "not sent again" in text, result
    assert fake.requests("PUT") == [] and polls(fake) == []


def test_a_job_answer_refused_for_its_size_says_so_and_is_not_sent_again(fake, quorvex):
    script_service(fake)
    fake.on("POST", "*/api/init", Response(endless="{", headers={"Content-Length": str(2 << 30)}))
    result = run(quorvex)
    assert result.returncode == 1, result
    assert len(fake.requests("POST", "*/api/init")) == 1, "a second request could create a second job"
    text = result.stdout + result.stderr
    assert "its answer was refused for its size: a job may have been created" in text, result
    assert "not sent again" in text and "more than the 64 MiB allowed" in text, result
    assert "no answer came back" not in text and "Facing problem in connecting" not in text, result
    assert fake.requests("PUT") == [] and polls(fake) == []


def test_a_job_the_service_never_finds_prints_its_link_once(fake, quorvex):
    script_service(fake)
    fake.on("GET", f"*/v1.0/job/{JOB}", Response(404, body={"status": "failed"}))
    result = run(quorvex, timeout=90)
    assert result.returncode == 1, result
    links = [line for line in result.stdout.splitlines() if line.startswith("Job Link: ")]
    assert len(links) == 1 and JOB in links[0], result.stdout


def test_a_job_poll_refused_with_a_job_in_its_body_is_never_taken_for_the_job(fake, quorvex):
    script_service(fake)
    # A refusal whose body reads as the job, failed: taken for the job's
    # record it would end the run failed.
    failed = {"id": JOB, "status": "failed", "Tasks": [task("t1", "failed"), task("t2", "failed")]}
    fake.on("GET", f"*/v1.0/job/{JOB}", Response(409, body={"status": "success", "data": failed}), times=1)
    result = run(quorvex)
    assert result.returncode == 0, result
    assert len(polls(fake)) >= 3, "the refused poll was asked again, and polling went on"


# A host the organisation's preferences give that is no URL: an escape
# sequence and a line separator in it.
NOT_A_URL = "http://127.0.0.1:1/\x1b[31mX\u2028"


@pytest.mark.parametrize("key", ["SENTINEL_HOST", "RECEPTION_HOST", "DISPATCHER_HOST", "LOGISTICS_HOST"])
def test_a_preference_host_that_is_no_url_ends_the_run_at_once_naming_its_key(fake, quorvex, key):
    script_service(fake)
    fake.set_preferences(42, {key: NOT_A_URL})
    started = time.monotonic()
    result = run(quorvex, timeout=300)
    # Never tried again: the polls alone would take minutes (fifty tries 10 s
    # apart); "at once" is shown with a wide margin on a busy machine.
    assert time.monotonic() - started < 60, result
    assert result.returncode == 1, result
    assert (f'Error: ERR::URL::PAR     Unable to parse url. The {key} host "http://127.0.0.1:1/\\x1b[31mX\\u2028" '
            "is not a URL: net/url: invalid control character in URL") in result.stderr, result
    text = result.stdout + result.stderr + (quorvex.workdir / "quorvex-cli.log").read_text()
    assert "\x1b[31m" not in text and "\u2028" not in text, "the value is never shown raw"
    assert "Facing problem in connecting" not in text, result
    assert "Retrying to poll job details" not in text, result


def ended_job(fake, tasks: int = 2, stages_per_task: int = 1) -> list[str]:
    """The service of a run whose job of `tasks` tasks has ended at the first
    poll; each task ran `stages_per_task` set-up stages with logs. The stage
    IDs, in task order."""
    script_service(fake)
    names = [f"t{n}" for n in range(1, tasks + 1)]
    fake.add_job({"id": JOB, "status": "completed", "Tasks": [task(t, "completed") for t in names]},
                 execution_time="1m")
    ids = []
    for t in names:
        stages = []
        for k in range(1, stages_per_task + 1):
            stage_id = f"{t}-s{k}"
            stages.append({"id": stage_id, "task": t, "type": "prerun", "status": "completed",
                           "name": f"setup {stage_id}", "link": f"logs/{stage_id}", "order": k,
                           "created_at": "2024-05-01T10:00:00Z", "started_at": "2024-05-01T10:00:00Z",
                           "updated_at": "2024-05-01T10:00:02.5Z"})
            fake.add_stage_log(stage_id, f"log of {stage_id}\n")
            ids.append(stage_id)
        fake.add_stages(t, stages)
    return ids


def result_json(quorvex) -> dict:
    return json.loads((quorvex.workdir / ".quorvex" / "result.json").read_text())


# The client's own attempts at one request: the first and four more, 1, 2, 4
# and 8 s apart.
CLIENT_ATTEMPTS = 5


@pytest.mark.slow
def test_stage_logs_arrive_when_the_log_service_fails_for_5_s_around_the_jobs_end(fake, quorvex):
    stages = ended_job(fake)
    # From the first log request on, the log service fails for 5 s: the job
    # has ended by then and the run has nothing else to wait for. The
    # client's fourth attempt at each log comes 7 s after its first at the
    # soonest, after the failures.
    fake.on("GET", "*/v2.0/stage/*/logs", Response(500, body="down"), for_seconds=5)
    result = run(quorvex, "--download-logs", timeout=120)
    assert result.returncode == 0, result
    logs = quorvex.workdir / "logs" / JOB / "tasks"
    for stage_id in stages:
        t = stage_id.split("-")[0]
        assert (logs / t / f"setup {stage_id}").read_text() == f"log of {stage_id}\n", result
    assert "Unable to download stage logs" not in result.stdout + result.stderr


@pytest.mark.slow
def test_stage_logs_arrive_when_the_log_service_answers_503_for_30_s_after_the_jobs_end(fake, quorvex):
    stages = ended_job(fake)
    # The job has its final status at the first poll; from the first log
    # request on, the service answers 503 for 30 s, twice as long as the
    # client's own attempts at one request.
    fake.on("GET", "*/v2.0/stage/*/logs", Response(503, body="busy"), for_seconds=30)
    result = run(quorvex, "--download-logs", timeout=180)
    assert result.returncode == 0, result
    logs = quorvex.workdir / "logs" / JOB / "tasks"
    for stage_id in stages:
        t = stage_id.split("-")[0]
        assert (logs / t / f"setup {stage_id}").read_text() == f"log of {stage_id}\n", result
        asked = fake.requests("GET", f"*/v2.0/stage/{stage_id}/logs")
        assert asked[-1].time - asked[0].time >= 29, "asked for again after the 503s"
    assert "Unable to download stage logs" not in result.stdout + result.stderr


# A log of 1000 bytes that the service cuts short after its first 10: the
# connection closes, or is reset.
CUT_LOG = "x" * 1000
CUT_SHORT = {"closed": Response(body=CUT_LOG, cut_after=10),
             "reset": Response(body=CUT_LOG, cut_after=10, reset=True)}


@pytest.mark.parametrize("ending", list(CUT_SHORT))
def test_a_stage_log_cut_short_twice_is_asked_for_again_and_saved_whole(fake, quorvex, ending):
    stages = ended_job(fake, tasks=1)
    fake.on("GET", "*/v2.0/stage/*/logs", CUT_SHORT[ending], times=2)
    result = run(quorvex, "--download-logs", timeout=120)
    assert result.returncode == 0, result
    [stage_id] = stages
    assert len(fake.requests("GET", f"*/v2.0/stage/{stage_id}/logs")) == 3
    logs = quorvex.workdir / "logs" / JOB / "tasks" / "t1"
    # The whole log, and nothing of the answers cut short beside it.
    assert [p.name for p in logs.iterdir()] == [f"setup {stage_id}"], list(logs.iterdir())
    assert (logs / f"setup {stage_id}").read_text() == f"log of {stage_id}\n"
    assert "Unable to download stage logs" not in result.stdout + result.stderr


# What each failing log service is named by once the window has closed.
ALWAYS_FAILING = {
    "503": (Response(503, body="down"), "non-20x status code 503"),
    "cut short": (CUT_SHORT["closed"], "the answer (status 200) was cut off after 10 of 1000 bytes"),
    "reset": (CUT_SHORT["reset"], "the answer (status 200) was cut off after 10 of 1000 bytes"),
}


@pytest.mark.slow
@pytest.mark.parametrize("failing", list(ALWAYS_FAILING))
def test_stage_logs_that_always_fail_are_named_by_what_came_about_60_s_after_the_jobs_end(fake, quorvex, failing):
    answer, named = ALWAYS_FAILING[failing]
    stages = ended_job(fake)
    fake.on("GET", "*/v2.0/stage/*/logs", answer)
    result = run(quorvex, "--download-logs", timeout=300)
    ended = time.time()

    # The download failures leave the job's exit status as it was.
    assert result.returncode == 0, result
    text = result.stdout + result.stderr
    first_poll = polls(fake)[0].time
    for stage_id in stages:
        asked = fake.requests("GET", f"*/v2.0/stage/{stage_id}/logs")
        # More than the client's own attempts: asked for again until the
        # window after the job's final status closed.
        assert len(asked) > CLIENT_ATTEMPTS and asked[-1].time - first_poll >= 40, [r.time for r in asked]
        t = stage_id.split("-")[0]
        assert f'not saved: the log of prerun stage "setup {stage_id}" of task {t}' in text, result
    assert text.count("Unable to download stage logs") == len(stages), "each named once"
    assert text.count(named) == len(stages), result
    # The service answered: no connection problem is told.
    assert "Facing problem in connecting" not in text, result
    assert not (quorvex.workdir / "logs" / JOB).exists() or [
        p for p in (quorvex.workdir / "logs" / JOB).rglob("*") if p.is_file()] == []
    # The window is 60 s after the job's final status (its first poll); the
    # run ends about then, not after fifty rounds.
    assert ended - first_poll < 150, result


@pytest.mark.parametrize("tasks, stages_per_task", [(2, 2), (3, 1)], ids=["two tasks", "three quick tasks"])
def test_every_stage_reaches_the_summary_when_stage_answers_are_slow(fake, quorvex, tasks, stages_per_task):
    stages = ended_job(fake, tasks, stages_per_task)
    fake.on("GET", "*/v1.0/stage/t*", Response(delay=0.3, own=True))
    result = run(quorvex, timeout=90)
    assert result.returncode == 0, result
    summary = result_json(quorvex)
    assert summary["summary"]["total_stage_info"]["prerun"]["TotalStage"] == len(stages), summary
    assert sorted(s["id"] for t in summary["tasks"] for s in t["stages"]) == sorted(stages), summary
    assert f"Total Stages:" in result.stdout and "Total Stages: 0" not in " ".join(result.stdout.split()), result
    # The table is one block: nothing the pipeline logs meanwhile lands inside it.
    table = result.stdout[result.stdout.index("Test Execution Time"):result.stdout.index("Failed Tasks")]
    assert "Stopping pipeline gracefully" not in table, result.stdout


def test_a_job_the_service_keeps_not_finding_ends_the_run_within_the_poll_budget(fake, quorvex):
    script_service(fake)
    fake.on("GET", f"*/v1.0/job/{JOB}", Response(404, body={"status": "failed"}))
    result = run(quorvex, timeout=90)
    assert result.returncode == 1, result
    assert len(polls(fake)) == 50, "the poll budget is 50 tries"
    output = result.stdout + result.stderr
    warnings = [line for line in output.splitlines() if "Unable to poll job details (status 404)" in line]
    assert len(warnings) == 49, output
    assert "Job details fetch failed." in output, output


# ---- interrupts ----

POSIX_SHELL = pytest.mark.posix_only(reason="the command the run starts is a POSIX shell command that ignores "
                                             "the interrupt")


def interrupt_again(quorvex, process) -> None:
    """A second interrupt: once the run has taken the first (its log says
    so), and later than the 100 ms within which signals are one interrupt."""
    log = quorvex.workdir / "quorvex-cli.log"
    assert wait_until(lambda: log.exists() and "received C-c" in log.read_text(errors="replace"), timeout=60)
    time.sleep(0.15)
    process.send_signal(signal.SIGINT)


def started_run(fake, quorvex, *args: str):
    """A run whose job runs until it is aborted, started and polled twice."""
    script_service(fake, running_for=100000)
    quorvex.use_project("run-static")
    process = start(quorvex, *args)
    try:
        fake.wait_for("GET", f"*/v1.0/job/{JOB}", count=2, timeout=60)
    except Exception:
        finish(process, timeout=1)
        raise
    return process


@pytest.mark.slow
def test_an_interrupt_does_not_wait_on_an_abort_request_that_gets_no_answer(fake, quorvex):
    process = started_run(fake, quorvex)
    fake.on("PUT", "*/v1.0/abort/*", Response(hold="never"))
    interrupted = time.monotonic()
    process.send_signal(signal.SIGINT)
    # The abort request's own limit is 5 s and the rest of the shutdown is
    # quick; an abort bounded only by the service calls' time-out would take
    # 60 s for its first attempt alone, so the run must have ended well before.
    status, out, err = finish(process, timeout=45)
    took = time.monotonic() - interrupted
    assert status == 1, (out, err, took)
    assert len(fake.requests("PUT", "*/v1.0/abort/*")) == 1, "one attempt"
    # The abort's fate as it was: the connection was made, the answer never
    # came.
    assert ("Unable to abort job: the service did not answer the abort within 5 s: the job may still run"
            in out + err), (out, err)
    assert "Facing problem in connecting" not in out + err, (out, err)


def test_an_abort_request_on_an_interrupt_is_made_once_even_when_it_fails(fake, quorvex):
    process = started_run(fake, quorvex)
    fake.on("PUT", "*/v1.0/abort/*", Response(503, body="busy"))
    process.send_signal(signal.SIGINT)
    status, out, err = finish(process, timeout=60)
    assert status == 1, (out, err)
    assert len(fake.requests("PUT", "*/v1.0/abort/*")) == 1, "one attempt"
    # The refusal is said as the service's, on the console and in the log:
    # the connection was made.
    refused = "Unable to abort job: ERR::HTTP::RESP     non-20x status code 503"
    log = (quorvex.workdir / "quorvex-cli.log").read_text(errors="replace")
    assert refused in out + err and refused in log, (out, err)
    assert "Facing problem in connecting" not in out + err + log, (out, err)
    assert "ERR::JOB::ABT     Job abort failed." in err, err


def test_a_second_interrupt_ends_the_run_before_the_abort_requests_limit(fake, quorvex):
    process = started_run(fake, quorvex)
    # The first interrupt waits on an abort request that never gets its answer.
    fake.on("PUT", "*/v1.0/abort/*", Response(hold="never"))
    process.send_signal(signal.SIGINT)
    fake.wait_for("PUT", "*/v1.0/abort/*", timeout=60)
    interrupt_again(quorvex, process)
    # A second interrupt leaves the abort on its way at most 5 s, and the
    # abort's own limit is 5 s from its sending: the run ends within both.
    status, out, err = finish(process, timeout=8)
    assert status == 1, (out, err)
    assert len(fake.requests("PUT", "*/v1.0/abort/*")) == 1


@POSIX_SHELL
def test_a_second_interrupt_stops_the_commands_the_run_started(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "\nglobalPre:\n  mode: local\n  commands:\n"
                             "    - trap '' INT TERM; echo $$ > sleeper.pid; while :; do sleep 1; done\n")
    process = start(quorvex)
    pid_file = quorvex.workdir / "sleeper.pid"
    assert wait_until(lambda: pid_file.exists() and pid_file.read_text().strip(), timeout=60)
    sleeper = int(pid_file.read_text())
    process.send_signal(signal.SIGINT)
    interrupt_again(quorvex, process)
    status, out, err = finish(process, timeout=5)
    assert status == 1, (out, err)
    assert wait_until(lambda: not alive(sleeper), timeout=60), "the command ends with the run"


@pytest.mark.parametrize("upload", ["refused", "interrupted"])
def test_a_failed_or_interrupted_upload_leaves_no_archive(fake, quorvex, upload):
    script_service(fake)
    quorvex.use_project("run-static")
    archive = f"/minio/{JOB}/quorvex-code-{JOB}.zip"
    if upload == "refused":
        fake.on("PUT", archive, Response(403, body="<Error>AccessDenied</Error>"))
        process = start(quorvex)
    else:
        fake.on("PUT", archive, Response(hold="never"))
        process = start(quorvex)
        fake.wait_for("PUT", archive, timeout=60)
        process.send_signal(signal.SIGINT)
    status, out, err = finish(process, timeout=60)
    assert status == 1, (out, err)
    assert fake.dispatched() == []
    assert list(quorvex.workdir.rglob("quorvex-code-*.zip")) == [], "no archive is left behind"


# ---- artifacts ----

def test_a_link_that_climbs_out_is_refused_alone_and_said_under_ci(fake, quorvex):
    ended_job(fake, tasks=2)
    climbing = "/artefacts/t1/../../../outside.txt"
    good = ["/artefacts/t1/logs/a.txt", "/artefacts/t2/logs/b.txt"]
    fake.artifacts.load({
        "tasks": {"t1": {"links": [fake.url + climbing, fake.url + good[0]], "number": 1},
                  "t2": {"links": [fake.url + good[1]], "number": 2}},
        "files": {p: {"content": p} for p in good + [climbing, "/outside.txt"]}})
    # A job file of version 0.0: its artifacts come as per-task links.
    quorvex.use_project("run-static")
    path = quorvex.workdir / "quorvex.yaml"
    path.write_text(path.read_text().replace('version: "0.1"', 'version: "0.0"') +
                    "testDiscoverer: type tests.txt\nuploadArtefacts:\n  - name: Reports\n    path: [reports/]\n")
    result = run(quorvex, "--download-artifacts", project=None)
    assert result.returncode == 0, result
    folder = quorvex.workdir / "artifacts"
    found = {p.relative_to(folder).as_posix(): p.read_text() for p in folder.rglob("*") if p.is_file()}
    assert found == {"1/logs/a.txt": good[0], "2/logs/b.txt": good[1]}, result
    # CI=true: no spinner draws, yet the outcome is a line of its own.
    assert "Artifacts not downloaded in the target directory" in result.stdout, result
    assert "Error in downloading the job artifacts." in result.stdout, result
    assert not list(quorvex.workdir.parent.rglob("outside.txt"))
