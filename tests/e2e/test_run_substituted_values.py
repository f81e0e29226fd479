"""A value substituted into the job file (from the environment, from --vars,
from the job file's own `vars`) appears in no error, no console line and no
log line (debug lines included), in no result.json and in no upload but the
processed job file: what the run says about a field quotes the job file's
line as written. Only the Execution Plan shows values, as it always has, and
only on the console: its copy in the log quotes the references."""

from __future__ import annotations

import io
import json
import re
import zipfile

import pytest

from test_run import JOB, STYLING, job_file, plain, run, run_through, script_service

SECRET = "s3cr3t-value-9d1f"
CATALOGUE = {"azure": {"eastus": {"linux": "q-eus-linux.fifo", "storage": "st-eus"}}}


def case(name, add="", *, replace=None, files=None, args=(), outcome="refused", shows=("${QVX_SEC}",), plan=None):
    return pytest.param(add, replace or {}, files or {}, args, outcome, shows, plan, id=name)


# Each case adds its lines to the static project's job file (or rewrites the
# ones named in `replace`). `shows` are the texts as written that the run's
# errors and lines quote instead of the value; `plan`, a line of the
# Execution Plan that shows the value itself.
CASES = [
    # refused by a validation rule: the rule's error and its log lines
    case("retry options' regular expression",
         "retryOnFailure: true\nretryOptions:\n  errorRegexps: [\"${QVX_SEC}(\"]\n", shows=("${QVX_SEC}(",)),
    case("executor", "executor: ${QVX_SEC}\n"),
    case("upload", "upload: [\"${QVX_SEC}*\"]\n", shows=("${QVX_SEC}*",)),
    case("runson", replace={"runson: linux": "runson: ${QVX_SEC}"}),
    case("matrix.os", replace={"runson: linux": "runson: ${matrix.os}\nmatrix:\n  os: [\"${QVX_SEC}\"]"}),
    case("regionConfig", "regionConfig:\n  - {region: \"${QVX_SEC}\", os: linux}\n"),
    case("testType", "testType: ${QVX_SEC}\n"),
    case("tunnel", "tunnel: ${QVX_SEC}\n"),
    case("appium", "appium: ${QVX_SEC}\n"),
    case("runtime", "runtime:\n  - language: ${QVX_SEC}\n    version: \"1\"\n"),
    case("an artefact's e-mail", "uploadArtefacts:\n  - name: a\n    path: [a]\n    email:\n      to: [\"${QVX_SEC}\"]\n"),
    case("a load-test plan", "performance:\n  type: jmeter\n  jmeter:\n    - jmx: ${QVX_SEC}.jmx\n"
         "project:\n  name: load\n", shows=("${QVX_SEC}.jmx",)),
    # refused when the job file is decoded
    case("concurrency", replace={"concurrency: 2": "concurrency: ${QVX_SEC}"}),
    case("a variable of the job file", f"vars:\n  TOK: \"{SECRET}\"\nparallelism: ${{TOK}}\n", shows=("${TOK}",)),
    case("a variable of the job file from the environment", "vars:\n  TOK: \"${QVX_SEC}\"\nparallelism: ${TOK}\n",
         shows=("${TOK}",)),
    case("a base file's line", "base:\n  yamls: [base.yaml]\n",
         files={"base.yaml": "version: \"0.1\"\nparallelism: ${QVX_SEC}\n"}),
    case("--vars", "executor: ${QVX_ARG}\n", args=("--vars", f"QVX_ARG={SECRET}"), shows=("${QVX_ARG}",)),
    # refused after the job file has loaded
    case("dataJsonPath", "dataJsonPath: [\"${QVX_SEC}.json\"]\n", shows=("${QVX_SEC}.json",),
         plan=f"    {SECRET}.json"),
    case("the discovery command run here",
         replace={"command: type tests.txt": "command: type tests.txt ${QVX_SEC}-missing.txt"}, shows=()),
    # the run goes on to its end
    case("env", "env:\n  TOKEN: ${QVX_SEC}\n", outcome="runs", shows=()),
    case("jobLabel", "jobLabel: [\"${QVX_SEC}\"]\n", outcome="runs", shows=()),
    case("--labels", args=("--labels", "${QVX_SEC}"), outcome="runs", shows=()),
    case("pre", "pre: [\"echo ${QVX_SEC}\"]\n", outcome="runs", shows=()),
    case("beforeAll run here", "globalPre:\n  mode: local\n  commands: [\"echo ${QVX_SEC}\"]\n", outcome="runs",
         shows=()),
    case("testRunnerCommand", replace={"testRunnerCommand: sh $test": "testRunnerCommand: sh $test ${QVX_SEC}"},
         outcome="runs", shows=()),
    case("cacheKey", "cacheKey: ${QVX_SEC}\ncacheDirectories: [\"${QVX_SEC}\"]\n", outcome="runs", shows=(),
         plan=f"    {SECRET}"),
    case("uploadArtefacts", "uploadArtefacts:\n  - name: ${QVX_SEC}\n    path: [\"${QVX_SEC}/*\"]\n",
         outcome="runs", shows=()),
]


