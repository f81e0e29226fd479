"""Whole runs against a service whose texts are not what a careful writer
sends: a remark or a stage name with a lone surrogate escape (a text cut by
UTF-16 units) or a byte that is not UTF-8 is read with U+FFFD in its place and
the job is tracked to its summary and exit status; the line and paragraph
separators never reach the console, the log or a stage log's file name raw.
A table of every text of every answer a run reads, each seeded with an
escape, a bell, a NUL, a right-to-left override and a line separator: none
reaches the console, the log or a saved name raw, and the run ends as its
job did."""

from __future__ import annotations

import base64
import json
import urllib.parse

import pytest

from fakeservice import (SSE_PATH_GLOB, Response, connection_event, event_stream, job_event, stage_event,
                         tasks_created_event)
from fakeservice.server import EVENT_STREAM_TYPE
from test_run import JOB, KEY, USER, run, script_service, task
from test_run_downloads import REPORT_JOB, job_file, zip_bytes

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


# ---- every text of every answer ----

# What the service may put in any text: an escape that recolours the
# console, a bell, a NUL, a right-to-left override and a line separator.
SEEDS = {"ESC": "\x1b[31m", "BEL": "\x07", "NUL": "\x00", "RLO": "\u202e", "LS": "\u2028"}
RAW = ("\x1b", "\x07", "\x00", "\u202e", "\u2028")
# Hosts and links that hold a control character are no URLs: the run cannot
# use them (rows of their own below). The other two characters may stand in
# a URL's path, encoded, and the run goes on.
IN_URLS = ("RLO", "LS")
HOSTS = ("SENTINEL_HOST", "DISPATCHER_HOST", "RECEPTION_HOST", "FRONTEND_HOST", "ORCHESTRATOR_HOST",
         "LOGISTICS_HOST", "XKQ_HOST", "STORAGE_HOST")


ESCAPED = {"\x1b": "\\x1b", "\x07": "\\x07", "\x00": "\\x00", "\u202e": "\\u202e", "\u2028": "\\u2028"}


def shown_as(text: str) -> str:
    """The text as the run shows it: each seed's character escaped."""
    for raw, escape in ESCAPED.items():
        text = text.replace(raw, escape)
    return text


def seeded(tag: str, seed: str | None) -> str:
    """A field's text with the seed inside it, named so that a raw character
    found in the output tells which field carried it (no seed: the text
    alone)."""
    return f"{tag}{SEEDS[seed]}end" if seed else tag


def set_at(value, path: tuple, text: str):
    """`value` with the text at `path` ("*" for every item of a list) set."""
    if not path:
        return text
    step, rest = path[0], path[1:]
    if step == "*":
        return [set_at(item, rest, text) for item in value]
    if isinstance(value, dict) and (step in value or not rest):
        value[step] = set_at(value.get(step), rest, text)
    return value


# Every text of the answers a tracked run reads that may hold anything: the
# answer (method and path), where the text stands in its JSON, and whether
# the run shows or logs it (then its escaped form must be there). A text
# added to an answer gets a row here. Identifiers, hosts and links are seeded
# by the scenario itself (they must lead somewhere); statuses in answers
# that the run passes through.
TEXTS = [
    ("POST", "*/api/user/token/auth", ("Name",), False),
    ("POST", "*/api/user/token/auth", ("Email",), False),
    ("POST", "*/api/user/token/auth", ("organization", "Name"), False),
    ("POST", "*/api/user/token/auth", ("organization_role",), False),
    ("GET", "*/v1.0/featureflags", ("data", "*"), False),
    ("GET", "*/v1.0/asset-version/cli", ("min",), True),
    ("GET", "*/v1.0/asset-version/cli", ("max",), True),
    ("GET", "*/v1.0/all-secrets/list", ("data", "*"), False),
    ("GET", "*/v1.0/os-versions-and-platform-config", ("data", "platformToOSAliases", "linux", "*"), False),
    ("POST", "*/xkq/event", ("status",), False),
    ("POST", "*/api/dispatcher", ("status",), False),
    ("GET", f"*/v1.0/job/{JOB}", ("executionTime",), True),
    ("GET", f"*/v1.0/job/{JOB}", ("data", "remark"), True),
    ("GET", f"*/v1.0/job/{JOB}", ("data", "org_id"), True),
    ("GET", f"*/v1.0/job/{JOB}", ("data", "tunnel_name"), False),
    ("GET", f"*/v1.0/job/{JOB}", ("data", "runson"), False),
    ("GET", f"*/v1.0/job/{JOB}", ("data", "test_type"), False),
    ("GET", f"*/v1.0/job/{JOB}", ("data", "Tasks", "*", "remark"), True),
    ("GET", f"*/v1.0/job/{JOB}", ("data", "Tasks", "*", "os"), True),
    ("GET", f"*/v1.0/job/{JOB}", ("data", "Tasks", "*", "context"), True),
    ("GET", f"*/v1.0/job/{JOB}", ("data", "Tasks", "*", "tunnel_name"), True),
    ("GET", f"*/v1.0/job/{JOB}", ("data", "Tasks", "*", "status"), True),
    ("GET", "*/v1.0/stage/*", ("data", "*", "name"), True),
    ("GET", "*/v1.0/stage/*", ("data", "*", "type"), False),
]
# The job's own status, in the answers while it runs.
RUNNING_STATUS = ("GET", f"*/v1.0/job/{JOB}", ("data", "status"), True)


