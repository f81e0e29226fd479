"""The rerun decision of the Windows test run: a failed test runs once more
only when its own output shows that wine did not start the program; any other
failure fails the run without a second chance."""

from __future__ import annotations

import json
import re
import os
import subprocess
import sys
from pathlib import Path
from xml.sax.saxutils import quoteattr

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "wine-reruns"

CHILD_LOADER = "wine: failed to start L\"C:\\\\helper.exe\"\n"
BANNER = "Note: Google Test filter = X\n[==========] Running 1 test from 1 test suite.\n[ RUN      ] X\n"


def ctest_case(name: str, status: str = "fail", output: str = "",
               skipped: str = "Unable to find executable") -> str:
    failure = '<failure message=""/>' if status == "fail" else (
        f'<skipped message={quoteattr(skipped)}/>' if status == "notrun" else "")
    return (f"<testcase name={quoteattr(name)} classname={quoteattr(name)} time=\"0.1\" status=\"{status}\">"
            f"{failure}<system-out>{escape(output)}</system-out></testcase>")


def pytest_case(nodeid: str, outcome: str = "failure", runs: list[dict] | None = None,
                under_runner: bool = True) -> str:
    path, _, name = nodeid.partition("::")
    props = ""
    if under_runner and outcome in ("failure", "error"):
        entries = [("nodeid", nodeid)] + [("quorvex_run", json.dumps(r)) for r in runs or []]
        props = "<properties>" + "".join(f"<property name={quoteattr(k)} value={quoteattr(v)}/>"
                                         for k, v in entries) + "</properties>"
    body = {"failure": '<failure message="assert 1 == 0">trace</failure>',
            "error": '<error message="fixture failed">trace</error>',
            "skipped": '<skipped type="pytest.skip" message="not for the Windows build">why</skipped>',
            "passed": ""}[outcome]
    return (f"<testcase classname={quoteattr(path.replace('/', '.')[:-3])} name={quoteattr(name)} "
            f"time=\"1.0\">{props}{body}</testcase>")


