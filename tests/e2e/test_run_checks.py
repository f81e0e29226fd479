"""The checks a run makes before it reads the job file: the account's
credentials and the insecure switch. Each failure ends the run with its own
text, before any request reaches the service, and the access key never shows
on the console or in the log file."""

from __future__ import annotations

import json
import re

import pytest

from fakeservice import Response
from harness import built_version


CI = {"CI": "true"}
TIMESTAMP = re.compile(r"^\d{4}-\d{2}-\d{2}T\S+    ")

NO_USER = "ERR::NO::USER     Unable to find QZ username."
NO_KEY = "ERR::NO::KEY     Unable to find QZ access key."
USER_HELP = "Unable to parse QZ username. Use --user cli flag or QZ_USERNAME environment variable"
KEY_HELP = "Unable to parse QZ access key. Use --key cli flag or QZ_ACCESS_KEY environment variable"


def console_lines(text: str) -> list[str]:
    """The console's lines without the start-time prefix of error lines."""
    return [TIMESTAMP.sub("", line) for line in text.splitlines()]


def logged_errors(quorvex) -> list[str]:
    """The error lines of the log file, without the start-time prefix."""
    records = [json.loads(line) for line in (quorvex.workdir / "quorvex-cli.log").read_text().splitlines()]
    return [TIMESTAMP.sub("", r["msg"]) for r in records if r["level"] == "error"]


# The console shows the advice line and, as the command ends, the error; the
# log file also keeps the error the check returned.
@pytest.mark.parametrize("args, env, line, error", [
    ([], {}, f"error    {NO_USER}    {USER_HELP}", NO_USER),
    (["-k", "k"], {"QZ_USERNAME": ""}, f"error    {NO_USER}    {USER_HELP}", NO_USER),
    (["-u", "u"], {}, f"error    {NO_KEY}    {KEY_HELP}", NO_KEY),
    ([], {"QZ_USERNAME": "eu"}, f"error    {NO_KEY}    {KEY_HELP}", NO_KEY),
    (["-u", "u", "-k", "k", "--insecure"], {}, "error    OnPrem host is required with insecure flag", "Invalid flag"),
])
def test_each_credential_check_of_a_run_fails_with_its_text(quorvex, fake, args, env, line, error):
    result = quorvex("--no-track", *args, project="minimal", env={**CI, **env})
    assert result.returncode == 1, result
    assert console_lines(result.stdout) == [line], result
    assert result.stderr == f"Error: {error}\n", result
    assert logged_errors(quorvex) == [line, f"error    {error}"]
    assert fake.requests() == []


def test_a_flag_wins_over_the_environment_with_a_warning(quorvex, fake):
    result = quorvex("--no-track", "-u", "flag-user", "--insecure", project="minimal",
                     env={**CI, "QZ_USERNAME": "env-user", "QZ_ACCESS_KEY": "env-key"})
    assert result.returncode == 1, result
    assert console_lines(result.stdout)[0] == (
        "Found user credentials in env and cli flag both, credentials in env will be ignored"), result
    assert result.stderr == "Error: Invalid flag\n", result


def test_the_access_key_is_never_logged(quorvex, fake):
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": []}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": built_version()}))
    secret = "sk-live-7f3a9c2e"
    fake.add_account("u", secret, org_id=1)
    fake.set_reception()
    fake.set_vault(secrets=[])
    result = quorvex("--no-track", "--verbose", "-u", "u", "-k", secret, project="run-static", env=CI)
    assert result.returncode == 0, result
    assert len(fake.dispatched()) == 1, "a whole run went through"
    log = (quorvex.workdir / "quorvex-cli.log").read_text()
    assert log, "the run writes its log file"
    for text in (result.stdout, result.stderr, log):
        assert secret not in text


# The login: a refused key and a host that cannot be reached each end the run
# with the one error line as it ends; the lines about it are the log's.
LOGIN_UNREACHABLE = {"prod": {"KRVA_HOST": "http://127.0.0.1:9/krva"}}
LOGIN_ERRORS = {
    "wrong key": "ERR::HTTP::RESP     non-20x status code 401    Invalid user/key credentials",
    "unreachable": "ERR:HTTP:HOST     Facing problem in connecting with KRVA_HOST :: http://127.0.0.1:9/krva - prod ",
}
# What the run and the demo run of `analyze --remote` are started with.
COMMANDS = {"run": ["--no-track"], "analyze": ["analyze", "--remote", "--local-resolver"]}


@pytest.mark.parametrize("command", COMMANDS)
@pytest.mark.parametrize("failure", LOGIN_ERRORS)
def test_a_failed_login_is_said_once(quorvex, fake, hosts_file, command, failure):
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": []}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": built_version()}))
    fake.add_account("u", "k", org_id=1)
    if failure == "unreachable":
        fake.hosts_file(hosts_file, extra=LOGIN_UNREACHABLE)
    key = "wrong" if failure == "wrong key" else "k"
    # An unreachable host is tried five times, 15 s of waits in all.
    result = quorvex(*COMMANDS[command], "-u", "u", "-k", key, project="minimal", env=CI, timeout=120)
    error = LOGIN_ERRORS[failure]
    assert result.returncode == 1, result
    assert result.stderr == f"Error: {error}\n", result
    console = result.stdout + result.stderr
    code, message = error.split("     ", 1)
    assert console.count(code) == 1 and console.count(message.strip()) == 1, result
    # The log keeps what the console no longer repeats.
    assert logged_errors(quorvex)[-2:] == [f"error    {error} - error in authenticating user.",
                                           f"error    Error while updating host configuration: {error}"]
    assert fake.requests("POST", "*/api/init") == []


# The preferences are not needed: one that gets no answer is a warning, said
# once, and the run goes on.
@pytest.mark.parametrize("command", COMMANDS)
def test_preferences_without_an_answer_are_one_warning(quorvex, fake, command):
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": []}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": built_version()}))
    fake.add_account("u", "k", org_id=1)
    fake.set_reception()
    fake.set_vault(secrets=[])
    fake.on("GET", "*/api/org_preferences/*", Response(drop=True))
    result = quorvex(*COMMANDS[command], "-u", "u", "-k", "k", project="run-static", env=CI, timeout=120)
    assert result.returncode == 0, result
    assert result.stderr == "", result
    # The request went out and nothing came back: said as that, not as a
    # connection problem.
    warning = (f"ERR:HTTP:HOST     No whole answer came from KRVA_HOST :: {fake.url} - prod: GET "
               f'"{fake.url}/api/org_preferences/1": Empty reply from server - '
               "Error finding the configuration/preferences for the user.")
    assert [line for line in result.stdout.splitlines() if "KRVA_HOST" in line] == [warning], result
    assert len(fake.dispatched()) == 1, "the run went on"
