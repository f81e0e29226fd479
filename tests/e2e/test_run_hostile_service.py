"""Whole runs against a service that answers as an attacker would: a
redirect that asks for a request's body (credentials, secrets, the job) at
another origin gets nothing there and ends the run with the redirect named
(never as a connection problem), while one to the same origin is followed; texts of the service that hold
terminal controls reach neither the console nor the log raw."""

from __future__ import annotations

import json

import pytest

from fakeservice import Response
from test_run import JOB, run, script_service, task
# Another origin: the same machine on another port.
from test_run_downloads import foreign  # noqa: F401  (a fixture)

SECRET = "hunter2-XYZ"


def with_secret_file(quorvex, tmp_path) -> list[str]:
    secrets = tmp_path / "job.env"
    secrets.write_text(f"DB_PASS={SECRET}\n")
    return ["--job-secret-file", str(secrets)]


def assert_said_as_a_redirect(result, said: str, path: str) -> None:
    """The service answered: the run says it was redirected, never that it
    could not connect. The secrets call reports its failure as it came."""
    assert "Facing problem in connecting" not in said, result
    if "secrets" not in path:
        assert "ERR::HTTP::RDR" in result.stderr and "was redirected: " in result.stderr, result


@pytest.mark.parametrize("method, path, status", [
    ("POST", "*/api/user/token/auth", 307),
    ("PUT", "*/v1.0/secrets/create", 307),
    ("POST", "*/api/init", 307),
    ("POST", "*/api/init", 308),
], ids=["login", "secrets", "job-creation", "job-creation-308"])
def test_a_redirect_to_another_origin_gets_no_body_and_ends_the_run(fake, quorvex, tmp_path, foreign, method, path,
                                                                    status):
    script_service(fake)
    fake.on(method, path, Response(status, headers={"Location": foreign.url + "/stolen"}))
    result = run(quorvex, "--no-track", *with_secret_file(quorvex, tmp_path))

    assert result.returncode == 1, result
    assert foreign.requests() == [], "nothing reaches the other origin"
    said = result.stdout + result.stderr + (quorvex.workdir / "quorvex-cli.log").read_text()
    assert f"redirects to another origin, {foreign.url}; the request's body is not sent there" in said, result
    assert_said_as_a_redirect(result, said, path)
    assert fake.dispatched() == [], "a run that lost a step dispatches nothing"
    assert SECRET not in said


@pytest.mark.parametrize("method, path, status", [
    ("POST", "*/api/user/token/auth", 307),
    ("PUT", "*/v1.0/secrets/create", 308),
    ("POST", "*/api/init", 307),
], ids=["login", "secrets", "job-creation"])
def test_a_redirect_to_the_same_origin_is_followed_with_the_body(fake, quorvex, tmp_path, method, path, status):
    script_service(fake)
    fake.on(method, path, Response(status, headers={"Location": fake.url + "/moved" + path.lstrip("*")}), times=1)
    result = run(quorvex, "--no-track", *with_secret_file(quorvex, tmp_path))

    assert result.returncode == 0, result
    assert fake.dispatched() == [JOB]
    first, again = fake.requests(method, path)
    assert again.path.startswith("/moved/") and again.body == first.body and first.body, (first, again)


@pytest.mark.parametrize("method, path, status", [
    ("POST", "*/api/user/token/auth", 302),
    ("PUT", "*/v1.0/secrets/create", 302),
    ("POST", "*/api/init", 303),
    ("POST", "*/api/dispatcher", 301),
    ("POST", "*/api/dispatcher", 302),
    ("POST", "*/api/dispatcher", 303),
], ids=["login", "secrets", "job-creation", "dispatch-301", "dispatch-302", "dispatch-303"])
def test_a_redirect_that_would_turn_a_call_with_a_body_into_a_get_ends_the_run(fake, quorvex, tmp_path, method, path,
                                                                                status):
    script_service(fake)
    # The target would answer as if the call had been made.
    fake.on(method, path, Response(status, headers={"Location": fake.url + "/elsewhere?sig=SECRETSIG"}))
    fake.on("GET", "/elsewhere", Response(body={"status": "success", "access_token": "t", "jobId": JOB}))
    result = run(quorvex, "--no-track", *with_secret_file(quorvex, tmp_path))

    assert result.returncode == 1, result
    said = result.stdout + result.stderr + (quorvex.workdir / "quorvex-cli.log").read_text()
    assert (f"the answer (status {status}) redirects to {fake.url}/elsewhere?sig=REDACTED, where the request would "
            "go as a GET without its body; it is not followed") in said, result
    assert_said_as_a_redirect(result, said, path)
    assert fake.requests("GET", "/elsewhere") == [], "the target is never asked"
    assert len(fake.requests(method, path)) == 1, "the call is not sent again"
    assert fake.dispatched() == [], "a run that lost a step dispatches nothing"
    assert SECRET not in said