def escape(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def run(tmp_path: Path, fmt: str, cases: list[str]) -> subprocess.CompletedProcess:
    xml = tmp_path / "results.xml"
    xml.write_text('<?xml version="1.0" encoding="UTF-8"?>\n<testsuites><testsuite name="s">'
                   + "".join(cases) + "</testsuite></testsuites>\n")
    return subprocess.run([str(SCRIPT), "--format", fmt, str(xml)], capture_output=True, text=True)


def run_record(args: list[str], status: int, stdout: str = "", stderr: str = "") -> dict:
    return {"args": args, "status": status, "stdout": stdout, "stderr": stderr}


@pytest.mark.parametrize("cases, reruns, reason", [
    pytest.param([ctest_case("Suite.Quiet", output="")], ["Suite.Quiet"], "did not start: nothing of its own",
                 id="no output of the test program"),
    pytest.param([ctest_case("Suite.Child", output=BANNER + CHILD_LOADER + "spawn helper.exe: Internal error.\n"
                             "[  FAILED  ] X\n")],
                 ["Suite.Child"], 'a program did not start: wine: failed to start L"C:\\\\helper.exe"',
                 id="a child the test started"),
    pytest.param([ctest_case("Suite.Child", output=BANNER + "wine: failed to create main module for "
                             "L\"C:\\\\helper.exe\", status c0000135\r\n[  FAILED  ] X\n")],
                 ["Suite.Child"], "failed to create main module", id="a child's loader line ending in CR LF"),
    pytest.param([ctest_case("Suite.Loader", output="wine: failed to start L\"C:\\\\t.exe\"\n")],
                 ["Suite.Loader"], "nothing of its own", id="wine's own refusal"),
    pytest.param([ctest_case("Suite.Passed", status="run", output=BANNER),
                  ctest_case("Suite.Quiet", output="")], ["Suite.Quiet"], "nothing of its own",
                 id="passed tests are left alone"),
    pytest.param([ctest_case("Suite.Passed", status="notrun", output=BANNER + "[  SKIPPED ] X\n",
                             skipped="SKIP_REGULAR_EXPRESSION_MATCHED"),
                  ctest_case("Suite.Quiet", output="")], ["Suite.Quiet"], "nothing of its own",
                 id="skipped tests are left alone"),
])
def test_ctest_failures_of_a_program_wine_did_not_start_run_once_more(tmp_path, cases, reruns, reason):
    result = run(tmp_path, "ctest", cases)
    assert result.returncode == 0, result.stderr
    regex = result.stdout.strip()
    for name in reruns:
        assert re.fullmatch(regex, name), regex
        assert f"wine-reruns: {name} runs once more: " in result.stderr
    assert reason in result.stderr
    assert not re.fullmatch(regex, "Suite.Passed")


@pytest.mark.parametrize("cases, named", [
    pytest.param([ctest_case("Suite.Assert", output=BANNER + "x_test.cpp:12: Failure\n[  FAILED  ] X\n")],
                 ["Suite.Assert"], id="an assertion"),
    pytest.param([ctest_case("Suite.Crash", output=BANNER)], ["Suite.Crash"], id="a crash after the start"),
    pytest.param([ctest_case("Suite.Gone", status="notrun", output="Unable to find executable: t.exe")],
                 ["Suite.Gone"], id="not run"),
    pytest.param([ctest_case("Suite.Quiet", output=""), ctest_case("Suite.Assert", output=BANNER + "Failure\n")],
                 ["Suite.Assert"], id="one real failure among start failures"),
    pytest.param([ctest_case("Suite.Child", output=BANNER + "spawn helper.exe: Internal error.\n[  FAILED  ] X\n")],
                 ["Suite.Child"], id="the test program's own text of a failed start"),
    pytest.param([ctest_case("Suite.Echo", output=BANNER + "expected: " + CHILD_LOADER + "[  FAILED  ] X\n")],
                 ["Suite.Echo"], id="a loader line inside a line the test printed"),
])
def test_ctest_failures_of_the_test_itself_fail_the_run(tmp_path, cases, named):
    result = run(tmp_path, "ctest", cases)
    assert result.returncode == 1
    assert result.stdout == ""
    for name in named:
        assert f"wine-reruns: {name} failed, not for a program that did not start: not run again" in result.stderr
    assert "runs once more" not in result.stderr


def test_ctest_names_are_matched_literally(tmp_path):
    names = ["Param/Suite.Case/0", "A.B[x](y)+*?^$|\\"]
    result = run(tmp_path, "ctest", [ctest_case(n) for n in names])
    assert result.returncode == 0, result.stderr
    regex = result.stdout.strip()
    for name in names:
        assert re.fullmatch(regex, name), regex
    for other in ["ParamXSuite.Case/0", "Param/Suite.Case/01", "A.B[x](y)+*?^$|\\\\"]:
        assert not re.fullmatch(regex, other), other


NOT_STARTED = ("Application could not be started, or no application associated with the specified file.\n"
               "ShellExecuteEx failed: Internal error.\n\nwine: failed to open \"/w/quorvex.exe\": c0000135\n")


@pytest.mark.parametrize("runs, reason", [
    pytest.param([run_record(["--version"], 0)], "an empty console with status 0 (quorvex --version)",
                 id="empty console, status 0"),
    pytest.param([run_record(["run"], 1, stderr=NOT_STARTED)],
                 "the program did not start: Application could not be started", id="the binary did not start"),
    pytest.param([run_record(["run"], 1, stderr="wine: failed to load start.exe: c0000135\n")],
                 "failed to load start.exe", id="the loader's fallback did not start"),
    pytest.param([run_record(["login"], 0, stdout="ok\n"),
                  run_record(["run"], 2, stdout="Running the job\n", stderr="Error: cannot start \"mvn\"\n"
                             + CHILD_LOADER)],
                 'wine: failed to start L"C:\\\\helper.exe" (quorvex run)', id="a child of a later run"),
])
def test_pytest_failures_of_a_program_wine_did_not_start_run_once_more(tmp_path, runs, reason):
    nodeid = "tests/e2e/test_cli.py::test_version[args0-Quorvex version 1.0\\n]"
    result = run(tmp_path, "pytest", [pytest_case("tests/e2e/test_cli.py::test_ok", "passed"),
                                      pytest_case("tests/e2e/test_cli.py::test_skip", "skipped"),
                                      pytest_case(nodeid, runs=runs)])
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [nodeid]
    assert f"wine-reruns: {nodeid} runs once more: " in result.stderr
    assert reason in result.stderr


@pytest.mark.parametrize("case", [
    pytest.param(pytest_case("tests/e2e/test_run.py::test_a", runs=[run_record(["run"], 0, stdout="done\n")]),
                 id="status 0 with output"),
    pytest.param(pytest_case("tests/e2e/test_run.py::test_a", runs=[run_record(["run"], 1)]),
                 id="empty console, status 1"),
    pytest.param(pytest_case("tests/e2e/test_run.py::test_a", runs=[]), id="no run of the binary"),
    pytest.param(pytest_case("tests/e2e/test_run.py::test_a", runs=[run_record(["run"], 0)], under_runner=False),
                 id="not run through a runner"),
    pytest.param(pytest_case("tests/e2e/test_run.py::test_a", "error", runs=[run_record(["x"], 3, "Failure")]),
                 id="an error in a fixture"),
    # Text the program printed, however close to wine's: the test's verdict.
    pytest.param(pytest_case("tests/e2e/test_run.py::test_a", runs=[run_record(
        ["--concurrency", "Internal error"], 1, stderr='Error: invalid --concurrency "Internal error"\n')]),
                 id="the program echoes a start failure's text"),
    pytest.param(pytest_case("tests/e2e/test_run.py::test_a", runs=[run_record(
        ["run"], 1, stdout=CHILD_LOADER)]), id="a loader line on standard output"),
    pytest.param(pytest_case("tests/e2e/test_run.py::test_a", runs=[run_record(
        ["run"], 1, stderr="Step output: " + CHILD_LOADER)]), id="a loader line inside a line"),
    pytest.param(pytest_case("tests/e2e/test_run.py::test_a", runs=[run_record(
        ["run"], 1, stdout="Validating\n", stderr=NOT_STARTED)]),
                 id="start.exe's text after the program printed"),
    pytest.param(pytest_case("tests/e2e/test_run.py::test_a", runs=[run_record(
        ["run"], 1, stderr="Error: job failed\n" + NOT_STARTED)]),
                 id="start.exe's text among the program's"),
])
def test_pytest_failures_of_the_test_itself_fail_the_run(tmp_path, case):
    result = run(tmp_path, "pytest", [case, pytest_case("tests/e2e/test_run.py::test_b",
                                                        runs=[run_record(["run"], 0)])])
    assert result.returncode == 1
    assert result.stdout == ""
    assert "test_a failed, not for a program that did not start: not run again" in result.stderr
    assert "runs once more" not in result.stderr


@pytest.mark.parametrize("fmt", ["ctest", "pytest"])
def test_a_failed_run_whose_results_name_no_failure_fails(tmp_path, fmt):
    case = ctest_case("Suite.Passed", status="run") if fmt == "ctest" else pytest_case("t.py::t", "passed")
    result = run(tmp_path, fmt, [case])
    assert result.returncode == 1
    assert "names no failed test" in result.stderr


def test_unreadable_results_are_a_usage_error(tmp_path):
    bad = tmp_path / "cut.xml"
    bad.write_text("<testsuite><testcase name=")
    result = subprocess.run([str(SCRIPT), "--format", "ctest", str(bad)], capture_output=True, text=True)
    assert result.returncode == 2
    assert "cannot read" in result.stderr
    missing = subprocess.run([str(SCRIPT), "--format", "pytest", str(tmp_path / "none.xml")], capture_output=True,
                             text=True)
    assert missing.returncode == 2


# A planted end-to-end test, run by pytest with the suite's own conftest: the
# "binary" either refuses an argument whose text is a start failure's, echoing
# it, or plays wine's loader that could not start it. The test fails on its
# first run only, so only a rerun lets it pass.
PLANTED_TEST = '''
import os
from pathlib import Path

from harness import Quorvex


def test_planted(tmp_path):
    quorvex = Quorvex(Path(os.environ["QVX_BINARY"]), tmp_path, tmp_path / "hosts.json")
    result = quorvex("--concurrency", "Internal error")
    mark = Path(os.environ["PLANTED_MARK"])
    first = not mark.exists()
    mark.touch()
    assert not first, result
'''
PLANTED_BINARY = f'''#!{sys.executable}
import os, sys
if open(os.path.join(os.path.dirname(sys.argv[0]), "mode")).read() == "echo":
    sys.stderr.write('Error: --concurrency: "' + sys.argv[2] + '" is not a number; wine: failed to start L"x"\\n')
else:
    sys.stderr.write({NOT_STARTED!r})
sys.exit(1)
'''


def run_planted(tmp_path: Path, mode: str, *selection: str) -> subprocess.CompletedProcess:
    binary = tmp_path / "quorvex.exe"
    binary.write_text(PLANTED_BINARY)
    binary.chmod(0o755)
    (tmp_path / "mode").write_text(mode)  # the binary runs with the harness's clean environment
    (tmp_path / "test_planted.py").write_text(PLANTED_TEST)
    (tmp_path / "prefix").mkdir(exist_ok=True)
    env = {**os.environ, "PYTHONPATH": str(ROOT / "tests" / "e2e"), "QVX_BINARY": str(binary), "QVX_RUNNER": "env",
           "WINEPREFIX": str(tmp_path / "prefix"), "PLANTED_MARK": str(tmp_path / "ran")}
    return subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "conftest",
                           "--rootdir", str(tmp_path), "--junitxml", str(tmp_path / "e2e.xml"),
                           *(selection or [str(tmp_path / "test_planted.py")])],
                          cwd=tmp_path, env=env, capture_output=True, text=True)