def split_plan(lines: list[str]) -> tuple[list[str], list[str]]:
    """The Execution Plan, which shows the values the run will use (from its
    heading to the empty line that ends it), and the other lines."""
    plan, rest, inside = [], [], False
    for line in lines:
        if "Execution Plan" in line:
            inside = True
        elif inside and not line.strip():
            inside = False
        (plan if inside else rest).append(line)
    return plan, rest


def log_lines(quorvex) -> list[str]:
    """The lines of the messages of quorvex-cli.log (JSON lines, every
    level); the other fields (level, time, caller) hold no text of the job."""
    lines = []
    for line in (quorvex.workdir / "quorvex-cli.log").read_text(errors="replace").splitlines():
        try:
            message = str(json.loads(line).get("msg", ""))
        except ValueError:
            message = line
        lines.extend(message.splitlines() or [""])
    return lines


def uploads_but_the_processed_job_file(fake) -> dict[str, bytes]:
    """Every upload's content by its path (the archive's entries one by one),
    leaving out the processed job file."""
    out = {}
    for request in fake.requests("PUT"):
        if request.path == f"/minio/{JOB}/{JOB}.yaml":
            continue
        if request.body[:2] == b"PK":
            with zipfile.ZipFile(io.BytesIO(request.body)) as archive:
                for name in archive.namelist():
                    if name != ".quorvex.yaml":  # the processed job file's entry
                        out[f"{request.path}!{name}"] = archive.read(name)
        else:
            out[request.path] = request.body
    return out


@pytest.mark.parametrize("add, replace, files, args, outcome, shows, plan", CASES)
def test_a_substituted_value_shows_only_as_its_reference(fake, quorvex, add, replace, files, args, outcome, shows,
                                                          plan):
    script_service(fake)
    fake.set_regions(queues=CATALOGUE)
    project = quorvex.use_project("run-static")
    text = job_file(quorvex).read_text()
    for old, new in replace.items():
        assert old in text
        text = text.replace(old, new)
    job_file(quorvex).write_text(text + add)
    for name, content in files.items():
        (project / name).write_text(content)

    # Debug lines reach the console too, and the log file at every level.
    result = run(quorvex, "--verbose", *args, project=None, env={"QVX_SEC": SECRET})

    if outcome == "refused":
        assert result.returncode == 1, result
        assert not fake.requests("POST", "*/api/init"), result
    else:
        assert result.returncode == 0, result
        assert SECRET in (project / ".updatedquorvex.yaml").read_text(), "the value reached the job's machines"
    shown_plan, said = split_plan(result.stdout.splitlines())
    said += result.stderr.splitlines()
    logged_plan, logged = split_plan(log_lines(quorvex))
    # The log's copy of the plan too.
    leaks = [line for line in said + logged + logged_plan if SECRET in line]
    assert not leaks, (leaks, result)
    for text in shows:
        assert any(text in line for line in logged), (text, result)
    if plan:
        assert plan in shown_plan, shown_plan
        assert plan.replace(SECRET, "${QVX_SEC}") in logged_plan, logged_plan
    summary = project / ".quorvex" / "result.json"
    assert summary.exists() == (outcome == "runs")
    if summary.exists():
        assert SECRET not in summary.read_text(errors="replace")
    for name, content in uploads_but_the_processed_job_file(fake).items():
        assert SECRET.encode() not in content, name


@pytest.mark.parametrize("console", [False, True], ids=["pipe", "console"])
def test_the_plan_shows_values_on_the_console_and_their_references_in_the_log(fake, quorvex, console):
    script_service(fake)
    quorvex.use_project("run-static")
    job_file(quorvex).write_text(job_file(quorvex).read_text() + (
        "framework:\n  name: ${QVX_SEC}\ncacheKey: k\ncacheDirectories: [\"${QVX_SEC}\"]\n"
        "dataJsonPath: [\"${QVX_SEC}.json\"]\n"))
    returncode, shown = run_through(quorvex, console, "--verbose", env={"QVX_SEC": SECRET})
    if console:
        assert STYLING.search(shown), "a console's plan is coloured"
    shown = plain(shown)

    # The data file does not exist: the run ends after the plan.
    assert returncode == 1, shown
    shown_plan, said = split_plan(shown.splitlines())
    for line in ("Framework:", f"    Name:    {SECRET}", "Cache Directories:", f"    {SECRET}", "Data Json:",
                 f"    {SECRET}.json"):
        assert line in shown_plan, (line, shown_plan)
    assert not [line for line in said if SECRET in line], said
    log = (quorvex.workdir / "quorvex-cli.log").read_text()
    assert SECRET not in log
    assert "\x1b" not in log and "\\u001b" not in log, "no styling in the log's records"
    logged_plan, _ = split_plan(log_lines(quorvex))
    for line in ("    Name:    ${QVX_SEC}", "    ${QVX_SEC}", "    ${QVX_SEC}.json"):
        assert line in logged_plan, (line, logged_plan)