def tag_of(row) -> str:
    return "-".join(str(step) for step in row[2]).replace("*", "all")


def service_with_texts(fake, seed: str | None) -> dict:
    """A tracked run whose every answer carries the seed in each of its
    texts, its identifiers and (where a URL may hold it) its hosts and
    links: a job of two tasks with a stage each that ends well, with
    artifacts, an artifact zip, a report and stage logs. Returns the texts
    seeded, by tag."""
    job, tasks = JOB, [seeded("task1", seed), seeded("task2", seed)]
    stages = [seeded("stage1", seed), seeded("stage2", seed)]
    in_urls = seed in IN_URLS
    mark = SEEDS[seed] if in_urls else ""
    fake.add_account(USER, KEY, org_id=42, role="admin")
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": ["some-flag"]}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": "0.0.1"}))
    fake.on("POST", "*/xkq/event", Response(body={"status": "success"}))
    hosts = {name: f"{fake.url}/{name.lower()}{mark}" for name in HOSTS}
    fake.set_preferences(42, hosts)
    fake.set_reception(answer={"jobId": job})
    fake.set_vault(secrets=["a-secret"], aliases={"linux": ["ubuntu"]})
    ended = {"id": job, "status": "completed", "remark": "done", "org_id": "42", "tunnel_name": "tn", "runson": "linux",
             "Tasks": [{"id": t, "job": job, "status": "completed", "remark": "r", "os": "linux", "context": "c",
                        "tunnel_name": "tn"} for t in tasks]}
    running = {**ended, "status": "running"}
    fake.add_job({**ended, "status": "initiated", "Tasks": []}, execution_time="1m 2s", then=[running, ended])
    for t, s in zip(tasks, stages):
        fake.add_stages(t, [{"id": s, "task": t, "type": "scenario", "status": "completed", "name": "n",
                             "link": "l", "order": 1}])
        fake.add_stage_log(s, "log of " + s)
    files = {f"/artefacts/{n}/logs/a{mark}.txt": str(n) for n in (1, 2)}
    reports = {"testng": f"/reports/7/html/i{mark}.html", "junit & xml": f"/reports/7/xml/j{mark}.xml"}
    fake.artifacts.load({
        "tasks": {t: {"links": [fake.url + urllib.parse.quote(path)], "number": n}
                  for n, (t, path) in enumerate(zip(tasks, files), start=1)},
        "jobs": {job: {"zip": [fake.url + urllib.parse.quote(f"/zips/all{mark}.zip")], "job_number": 7,
                       "reports": {kind: [{"status": 200, "link": fake.url + urllib.parse.quote(path)}]
                                   for kind, path in reports.items()}}},
        "files": {**{path: {"content": text} for path, text in files.items()},
                  f"/zips/all{mark}.zip": {"content_b64": base64.b64encode(zip_bytes({"a.txt": b"a"})).decode()},
                  **{path: {"content": kind} for kind, path in reports.items()}}})
    texts = {}
    for row in [*TEXTS, RUNNING_STATUS] if seed else []:
        method, path, pointer, _ = row
        text = seeded(tag_of(row), seed)
        texts[tag_of(row)] = text
        if row is RUNNING_STATUS:
            fake.rewrite(method, path, lambda body, p=pointer, t=text: (
                set_at(body, p, t) if body["data"]["status"] == "running" else body))
        else:
            fake.rewrite(method, path, lambda body, p=pointer, t=text: set_at(body, p, t))
    if in_urls:
        texts["FRONTEND_HOST"] = hosts["FRONTEND_HOST"]
    return {**texts, "task": tasks[0]}


def assert_never_raw(quorvex, result) -> str:
    """Nothing the run wrote holds a seed raw: not the console, not the log
    (nor its JSON records once read), not a name it saved. Returns all of it
    as text, escapes included."""
    log = (quorvex.workdir / "quorvex-cli.log").read_text(encoding="utf-8")
    values = " ".join(str(value) for line in log.splitlines() for value in json.loads(line).values())
    names = " ".join(str(path.relative_to(quorvex.workdir)) for path in quorvex.workdir.rglob("*"))
    for where, text in [("stdout", result.stdout), ("stderr", result.stderr), ("log", log),
                        ("log records", values), ("saved names", names)]:
        raw_lines = [line for line in text.split("\n") if any(raw in line for raw in RAW)]
        assert not raw_lines, (where, raw_lines)
    return result.stdout + result.stderr + values