# A window title, a bell, a cleared screen, a line forged over the last one,
# a right-to-left override, and a zero-width space and a byte order mark,
# which show as nothing.
HOSTILE = "\x1b]0;pwn\x07\x1b[2Jx\rFAKE LINE \u202etxt.exe\u200bhidden\ufeff"
SHOWN = "\\x1b]0;pwn\\x07\\x1b[2Jx\\x0dFAKE LINE \\u202etxt.exe\\u200bhidden\\ufeff"
RAW = ("\x1b", "\x07", "\r", "\u202e", "\u200b", "\ufeff")


@pytest.mark.parametrize("refuse, error", [
    pytest.param(lambda fake: fake.set_reception(answer={"jobId": JOB, "error": HOSTILE}),
                 "ERR::RESP::STRCT     Error in response struct. " + SHOWN, id="job-creation"),
    pytest.param(lambda fake: fake.on("POST", "*/api/dispatcher", Response(400, body={"error": HOSTILE})),
                 "ERR::DIS::RESP     Unable to dispatch job. " + SHOWN, id="dispatch"),
])
def test_an_error_text_of_the_service_is_shown_escaped(fake, quorvex, refuse, error):
    script_service(fake)
    refuse(fake)
    result = run(quorvex, "--no-track")

    assert result.returncode == 1, result
    assert result.stderr == f"Error: {error}\n", result
    log = (quorvex.workdir / "quorvex-cli.log").read_bytes()
    # The log is JSON: the escape's backslash is written twice there.
    assert SHOWN.replace("\\", "\\\\").encode() in log
    for raw in RAW:
        assert raw not in result.stdout and raw not in result.stderr, (raw, result)
        assert raw.encode() not in log, raw
    # Nor as the JSON form of a raw control, which a reader of the log sees
    # decoded.
    values = " ".join(str(value) for line in log.decode().splitlines() for value in json.loads(line).values())
    for raw in RAW:
        assert raw not in values, raw


def test_the_job_summary_holds_the_services_remarks_as_escapes_that_read_back(fake, quorvex):
    script_service(fake)
    # Controls of every kind in the tasks' remarks: C0, C1, the next line,
    # bidirectional controls, a zero-width space and a byte order mark.
    remark = "done \x1b[2J \u202etxt.exe \x9b2J \x85 \u2066x\u2069 zero\u200bwidth \ufeff \u2028"
    ended = {"id": JOB, "status": "completed",
             "Tasks": [task("t1", "completed", remark), task("t2", "completed", remark)]}
    fake.add_job({"id": JOB, "status": "initiated", "Tasks": []}, execution_time="1m 2s", then=[ended])
    result = run(quorvex)
    assert result.returncode == 0, result

    saved = (quorvex.workdir / ".quorvex" / "result.json").read_bytes()
    for escape in (b"\\u001b", b"\\u202e", b"\\u009b", b"\\u0085", b"\\u2066", b"\\u2069", b"\\u200b", b"\\ufeff",
                   b"\\u2028"):
        assert escape in saved, escape
    for raw in ("\x1b", "\u202e", "\x9b", "\x85", "\u2066", "\u2069", "\u200b", "\ufeff", "\u2028"):
        assert raw.encode() not in saved, raw
    # A JSON reader gets the service's text back.
    summary = json.loads(saved)
    assert [t["remark"] for t in summary["tasks"]] == [remark, remark], summary["tasks"]
