"""The pre-run step as `quorvex update` runs it: credential checks, feature
flags, the version range of the client, and the self-update with its
restart."""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import subprocess
from pathlib import Path

import pytest

from fakeservice import Response, fake_executable, read_invocations, shell_script, write_executable
from harness import Quorvex, binary_path, built_version, executable_name, target_os, tool_program

CI = {"CI": "true"}
FLAGS = "*/v1.0/featureflags"
VERSION = "*/v1.0/asset-version/cli"
OS_KEY = target_os()
EXE = executable_name("quorvex")
BUILT = built_version()


def release_path(version: str) -> str:
    return f"/quorvex/cli/{version}/{OS_KEY}/{EXE}"


def real_release() -> bytes:
    """A release that runs on every system: the client itself, with a few
    bytes after its image so that it differs from the running copy. Restarted
    after the update, it skips the update decision and runs the command."""
    return binary_path().read_bytes() + b"\0quorvex test release 9.9.9\0"


def scripted_release(tmp_path: Path, script: bytes) -> bytes:
    """A release played by a script: the script itself, or for the Windows
    build the stand-in that runs it (harness.tool_program)."""
    return tool_program(write_executable(tmp_path / "release-script", script))


def script_service(fake, max_version: str = BUILT, min_version: str = "0.1.0") -> None:
    fake.on("GET", FLAGS, Response(body={"status": "success", "data": []}))
    fake.on("GET", VERSION, Response(body={"min": min_version, "max": max_version}))


def output(result) -> str:
    return result.stdout + result.stderr


def test_no_update_due_prints_nothing_and_asks_flags_then_version(quorvex, fake):
    script_service(fake)
    result = quorvex("update", "-u", "u", "-k", "k", env=CI)
    assert result.returncode == 0, result
    assert result.stdout == "" and result.stderr == ""
    seen = [(r.method, r.path) for r in fake.requests()]
    assert len(seen) == 2, seen
    assert seen[0][0] == "GET" and seen[0][1].endswith("/v1.0/featureflags")
    assert seen[1][0] == "GET" and seen[1][1].endswith("/v1.0/asset-version/cli")
    for request in fake.requests():
        assert request.header("Authorization") == "Basic dTpr"  # u:k


@pytest.mark.parametrize("args, env, texts", [
    ([], {}, ["ERR::NO::USER", "Unable to parse QZ username. Use --user cli flag or QZ_USERNAME environment variable",
              "Error: ERR::NO::USER     Unable to find QZ username."]),
    (["-u", "u"], {}, ["ERR::NO::KEY",
                       "Unable to parse QZ access key. Use --key cli flag or QZ_ACCESS_KEY environment variable",
                       "Error: ERR::NO::KEY     Unable to find QZ access key."]),
    (["-k", "k"], {"QZ_USERNAME": ""}, ["Unable to parse QZ username."]),
    (["-u", "u", "-k", "k", "--insecure"], {},
     ["OnPrem host is required with insecure flag", "Error: Invalid flag"]),
])
def test_each_credential_and_flag_check_fails_before_any_request(quorvex, fake, args, env, texts):
    script_service(fake)
    result = quorvex("update", *args, env={**CI, **env})
    assert result.returncode == 1, result
    for text in texts:
        assert text in output(result), result
    assert fake.requests() == []


def test_credentials_from_the_environment_are_used(quorvex, fake):
    script_service(fake)
    result = quorvex("update", env={**CI, "QZ_USERNAME": "eu", "QZ_ACCESS_KEY": "ek"})
    assert result.returncode == 0, result
    assert all(r.header("Authorization") == "Basic ZXU6ZWs=" for r in fake.requests())  # eu:ek


def logged_errors(quorvex) -> list[str]:
    """The error lines of the log file, without their time and level."""
    records = [json.loads(line) for line in (quorvex.workdir / "quorvex-cli.log").read_text().splitlines()]
    return [re.sub(r"^\S+    error    ", "", r["msg"]) for r in records if r["level"] == "error"]