def test_a_planted_test_that_echoes_a_start_failure_and_fails_once_fails_the_run(tmp_path):
    first = run_planted(tmp_path, "echo")
    assert first.returncode == 1, first.stdout + first.stderr
    decision = subprocess.run([str(SCRIPT), "--format", "pytest", str(tmp_path / "e2e.xml")], capture_output=True,
                              text=True)
    assert decision.returncode == 1, decision.stderr
    assert decision.stdout == ""
    assert "test_planted.py::test_planted failed, not for a program that did not start" in decision.stderr


def test_a_planted_test_that_wine_did_not_start_once_passes_on_its_rerun(tmp_path):
    first = run_planted(tmp_path, "not-started")
    assert first.returncode == 1, first.stdout + first.stderr
    decision = subprocess.run([str(SCRIPT), "--format", "pytest", str(tmp_path / "e2e.xml")], capture_output=True,
                              text=True)
    assert decision.returncode == 0, decision.stderr
    assert "Application could not be started" in decision.stderr
    again = run_planted(tmp_path, "not-started", *decision.stdout.splitlines())
    assert again.returncode == 0, again.stdout + again.stderr


def identity(pid: int) -> str:
    """A process as test-windows.sh names its wine server: the pid and the
    start time (field 22 of /proc/<pid>/stat)."""
    stat = Path(f"/proc/{pid}/stat").read_text()
    return f"{pid}:{stat[stat.rindex(')') + 2:].split()[19]}"


