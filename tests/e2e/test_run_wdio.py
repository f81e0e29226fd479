"""WebdriverIO jobs from job file to the processed job file the service
stores: the runner packages installed through the project's package manager
(fake npm, yarn and pnpm on PATH that record how they were run and, in
discovery mode, post tests to the run-time API server), the placeholder spec,
the discovery line and what it found."""

from __future__ import annotations

import json
import os
import shlex
import sys

import pytest

from fakeservice import Response, read_invocations, reserved_port, shell_script
from harness import install_tool
from test_run import JOB, run, script_service

PROCESSED = f"/minio/{JOB}/{JOB}.yaml"
VERSION = "*/v1.0/asset-version/wdio-runner"
RUNNER_PACKAGE = "@vendrel/quorvex-mocha-runner"
FRAMEWORK_PACKAGE = "wdio-quorvex-framework"
TESTS = ["specs/login.js", "specs/cart.js"]


def port_args() -> tuple[str, str]:
    """The run-time API server's port, the test's own until it ends."""
    return ("--server-port", str(reserved_port()))

JOB_FILE = """version: "0.2"
runson: linux
autosplit: true
concurrency: 2
testRunnerCommand: npx wdio run $test
framework:
  name: wdio/mocha
  flags: ["--spec=specs/login.js", "--logLevel=warn"]
  discoveryFlags: [" --suite ", "smoke"]
"""


def package_manager(bin_dir, name: str, args_file, install_exit: int = 0) -> None:
    """A fake `name` that records its folder and arguments (one line per run,
    the folder first) and, when run in discovery mode, posts TESTS to the
    run-time API server the way the runner packages do."""
    # One post, to the URL the run names: the run starts discovery only once
    # its server listens.
    post = ("import json, os, urllib.request\n"
            "body = json.dumps({'discoveredItems': %r, 'testNGXMLSuite': False}).encode()\n"
            "request = urllib.request.Request(os.environ['ENDPOINT_POST_TEST_LIST'], data=body,\n"
            "                                 headers={'Content-Type': 'application/json'})\n"
            "urllib.request.urlopen(request, timeout=60).read()\n") % (TESTS,)
    target = shlex.quote(os.fspath(args_file))
    body = (f"{{ printf '%s\\037' \"$PWD\"; for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; }} "
            f">> {target}\n"
            f"case \" $* \" in\n"
            f"  *' --mode discovery '*) exec {shlex.quote(sys.executable)} -c {shlex.quote(post)} ;;\n"
            f"esac\n"
            f"echo 'network is down' >&2\n"
            f"exit {install_exit}\n")
    install_tool(bin_dir / name, shell_script(body))


def stored_job(fake) -> dict:
    """The processed job file the service received; JSON is YAML's subset, so
    read its few keys with a small YAML-free look at the lines."""
    return fake.stored(PROCESSED).decode()


def setup_project(quorvex, tmp_path, manager: str = "yarn", manifest: dict | None = None, install_exit: int = 0):
    quorvex.use_project("run-static")
    (quorvex.workdir / "quorvex.yaml").write_text(JOB_FILE)
    lock = {"yarn": "yarn.lock", "pnpm": "pnpm-lock.yaml"}.get(manager)
    if lock:
        (quorvex.workdir / lock).write_text("")
    if manifest is not None:
        (quorvex.workdir / "package.json").write_text(json.dumps(manifest))
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir(exist_ok=True)
    args_file = tmp_path / "calls.txt"
    for name in ("npm", "npx", "yarn", "pnpm"):
        package_manager(bin_dir, name, tmp_path / f"{name}-calls.txt", install_exit)
    return {"PATH": f"{bin_dir}{os.pathsep}{os.environ.get('PATH', '')}"}, args_file


def calls(tmp_path, name: str) -> list[list[str]]:
    return read_invocations(tmp_path / f"{name}-calls.txt")