# A refused key, and a service that cannot be reached at all, are each said
# once on the console, as the command ends; the log keeps what the step was
# doing. (The feature flags' own failure is a line of its own: the command
# goes on without them.)
@pytest.mark.parametrize("command", [["update"], []])
@pytest.mark.parametrize("extra", [[], ["--disable-updates"]])
def test_refused_version_range_fails_the_command_and_is_said_once(quorvex, fake, command, extra):
    fake.on("GET", FLAGS, Response(body={"data": []}))
    fake.on("GET", VERSION, Response(401, body={"message": "Unauthorized"}))
    result = quorvex(*command, "-u", "u", "-k", "wrong", *extra, project="minimal", env=CI)
    assert result.returncode == 1, result
    coded = "ERR::HTTP::RESP     non-20x status code 401    Invalid user/key credentials"
    assert result.stderr == f"Error: {coded}\n", result
    assert "non-20x status code 401" not in result.stdout, result
    assert logged_errors(quorvex) == [f"ERR::UP::VER     Unable to fetch latest version from upstream  {coded}"]
    assert fake.requests("GET", "/quorvex/*") == []


@pytest.mark.parametrize("command", [["update"], []])
def test_a_service_that_cannot_be_reached_is_said_once(quorvex, fake, hosts_file, command):
    fake.hosts_file(hosts_file, extra={"prod": {"*": "http://127.0.0.1:9"}})
    # Each call is tried five times, 15 s of waits.
    result = quorvex(*command, "-u", "u", "-k", "k", project="minimal", env=CI, timeout=120)
    assert result.returncode == 1, result
    host = "ERR:HTTP:HOST     Facing problem in connecting with SENTINEL_HOST :: http://127.0.0.1:9/sentinel - prod "
    feature_flags, error = result.stderr.splitlines()
    assert feature_flags.endswith("Couldn't connect to server (connect: Connection refused)") and \
        "Unable to fetch feature flags from API: " in feature_flags, result
    assert error == f"Error: {host}", result
    assert result.stdout == "", result
    assert logged_errors(quorvex) == [f"ERR::UP::VER     Unable to fetch latest version from upstream  {host}"]


@pytest.mark.parametrize("status", [200, 401])
def test_a_version_range_cut_off_is_an_answer_that_does_not_decode(quorvex, fake, status):
    fake.on("GET", FLAGS, Response(body={"data": []}))
    fake.on("GET", VERSION, Response(status, body='{"min": "0.1', headers={"Content-Length": "500",
                                                                           "Connection": "close"}))
    result = quorvex("update", "-u", "u", "-k", "k", env=CI, timeout=120)
    assert result.returncode == 1, result
    assert f"Error: ERR::JSON::DCD     Unable to Decode encoded JSON value. " in result.stderr, result
    assert "ERR:HTTP:HOST" not in output(result) and "Facing problem in connecting" not in output(result), result
    # An answer that did not arrive whole is asked for again, as a missing one is.
    assert len(fake.requests("GET", VERSION)) == 5


def test_disabled_updates_only_tell_of_the_new_version(quorvex, fake):
    script_service(fake, max_version="9.9.9")
    result = quorvex("update", "-u", "u", "-k", "k", "--disable-updates", env=CI)
    assert result.returncode == 0, result
    assert "A new version of quorvex-cli is available (9.9.9). Please update the binary" in result.stdout, result
    assert fake.requests("GET", "/quorvex/*") == []
    assert not (quorvex.workdir / "quorvexupdate").exists()


def test_features_flag_holds_when_the_service_flag_call_fails(quorvex, fake):
    fake.on("GET", FLAGS, Response(401, body={"message": "no"}))
    fake.on("GET", VERSION, Response(body={"min": "0.1.0", "max": BUILT}))
    result = quorvex("update", "-u", "u", "-k", "k", "--features", "enable-sse-cli, enable-cli-file-lock", env=CI)
    assert result.returncode == 0, result
    assert "Unable to fetch feature flags from API: non-20x status code 401" in result.stderr, result
    assert len(fake.requests("GET", VERSION)) == 1


@pytest.fixture
def copied(tmp_path, hosts_file):
    """A copy of the binary that an update may replace, and its runner."""
    folder = tmp_path / "bin"
    folder.mkdir()
    exe = folder / EXE
    shutil.copy2(binary_path(), exe)
    return Quorvex(exe, tmp_path, hosts_file)