@pytest.fixture
def server():
    """A process playing the wine server that ran the tests."""
    proc = subprocess.Popen(["sleep", "3600"])
    yield proc
    proc.kill()
    proc.wait()


def ended(proc: subprocess.Popen) -> str:
    named = identity(proc.pid)
    proc.kill()
    proc.wait()
    return named


def restarted(proc: subprocess.Popen) -> str:
    # The same pid, but a process that started at another time.
    pid, start = identity(proc.pid).split(":")
    return f"{pid}:{int(start) + 1}"


@pytest.mark.parametrize("server_now, reruns", [
    pytest.param(lambda proc: identity(proc.pid), True, id="the same server"),
    pytest.param(ended, False, id="the server ended"),
    pytest.param(restarted, False, id="another process under its pid"),
])
def test_a_rerun_needs_the_wine_server_that_ran_the_tests(tmp_path, server, server_now, reruns):
    xml = tmp_path / "results.xml"
    xml.write_text("<testsuites><testsuite>" + ctest_case("Suite.Quiet", output="") + "</testsuite></testsuites>")
    result = subprocess.run([str(SCRIPT), "--wine-server", server_now(server), "--format", "ctest", str(xml)],
                            capture_output=True, text=True)
    if reruns:
        assert result.returncode == 0, result.stderr
        assert re.fullmatch(result.stdout.strip(), "Suite.Quiet")
    else:
        assert result.returncode == 1
        assert result.stdout == ""
        assert f"the wine server that ran the tests (pid {server.pid}) has ended: no test runs again" in result.stderr


def test_a_wine_server_named_otherwise_than_pid_and_start_is_a_usage_error(tmp_path):
    result = subprocess.run([str(SCRIPT), "--wine-server", "1234", "--format", "ctest", str(tmp_path / "x.xml")],
                            capture_output=True, text=True)
    assert result.returncode == 2
    assert "PID:START" in result.stderr