def test_yarn_installs_both_runner_packages_and_discovery_posts_the_tests(fake, quorvex, tmp_path):
    script_service(fake)
    fake.on("GET", VERSION, Response(body={"min": "1.0.0", "max": "2.3.4"}))
    env, _ = setup_project(quorvex, tmp_path, "yarn", manifest={"name": "shop"})
    result = run(quorvex, "--no-track", *port_args(), project=None, env=env)
    assert result.returncode == 0, result

    workdir = os.fspath(quorvex.workdir)
    install, discovery = calls(tmp_path, "yarn")
    assert install == [workdir, "add", "--dev", "--exact", f"{RUNNER_PACKAGE}@2.3.4", f"{FRAMEWORK_PACKAGE}@2.3.4"]
    spec = quorvex.workdir / ".quorvex" / "test.js"
    assert spec.is_file() and spec.read_bytes() == b""
    assert discovery == [workdir, "exec", "wdio", "run", "--qvx-runner", "mocha", "--framework", "quorvex",
                         "--discovery-type", "spec", "--ospec=specs/login.js", "--logLevel=warn", "--osuite",
                         "smoke", "--mode", "discovery", "--maxInstances", "1", "--spec", os.fspath(spec)]
    assert calls(tmp_path, "npm") == [] and calls(tmp_path, "pnpm") == []
    assert len(fake.requests("GET", VERSION)) == 1

    processed = stored_job(fake)
    assert "baseCommand: yarn exec wdio run" in processed, processed
    assert "discoveryType: spec" in processed, processed
    for test in TESTS:
        assert f"- {test}" in processed, processed
    assert "Total tests discovered: 2" in result.stdout, result


def test_packages_already_at_the_newest_version_are_not_installed(fake, quorvex, tmp_path):
    script_service(fake)
    fake.on("GET", VERSION, Response(body={"min": "1.0.0", "max": "2.3.4"}))
    manifest = {"devDependencies": {RUNNER_PACKAGE: "2.3.4", FRAMEWORK_PACKAGE: "2.5.0"}}
    env, _ = setup_project(quorvex, tmp_path, "pnpm", manifest=manifest)
    result = run(quorvex, "--no-track", *port_args(), project=None, env=env)
    assert result.returncode == 0, result
    [discovery] = calls(tmp_path, "pnpm")
    assert discovery[1:5] == ["exec", "wdio", "run", "--qvx-runner"], discovery
    assert "baseCommand: pnpm exec wdio run" in stored_job(fake)


@pytest.mark.parametrize("how", ["skipInstall", "QUORVEX_FOREMAN"])
def test_skip_install_or_foreman_mode_asks_no_version_and_installs_nothing(fake, quorvex, tmp_path, how):
    script_service(fake)
    env, _ = setup_project(quorvex, tmp_path, "npm", manifest={})
    if how == "skipInstall":
        (quorvex.workdir / "quorvex.yaml").write_text(JOB_FILE + "  args:\n    skipInstall: true\n")
    else:
        env["QUORVEX_FOREMAN"] = "1"
    result = run(quorvex, "--no-track", *port_args(), project=None, env=env)
    assert result.returncode == 0, result
    assert fake.requests("GET", VERSION) == []
    assert calls(tmp_path, "npm") == []
    # npm with npx on the search path runs WebdriverIO through npx.
    [discovery] = calls(tmp_path, "npx")
    assert discovery[1:3] == ["wdio", "run"], discovery
    assert (quorvex.workdir / ".quorvex" / "test.js").is_file()


def test_a_failing_install_fails_the_run_with_the_manual_install_hint(fake, quorvex, tmp_path):
    script_service(fake)
    fake.on("GET", VERSION, Response(body={"min": "1.0.0", "max": "2.3.4"}))
    env, _ = setup_project(quorvex, tmp_path, "yarn", manifest={}, install_exit=3)
    result = run(quorvex, "--no-track", *port_args(), project=None, env=env)
    assert result.returncode == 1, result
    assert len(calls(tmp_path, "yarn")) == 1, "no discovery after a failed install"
    assert (f"Please try manually installing the following dev dependencies {RUNNER_PACKAGE}@2.3.4 "
            f"{FRAMEWORK_PACKAGE}@2.3.4") in result.stdout, result
    log = (quorvex.workdir / "quorvex-cli.log").read_text()
    assert "failed to install runners as dev dependencies, error: exit status 3, stderr network is down" in log
    assert fake.requests("POST", "*/api/init") == []


def test_a_newest_version_that_is_not_a_version_runs_nothing(fake, quorvex, tmp_path):
    script_service(fake)
    fake.on("GET", VERSION, Response(body={"min": "1.0.0", "max": "2.3.4 && touch owned"}))
    env, _ = setup_project(quorvex, tmp_path, "yarn", manifest={})
    result = run(quorvex, "--no-track", *port_args(), project=None, env=env)
    assert result.returncode == 1, result
    assert "ERR::VER::INV" in result.stdout + result.stderr, result
    assert calls(tmp_path, "yarn") == []
    assert not (quorvex.workdir / "owned").exists()
    assert fake.requests("POST", "*/api/init") == []