def test_self_update_replaces_the_binary_and_restarts_it_with_the_same_arguments(copied, fake, tmp_path):
    args_file = tmp_path / "invocations"
    env_file = tmp_path / "child-env"
    release = scripted_release(tmp_path, shell_script(
        f"echo \"$QVX_UPDATE_RESTARTED\" > '{env_file}'\n"
        + fake_executable(stdout="child ran\n", exit_code=2, args_file=args_file).decode().split("\n", 1)[1]))
    script_service(fake, max_version="9.9.9")
    fake.serve_file(release_path("9.9.9"), release)

    result = copied("update", "-u", "u", "-k", "k", "--labels", "a b", env=CI)

    assert result.returncode == 2, result
    assert f"Current binary version {BUILT} is less than max upstream version 9.9.9." in result.stdout, result
    assert "Update successfully installed. Restarting the binary..." in result.stdout, result
    assert "child ran" in result.stdout
    assert result.stdout.index("Restarting the binary...") < result.stdout.index("child ran"), result
    assert copied.binary.read_bytes() == release
    assert target_os() == "windows" or os.access(copied.binary, os.X_OK)
    # Windows cannot delete the image that still runs: it stays aside,
    # hidden, until the next replacement removes it.
    left = {f".{EXE}.old"} if target_os() == "windows" else set()
    assert set(p.name for p in copied.binary.parent.iterdir()) - left == {EXE}
    assert (copied.workdir / "quorvexupdate").is_file()
    assert read_invocations(args_file) == [["update", "-u", "u", "-k", "k", "--labels", "a b"]]
    assert env_file.read_text().strip() == "1"
    download = fake.requests("GET", release_path("9.9.9"))
    assert len(download) == 1 and download[0].header("Authorization") == "Basic dTpr"


def test_restarted_child_that_ends_well_ends_the_parent_well(copied, fake, tmp_path):
    script_service(fake, max_version="9.9.9")
    fake.serve_file(release_path("9.9.9"), scripted_release(tmp_path, fake_executable(exit_code=0)))
    result = copied("update", "-u", "u", "-k", "k", env=CI)
    assert result.returncode == 0, result
    assert "Error: Parent process exited gracefully.\n" in result.stderr, result


@pytest.mark.parametrize("status", [1, 3])
def test_restarted_child_status_passes_through_unchanged(copied, fake, tmp_path, status):
    script_service(fake, max_version="9.9.9")
    fake.serve_file(release_path("9.9.9"), scripted_release(tmp_path, fake_executable(exit_code=status)))
    result = copied("update", "-u", "u", "-k", "k", env=CI)
    assert result.returncode == status, result


@pytest.mark.parametrize("how", ["404", "digest mismatch", "no digest"])
@pytest.mark.parametrize("command", ["update", "root"])
def test_refused_release_leaves_the_binary_untouched(copied, fake, how, command):
    script_service(fake, max_version="9.9.9")
    release = fake_executable(exit_code=0)
    if how == "digest mismatch":
        fake.serve_file(release_path("9.9.9"), release, sha256="0" * 64 + "  quorvex\n")
    elif how == "no digest":
        fake.serve_file(release_path("9.9.9"), release, sha256=False)
    before = copied.binary.read_bytes()

    args = ["update"] if command == "update" else []
    result = copied(*args, "-u", "u", "-k", "k", env=CI)

    # `update` was asked for the update and fails with it; the pre-run of any
    # other command goes on with the running version, and whatever that
    # command then does is its own result.
    assert "Unable to update binary: ERR::BIN::UPD     Unable to update binary. " in result.stdout, result
    if command == "update":
        assert result.returncode == 1, result
        assert "Error: ERR::BIN::UPD     Unable to update binary. " in result.stderr, result
    else:
        assert "ERR::BIN::UPD" not in result.stderr, result
    assert f"Please ensure {fake.url} is reachable from your network." in result.stdout, result
    assert copied.binary.read_bytes() == before
    assert sorted(p.name for p in copied.binary.parent.iterdir()) == [EXE]
    assert not (copied.workdir / "quorvexupdate").exists()


@pytest.mark.parametrize("command", ["update", "root"])
def test_release_refused_for_its_announced_size_says_so_without_network_advice(copied, fake, command):
    script_service(fake, max_version="9.9.9")
    # Far past the client's limit; the body is never read.
    fake.on("GET", release_path("9.9.9"), Response(endless=b"\0" * 4096, headers={"Content-Length": str(600 << 20)}))
    before = copied.binary.read_bytes()

    args = ["update"] if command == "update" else []
    result = copied(*args, "-u", "u", "-k", "k", env=CI)

    assert f"announces {600 << 20} bytes, more than the {512 << 20} allowed" in result.stdout, result
    assert "is reachable from your network" not in output(result), result
    if command == "update":
        assert result.returncode == 1, result
    assert copied.binary.read_bytes() == before
    assert sorted(p.name for p in copied.binary.parent.iterdir()) == [EXE]


