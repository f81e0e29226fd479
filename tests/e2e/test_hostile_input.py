"""Files the client reads at start-up from a folder it does not control:
whatever they hold, the program ends at once with a clear error (or goes on
without them) and never hangs, crashes or runs out of memory."""

from __future__ import annotations

import os
import time

import pytest

from fakeservice import Response
from harness import built_version, memory_bound

CI = {"CI": "true"}


def script_service(fake) -> None:
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": []}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": "0.2.260"}))


def nine_fold_aliases() -> str:
    """A few hundred bytes that stand for 9^9 nodes."""
    lines = ["a: &a [x, x, x, x, x, x, x, x, x]"]
    for level in "bcdefghi":
        previous = chr(ord(level) - 1)
        lines.append(f"{level}: &{level} [" + ", ".join([f"*{previous}"] * 9) + "]")
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("name, text, message", [
    (".bellwick.yaml", "user: &u [*u]\n",
     "cannot read the configuration file ./.bellwick.yaml: yaml: line 1: alias *u refers to a node that contains it"),
    (".bellwick.yaml", nine_fold_aliases(),
     "cannot read the configuration file ./.bellwick.yaml: yaml: line 7: the document expands to more than 1000000 "
     "nodes"),
    (".bellwick.json", '{"a":' * 20000 + "1" + "}" * 20000,
     "cannot read the configuration file ./.bellwick.json: invalid JSON: the document nests deeper than 512 levels"),
])
def test_a_settings_file_past_the_readers_caps_ends_at_once_with_an_error(quorvex, fake, name, text, message):
    script_service(fake)
    (quorvex.workdir / name).write_text(text)
    started = time.monotonic()
    result = quorvex("update", "-u", "u", "-k", "k", env=CI, timeout=30)
    assert time.monotonic() - started < 20, result
    assert result.returncode == 1, result
    assert f"[Error] Failed to load config: {message}" in result.stderr, result
    assert fake.requests() == []
    assert result.peak_memory < memory_bound(300), "the document must not be expanded"


def test_a_fifo_env_file_is_skipped_with_a_warning(quorvex, fake):
    script_service(fake)
    os.mkfifo(quorvex.workdir / ".env")
    result = quorvex("update", "-u", "u", "-k", "k", env=CI, timeout=20)
    assert result.returncode == 0, result
    assert "Warning: .env not loaded: .env is not a regular file" in result.stderr, result
    assert len(fake.requests()) == 2


def test_an_env_line_that_does_not_parse_is_named_and_the_rest_is_used(quorvex, fake):
    script_service(fake)
    (quorvex.workdir / ".env").write_text("QZ_USERNAME=du\nthis line has s3cret but no equals\nQZ_ACCESS_KEY=dk\n")
    result = quorvex("update", env=CI)
    assert result.returncode == 0, result
    assert "Warning: .env: dotenv line 2: expected KEY=VALUE; the line is skipped" in result.stderr, result
    assert "s3cret" not in result.stdout + result.stderr
    assert fake.requests() and all(r.header("Authorization") == "Basic ZHU6ZGs=" for r in fake.requests())


@pytest.mark.parametrize("content, text", [
    ('{"prod": {"*": s3cret-host}}', "cannot parse hosts file {path}: invalid JSON: parse error at line 1"),
    ("[" * 20000 + "]" * 20000, "cannot parse hosts file {path}: invalid JSON: the document nests deeper than 512"),
    (None, "cannot read hosts file {path}: not a regular file"),
])
def test_a_hosts_file_error_names_the_file_but_never_echoes_it(quorvex, fake, tmp_path, content, text):
    hosts = tmp_path / "hosts-broken.json"
    if content is None:
        os.mkfifo(hosts)
    else:
        hosts.write_text(content)
    result = quorvex("update", "-u", "u", "-k", "k", env={**CI, "QVX_HOSTS_FILE": str(hosts)}, timeout=20)
    assert result.returncode == 1, result
    assert result.stderr.startswith("Error: " + text.format(path=hosts)), result
    assert "s3cret" not in result.stderr
    assert fake.requests() == []


# --- text from the service ---------------------------------------------------

@pytest.mark.parametrize("bounds, shown", [
    ({"min": "0.1.0", "max": "1.2.3.4"}, "1.2.3.4"),
    ({"min": "0.1.0", "max": "../../../../etc/x?"}, "../../../../etc/x?"),
    ({"min": "0.1.0", "max": "\x1b]0;owned\x07\x1b[2J9.9.9"}, "\\x1b]0;owned\\x07\\x1b[2J9.9.9"),
    ({"min": "latest", "max": None}, None),
], ids=["four numbers", "a path", "escape codes", "min not a version"])
def test_a_version_bound_that_is_no_version_is_not_valid_and_the_command_goes_on(quorvex, fake, bounds, shown):
    bounds = {**bounds, "max": bounds["max"] or built_version()}
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": []}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body=bounds))
    result = quorvex("update", "-u", "u", "-k", "k", env=CI)
    assert result.returncode == 0, result
    output = result.stdout + result.stderr
    if shown is None:
        assert "A new version" not in output, result
    else:
        assert f"A new version of quorvex-cli is available ({shown}). Please update the binary" in output, result
    assert "\x1b" not in output and "\x07" not in output
    # Nothing was downloaded, from any path.
    assert [r.path.rsplit("/", 1)[-1] for r in fake.requests()] == ["featureflags", "cli"]


# --- the dev environment name ------------------------------------------------

@pytest.mark.parametrize("source", ["flag", "environment", "settings file"])
def test_a_dev_name_that_is_no_dns_label_sends_nothing(quorvex, fake, tmp_path, source):
    script_service(fake)
    # Dev hosts that take the name, as the built-in ones do.
    hosts = fake.hosts_file(tmp_path / "dev-hosts.json", extra={"dev": {"*": "http://%s.dev.invalid"}})
    name = f"x@127.0.0.1:{fake.url.rsplit(':', 1)[1]}/#"
    args, env = ["update", "-u", "u", "-k", "k", "--env", "dev"], {**CI, "QVX_HOSTS_FILE": hosts}
    if source == "flag":
        args += ["--env-name", name]
    elif source == "environment":
        env["JQW_ENV-NAME"] = name
    else:
        (quorvex.workdir / ".bellwick.json").write_text(f'{{"env-name": "{name}"}}')
    result = quorvex(*args, env=env)
    assert result.returncode == 1, result
    assert f'invalid dev environment name "{name}"' in result.stdout + result.stderr, result
    assert fake.requests() == []


# --- answers cut off --------------------------------------------------------

def test_an_answer_cut_off_after_its_status_is_asked_for_again_and_named_by_what_came(quorvex, fake):
    fake.on("GET", "*/v1.0/featureflags",
            Response(body='{"status": "success", "da', headers={"Content-Length": "5000", "Connection": "close"}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": "0.2.260"}))
    result = quorvex("update", "-u", "u", "-k", "k", env=CI, timeout=120)
    # The flags are only reported as failed; the step goes on.
    assert result.returncode == 0, result
    assert "the answer (status 200) was cut off after 25 of 5000 bytes" in result.stderr, result
    # An answer that did not arrive whole is asked for again, as a missing one is.
    assert len(fake.requests("GET", "*/v1.0/featureflags")) == 5
