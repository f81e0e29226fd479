"""A job file that names tunnels the user runs elsewhere: before the job is
created the tunnel server is asked which tunnels run, and only a list of
named tunnels that holds the first name lets the job be created."""

from __future__ import annotations

import json

import pytest

from fakeservice import Response
from test_run import add_to_job_file, plain, run, run_through, script_service

SHAPE = "ERR::TUN::RESP     Tunnel server response has a single data where as expected array of maps. "
NOT_RUNNING = "ERR::TUN::RUN     Tunnel not running. tunnel with name: mine not found running"


@pytest.mark.parametrize("answer, error", [
    pytest.param([{"tunnel_name": "other"}, {"tunnel_name": "mine"}], None, id="listed"),
    pytest.param([{"tunnel_name": "other"}], NOT_RUNNING, id="not-listed"),
    pytest.param(None, NOT_RUNNING, id="null-is-none-running"),
    pytest.param('"ok"', SHAPE + 'The answer was "ok"', id="text"),
    pytest.param(42, SHAPE + "The answer was 42", id="number"),
    pytest.param([{"tunnel_name": "mine"}, {"name": "x"}],
                 SHAPE + 'Element 1 of the answer has no text tunnel_name: {"name":"x"}', id="element-without-name"),
    pytest.param([{"tunnel_name": 7}], SHAPE + 'Element 0 of the answer has no text tunnel_name: {"tunnel_name":7}',
                 id="name-not-text"),
    pytest.param({"message": "Unauthorized"}, SHAPE + "Unauthorized", id="message"),
])
def test_the_running_tunnels_answer_decides_whether_the_job_is_created(fake, quorvex, answer, error):
    script_service(fake)
    # Text goes as written, anything else as JSON.
    fake.on("GET", "*/v1.0/org/tunnels", Response(body="null" if answer is None else answer))
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "\ntunnel: true\ntunnelNames:\n  - mine\n")
    result = run(quorvex, "--no-track", project=None)
    assert len(fake.requests("GET", "*/v1.0/org/tunnels")) >= 1
    assert result.returncode == 1, result
    if error is None:
        # The names pass; a run that is not followed cannot keep a tunnel.
        assert "Tunnel mode is not supported with no-track-job flag." in result.stdout + result.stderr, result
        assert len(fake.requests("POST", "*/api/init")) == 1
        return
    assert error in result.stdout + result.stderr, result
    assert fake.requests("POST", "*/api/init") == [], "no job for tunnels that are not known to run"


# A clipboard write (OSC 52), a link (OSC 8), a line forged over the last one
# (CR), a C1 control sequence (CSI as one character: a cleared screen) and a
# right-to-left override.
HOSTILE = ("\x1b]52;c;cHduZWQ=\x07\x1b]8;;http://evil.example/\x1b\\click\x1b]8;;\x1b\\\rFAKE LINE "
           "\u009b2J\u202etxt.exe")
SHOWN = ("\\x1b]52;c;cHduZWQ=\\x07\\x1b]8;;http://evil.example/\\x1b\\click\\x1b]8;;\\x1b\\\\x0dFAKE LINE "
         "\\u009b2J\\u202etxt.exe")
RAW = ("\x1b", "\x07", "\r", "\u009b", "\u202e")


@pytest.mark.parametrize("console", [False, True], ids=["pipe", "console"])
def test_a_refusal_with_terminal_controls_is_shown_and_logged_escaped(fake, quorvex, console):
    script_service(fake)
    fake.on("GET", "*/v1.0/org/tunnels", Response(body={"message": HOSTILE}))
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "\ntunnel: true\ntunnelNames:\n  - mine\n")
    returncode, said = run_through(quorvex, console, "--no-track")
    said = plain(said)

    assert returncode == 1, said
    assert fake.requests("POST", "*/api/init") == []
    assert SHAPE + SHOWN in said, said
    log = (quorvex.workdir / "quorvex-cli.log").read_text()
    # The log is JSON: the escape's backslash is written twice there.
    assert SHOWN.replace("\\", "\\\\") in log
    # Nor as the JSON form of a raw control, which a reader of the log sees
    # decoded.
    logged = [str(value) for line in log.splitlines() for value in json.loads(line).values()]
    for raw in RAW:
        for text in [said, log, *logged]:
            assert raw not in text, (raw, text)