def test_unresolvable_on_premises_host_fails_after_the_rewrite_error(quorvex, fake):
    script_service(fake)
    result = quorvex("update", "-u", "u", "-k", "k", "--onprem-host", "nosuch.invalid", env=CI)
    assert result.returncode == 1, result
    assert "Unable to update onprem  domains: " in result.stdout, result
    assert fake.requests() == []


def test_detected_socks_proxy_is_exported_to_the_restarted_binary(copied, fake, tmp_path):
    seen = tmp_path / "child-proxies"
    release = scripted_release(tmp_path, shell_script(
        f"echo \"$HTTP_PROXY|$HTTPS_PROXY|$http_proxy|$https_proxy\" > '{seen}'"))
    script_service(fake, max_version="9.9.9")
    fake.serve_file(release_path("9.9.9"), release)
    result = copied("update", "-u", "u", "-k", "k", "--auto-proxy",
                    env={**CI, "ALL_PROXY": "socks5://127.0.0.1:1080"})
    assert result.returncode == 0, result
    assert "Detected socks proxies: socks5://127.0.0.1:1080" in result.stdout, result
    upper_http, upper_https, lower_http, lower_https = seen.read_text().strip().split("|")
    if target_os() == "windows":
        # One variable whatever the case of its name: the spelling set last
        # is the one it keeps.
        assert {upper_http or lower_http, upper_https or lower_https} == {"socks5://127.0.0.1:1080"}
    else:
        assert [upper_http, upper_https, lower_http, lower_https] == ["socks5://127.0.0.1:1080"] * 4


def test_verbose_run_logs_the_platform_and_the_version_range(quorvex, fake):
    fake.on("GET", FLAGS, Response(body={"data": []}))
    fake.on("GET", VERSION, Response(body={"name": "cli", "min": " 0.1.0 ", "max": f"{BUILT}\n"}))
    result = quorvex("update", "-u", "u", "-k", "k", "--verbose", env=CI)
    assert result.returncode == 0, result
    assert f"cli os: {OS_KEY}, cli arch: " in result.stdout, result
    assert f"Upstream version details: {{Name:cli Min:0.1.0 Max:{BUILT}}} " in result.stdout, result
    assert "Current binary version" not in result.stdout, result


# A release of the same version replaces the program: the reason said is the
# environment, never a version that is not less.
def test_client_built_for_prod_pointed_at_stage_takes_the_stage_release_and_says_why(copied, fake):
    script_service(fake, max_version=BUILT)
    fake.serve_file(release_path(BUILT), real_release())
    result = copied("update", "-u", "u", "-k", "k", "--env", "stage", env=CI)
    assert result.returncode == 0, result
    assert (f"Current binary was built for prod, pointed at stage: installing the stage release {BUILT} in its place "
            "(--disable-updates prevents it).") in result.stdout, result
    assert "is less than max upstream version" not in result.stdout, result
    assert len(fake.requests("GET", release_path(BUILT))) == 1
    assert copied.binary.read_bytes() == real_release()


def test_disable_updates_keeps_a_client_built_for_prod_pointed_at_stage(copied, fake):
    script_service(fake, max_version=BUILT)
    fake.serve_file(release_path(BUILT), real_release())
    before = copied.binary.read_bytes()
    result = copied("update", "-u", "u", "-k", "k", "--env", "stage", "--disable-updates", env=CI)
    assert result.returncode == 0, result
    assert result.stdout == "" and result.stderr == "", result
    assert fake.requests("GET", "/quorvex/*") == []
    assert copied.binary.read_bytes() == before


def test_dev_environment_never_updates(copied, fake):
    script_service(fake, max_version="9.9.9")
    fake.serve_file(release_path("9.9.9"), fake_executable(exit_code=0))
    before = copied.binary.read_bytes()
    result = copied("update", "-u", "u", "-k", "k", "--env", "dev", env=CI)
    assert result.returncode == 0, result
    assert result.stdout == "" and result.stderr == "", result
    assert fake.requests("GET", "/quorvex/*") == []
    assert copied.binary.read_bytes() == before