@pytest.mark.parametrize("seed", SEEDS)
def test_every_text_of_every_answer_is_escaped_wherever_the_run_shows_it(fake, quorvex, seed):
    texts = service_with_texts(fake, seed)
    job_file(quorvex, keys=REPORT_JOB)
    result = run(quorvex, "--verbose", "--download-artifacts", "--download-artifacts-zip", "--download-report",
                 "--download-logs", project=None)

    assert result.returncode == 0, result
    said = assert_never_raw(quorvex, result)
    # The task's identifier in the report, the page's host in its link; a
    # status shows in capitals.
    shown = {tag_of(row) for row in [*TEXTS, RUNNING_STATUS] if row[3]} | {"task", "FRONTEND_HOST"} & set(texts)
    missing = [tag for tag in sorted(shown) if shown_as(texts[tag]).lower() not in said.lower()]
    assert not missing, (missing, said)


def at(value, path: tuple):
    for step in path:
        value = value[step]
    return value


def with_seed_in(text: str, seed: str) -> str:
    """A link or host with the seed where its path starts."""
    scheme, _, rest = text.partition("://")
    host, slash, path = rest.partition("/")
    return f"{scheme}://{host}/{SEEDS[seed]}{slash and path}"


# Hosts, links and the job's identifier, which a run needs to be what they
# are: one holding a control character cannot be followed. The answer and
# where the text stands, the flags of the run, its exit status, and whether
# the run shows the text itself (the page's link, the host it could not
# reach; then its escaped form must be there). A run that cannot create or
# dispatch its job, or read its secrets, fails; one that cannot show its
# page, notify, upload the masked copy or save what the job left keeps the
# job's status. The job tracker's host is tried without tracking: a poll
# that cannot be sent is tried again at length. An artifact zip's link that
# is no URL is no zip's link: the run waits for one as for none.
STOPS = {"DISPATCHER_HOST", "RECEPTION_HOST", "LOGISTICS_HOST"}
SHOWN = {"DISPATCHER_HOST", "RECEPTION_HOST", "FRONTEND_HOST"}
LEADING = [
    *[pytest.param(("GET", "*/api/org_preferences/42", (host,)), ("--no-track",) if host == "SENTINEL_HOST" else (),
                   1 if host in STOPS else 0, host in SHOWN, id=host) for host in HOSTS],
    pytest.param(("POST", "*/api/init", ("jobId",)), (), 1, False, id="job ID"),
    *[pytest.param(("POST", "*/api/init", (link,)), (), 0 if link == "raw_yaml" else 1, False,
                   id=f"upload link {link}") for link in ("code", "config", "raw_yaml")],
    pytest.param(("GET", "*/v1.0/artefacts/*", ("data", "*")), ("--download-artifacts",), 0, False,
                 id="artifact link"),
    pytest.param(("GET", "*/download", ("data",)), ("--download-report",), 0, False, id="report link"),
]


@pytest.mark.parametrize("seed", ["ESC", "BEL", "NUL"])
@pytest.mark.parametrize("where, flags, status, shown", LEADING)
def test_a_host_or_link_that_holds_a_control_character_is_shown_escaped(fake, quorvex, where, flags, status, shown,
                                                                         seed):
    service_with_texts(fake, None)
    method, path, pointer = where
    first = pointer[:-1] + ((0,) if pointer[-1] == "*" else (pointer[-1],))
    sent = []

    def seed_it(body):
        sent.append(with_seed_in(at(body, first), seed))
        return set_at(body, pointer, sent[-1])

    fake.rewrite(method, path, seed_it)
    job_file(quorvex, keys=REPORT_JOB)
    result = run(quorvex, *flags, project=None)

    said = assert_never_raw(quorvex, result)
    assert result.returncode == status, result
    assert sent, "the answer was read"
    if shown:
        assert shown_as(sent[0]) in said, (shown_as(sent[0]), said)


@pytest.mark.parametrize("seed", SEEDS)
def test_every_text_of_the_event_stream_is_escaped_wherever_the_run_shows_it(fake, quorvex, seed):
    script_service(fake, flags=("enable-sse-cli",))
    task_id, stage_id, name = seeded("task", seed), seeded("stage", seed), seeded("name", seed)
    fake.add_job({"id": JOB, "status": "completed", "remark": seeded("remark", seed),
                  "Tasks": [task(task_id, "completed", seeded("task-remark", seed))]}, execution_time="1m")
    fake.add_stage_log(stage_id, "log of the stage")
    events = [connection_event(), tasks_created_event(JOB, [task_id]), job_event(JOB, seeded("job-status", seed)),
              job_event(JOB, "running"),
              stage_event(JOB, stage_id, "completed", task_id=task_id, name=name, link=seeded("link", seed)),
              stage_event(JOB, seeded("other-stage", seed), seeded("stage-status", seed), task_id=task_id,
                          name=seeded("other-name", seed), link="l"),
              job_event(JOB, "completed")]
    fake.on("GET", SSE_PATH_GLOB, event_stream(events, delay=0.05, hold_open="stream"), match="glob")
    result = run(quorvex, "--verbose", "--download-logs", timeout=30)

    assert result.returncode == 0, result
    said = assert_never_raw(quorvex, result)
    for text in (name, seeded("remark", seed), seeded("task-remark", seed), task_id):
        assert shown_as(text) in said, (shown_as(text), said)
    [log] = (quorvex.workdir / "logs" / JOB / "scenarios").iterdir()
    assert log.read_text() == "log of the stage"