def test_dev_name_with_fixed_dev_hosts_keeps_the_hosts_whole(quorvex, fake):
    script_service(fake)
    result = quorvex("update", "-u", "u", "-k", "k", "--env", "dev", "--env-name", "alice", env=CI)
    assert result.returncode == 0, result
    paths = [r.path for r in fake.requests()]
    assert len(paths) == 2, paths
    assert paths[0].endswith("/v1.0/featureflags") and paths[1].endswith("/v1.0/asset-version/cli"), paths


# The Windows build is interrupted through its console (see test_run.py).
@pytest.mark.parametrize("sig", [
    signal.SIGINT,
    pytest.param(signal.SIGTERM, marks=pytest.mark.posix_only(reason="the terminate signal is POSIX's")),
])
def test_interrupt_cancels_the_waiting_call_and_fails_the_command(quorvex, fake, sig):
    fake.on("GET", FLAGS, Response(body={"data": []}, hold="flags"))
    fake.on("GET", VERSION, Response(body={"min": "0.1.0", "max": BUILT}))
    process = subprocess.Popen([*quorvex.runner, os.fspath(quorvex.binary), "update", "-u", "u", "-k", "k"], cwd=quorvex.workdir,
                               env=quorvex.environment(CI), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    try:
        fake.wait_held("flags")
        process.send_signal(sig)
        out, err = process.communicate(timeout=60)
    finally:
        fake.release("flags")
        process.kill()
        process.wait()
    text = out.decode() + err.decode()
    # The signal ends the wait for the held answer: the command fails at once
    # instead of being killed or waiting for the answer, and says that it was
    # interrupted, not that the service failed.
    assert process.returncode == 1, text
    assert text.count("the command was interrupted at start-up") == 1, text
    for blame in ("Unable to fetch feature flags from API", "Facing problem in connecting"):
        assert blame not in text, text
    assert fake.requests("GET", VERSION) == []


def test_self_update_with_a_real_release_replaces_the_binary_and_the_new_one_runs(copied, fake):
    script_service(fake, max_version="9.9.9")
    release = real_release()
    fake.serve_file(release_path("9.9.9"), release)

    result = copied("update", "-u", "u", "-k", "k", env=CI)

    # The restarted release ran the command and ended well: so does the parent.
    assert result.returncode == 0, result
    assert "Update successfully installed. Restarting the binary..." in result.stdout, result
    assert result.stderr.endswith("Error: Parent process exited gracefully.\n"), result
    assert copied.binary.read_bytes() == release
    # A running image that could not be removed may stay behind, hidden.
    assert [p.name for p in copied.binary.parent.iterdir() if p.name != f".{EXE}.old"] == [EXE]
    assert (copied.workdir / "quorvexupdate").is_file()
    # The parent's requests, the download, then the restarted child's own
    # pre-run, which asks again but updates no further.
    assert [(r.method, r.path) for r in fake.requests()] == [
        ("GET", "/sentinel/v1.0/featureflags"), ("GET", "/sentinel/v1.0/asset-version/cli"),
        ("GET", release_path("9.9.9")), ("GET", release_path("9.9.9") + ".sha256"),
        ("GET", "/sentinel/v1.0/featureflags"), ("GET", "/sentinel/v1.0/asset-version/cli")]


def test_restarted_release_that_fails_fails_the_parent(copied, fake):
    fake.on("GET", FLAGS, Response(body={"data": []}))
    # The parent gets the range; the restarted child is refused it.
    fake.on("GET", VERSION, Response(body={"min": "0.1.0", "max": "9.9.9"}), Response(401, body={"message": "no"}))
    fake.serve_file(release_path("9.9.9"), real_release())
    result = copied("update", "-u", "u", "-k", "k", env=CI)
    assert result.returncode == 1, result
    assert "Error: ERR::HTTP::RESP     non-20x status code 401" in result.stderr, result
    assert "Parent process exited gracefully." not in result.stderr, result


def test_detected_proxy_variables_are_reported(quorvex, fake):
    script_service(fake)
    result = quorvex("update", "-u", "u", "-k", "k", "--auto-proxy",
                     env={**CI, "ALL_PROXY": "socks5://127.0.0.1:1080", "HTTPS_PROXY": "http://u:secret@127.0.0.1:3128"})
    assert result.returncode == 0, result
    assert "Detected https proxies: http://127.0.0.1:3128" in result.stdout, result
    assert "Detected socks proxies: socks5://127.0.0.1:1080" in result.stdout, result
    assert "secret" not in result.stdout + result.stderr
