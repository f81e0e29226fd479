"""Whole tracked runs that download what the job left behind: the per-task
artifact links and their layouts, the credentials each link gets, what
stays inside the artifacts folder, the artifacts zip kept whole, the
container copy with the upload tool, the reports and how many downloads run
at once. A second fake stands for a host that is not the service's."""

from __future__ import annotations

import base64
import io
import os
import re
import signal
import subprocess
import time
import urllib.parse
import zipfile
from pathlib import Path

import pytest

from fakeservice import FakeService, Response, read_invocations
import harness
from harness import RunResult
import test_run
from test_run import CREDENTIALS, FAST, JOB, KEY, USER, finish, script_service, start, task


BASIC = "Basic " + base64.b64encode(f"{USER}:{KEY}".encode()).decode()
FAILED_LINE = "Error in downloading the job artifacts."
REFUSED = "Artifacts not downloaded in the target directory"


@pytest.fixture
def foreign():
    """A host of no service table."""
    service = FakeService().start()
    try:
        yield service
    finally:
        service.stop()


def job_file(quorvex, version: str = "0.0", keys: str = "") -> None:
    """The fixture project with a job file of `version` that uploads a
    folder "Reports", plus `keys`."""
    quorvex.use_project("run-static")
    path = quorvex.workdir / "quorvex.yaml"
    text = path.read_text().replace('version: "0.1"', f'version: "{version}"')
    if version == "0.0":
        # Version 0.0 names its discovery command under its own key when it
        # splits automatically.
        text += "testDiscoverer: type tests.txt\n"
    path.write_text(text + "uploadArtefacts:\n  - name: Reports\n    path: [reports/]\n" + keys)


def ended_service(fake, tasks: tuple = ("t1", "t2")) -> None:
    """A run whose job has ended with these tasks at the first poll."""
    script_service(fake)
    fake.add_job({"id": JOB, "status": "completed", "Tasks": [task(t, "completed") for t in tasks]},
                 execution_time="1m")


CONTROL = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def run(quorvex, *args: str, env: dict | None = None, timeout: float = 60) -> RunResult:
    """A run on a console, as a user sees it: the download lines are the
    final texts of spinners, which draw only on a console. Its output is
    stdout and stderr together, control sequences taken out. Under a runner
    (wine) the output goes through a pipe instead: wine draws a console of
    its own on a terminal, moving the cursor where the program wrote blanks,
    and a spinner that does not draw still writes its final text."""
    command = [*quorvex.runner, os.fspath(quorvex.binary), *CREDENTIALS, *args]
    environment = quorvex.environment({**FAST, **(env or {})})
    runner = piped_run if quorvex.runner else console_run
    text, returncode = runner(command, quorvex.workdir, environment, timeout)
    result = RunResult(list(args), returncode, text, "", quorvex.workdir)
    harness.RUNS.append(result)
    assert returncode is not None, f"timed out after {timeout}s: {result}"
    return result


def piped_run(command: list[str], cwd: Path, environment: dict, timeout: float) -> tuple[str, int | None]:
    process = subprocess.Popen(command, cwd=cwd, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
    try:
        output, _ = process.communicate(timeout=timeout)
        returncode = process.returncode
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        returncode = None
    return output.decode("utf-8", errors="replace").replace("\r\n", "\n"), returncode


def console_run(command: list[str], cwd: Path, environment: dict, timeout: float) -> tuple[str, int | None]:
    output, returncode = harness.console_output(command, cwd, environment, timeout)
    return CONTROL.sub("", output.decode("utf-8", errors="replace")).replace("\r\n", "\n"), returncode


def download(quorvex, *args: str, timeout: float = 60) -> RunResult:
    return run(quorvex, "--download-artifacts", *args, timeout=timeout)


def files_below(folder: Path) -> dict[str, str]:
    return {p.relative_to(folder).as_posix(): p.read_bytes().decode(errors="replace")
            for p in sorted(folder.rglob("*")) if p.is_file()}


def artifacts(quorvex) -> Path:
    return quorvex.workdir / "artifacts"


def zip_bytes(entries: dict[str, bytes]) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, content in entries.items():
            archive.writestr(name, content)
    return buffer.getvalue()


ZIP = zip_bytes({"a.txt": b"a"})


# ---- per-task links ----

LINKS = {"t1": ["/artefacts/t1/logs/run-t1.txt", "/artefacts/t1/logs/summary.txt"],
         "t2": ["/artefacts/t2/logs/summary.txt"]}


UNNUMBERED = "/artefacts/unnumbered/extra/u.txt"


@pytest.mark.parametrize("keys, links, expected", [
    ("", LINKS,
     {"3/logs/run-3.txt": "/artefacts/t1/logs/run-t1.txt", "3/logs/summary.txt": "/artefacts/t1/logs/summary.txt",
      "4/logs/summary.txt": "/artefacts/t2/logs/summary.txt", "0/extra/u.txt": UNNUMBERED}),
    ("mergeArtifacts: true\n", LINKS,
     {"logs/run-3.txt": "/artefacts/t1/logs/run-t1.txt", "logs/summary.txt": "/artefacts/t1/logs/summary.txt",
      "logs/summary-4.txt": "/artefacts/t2/logs/summary.txt", "extra/u.txt": UNNUMBERED}),
    ("mergeArtifacts: true\ntaskIdentifierInNonConflictingArtefacts: true\n", LINKS,
     {"logs/run-3-3.txt": "/artefacts/t1/logs/run-t1.txt", "logs/summary-3.txt": "/artefacts/t1/logs/summary.txt",
      "logs/summary-4.txt": "/artefacts/t2/logs/summary.txt", "extra/u-0.txt": UNNUMBERED}),
    # The upload-artefact folder is flattened: files move up, clashing names
    # take a counter, emptied folders go.
    ("mergeArtifacts: true\nstripParentDirectory: true\n",
     {"t1": ["/artefacts/t1/Reports/a/x.txt", "/artefacts/t1/Reports/b/x.txt", "/artefacts/t1/Reports/x.txt"]},
     {"Reports/x.txt": "/artefacts/t1/Reports/x.txt", "Reports/x_1.txt": "/artefacts/t1/Reports/a/x.txt",
      "Reports/x_2.txt": "/artefacts/t1/Reports/b/x.txt", "extra/u.txt": UNNUMBERED}),
], ids=["separate", "merged", "merged with task numbers", "flattened"])
def test_task_links_land_in_the_layout_the_job_file_asks_for(fake, quorvex, keys, links, expected):
    ended_service(fake, tasks=("t1", "t2", "skipped", "unnumbered"))
    spec = {"t1": {"links": [fake.url + p for p in links["t1"]], "number": 3},
            "t2": {"links": [fake.url + p for p in links.get("t2", [])], "number": 4},
            # Number -1: nothing of the task is fetched.
            "skipped": {"links": [fake.url + "/artefacts/skipped/logs/never.txt"], "number": -1},
            # No number (404): the task counts as number 0.
            "unnumbered": {"links": [fake.url + UNNUMBERED]}}
    paths = [p for ps in links.values() for p in ps] + ["/artefacts/skipped/logs/never.txt", UNNUMBERED]
    fake.artifacts.load({"tasks": spec, "files": {p: {"content": p} for p in paths}})
    job_file(quorvex, keys=keys)
    result = download(quorvex)
    assert result.returncode == 0, result
    assert "Job artifacts downloaded successfully" in result.stdout, result

    assert files_below(artifacts(quorvex)) == expected
    if "stripParentDirectory" in keys:
        assert sorted(p.name for p in (artifacts(quorvex) / "Reports").iterdir()) == ["x.txt", "x_1.txt", "x_2.txt"]
    assert fake.requests("GET", "/artefacts/skipped/*") == []
    for path in artifacts(quorvex).rglob("*"):
        assert path.stat().st_mode & 0o777 == (0o755 if path.is_dir() else 0o644), path


def test_credentials_go_only_to_the_services_own_hosts(fake, quorvex, foreign):
    ended_service(fake, tasks=("t1", "t2", "t3"))
    own, other, moved = "/artefacts/t1/own/a.txt", "/artefacts/t2/other/b.txt", "/artefacts/t3/moved/c.txt"
    fake.artifacts.load({
        "tasks": {"t1": {"links": [fake.url + own], "number": 1}, "t2": {"links": [foreign.url + other], "number": 2},
                  "t3": {"links": [fake.url + moved], "number": 3}},
        "jobs": {JOB: {"zip": [fake.url + "/zips/all.zip"]}},
        "files": {own: {"content": "own"}, moved: {"redirect": foreign.url + "/landing/c.txt"},
                  "/zips/all.zip": {"content_b64": base64.b64encode(ZIP).decode()}}})
    foreign.artifacts.load({"files": {other: {"content": "other"}, "/landing/c.txt": {"content": "moved"}}})
    job_file(quorvex)
    result = download(quorvex, "--download-artifacts-zip")
    assert result.returncode == 0, result

    [to_own] = fake.requests("GET", own)
    [to_other] = foreign.requests("GET", other)
    [to_moved] = fake.requests("GET", moved)
    [to_landing] = foreign.requests("GET", "/landing/c.txt")
    [to_zip] = fake.requests("GET", "/zips/all.zip")
    assert to_own.header("Authorization") == BASIC and to_moved.header("Authorization") == BASIC
    # Not to another host, not even through a redirect of the service's own.
    assert to_other.header("Authorization") is None, to_other.headers
    assert to_landing.header("Authorization") is None, to_landing.headers
    assert to_zip.header("Authorization") is None, to_zip.headers
    assert (artifacts(quorvex) / "all.zip").read_bytes() == ZIP
    assert files_below(artifacts(quorvex)).items() >= {"1/own/a.txt": "own", "2/other/b.txt": "other",
                                                       "3/moved/c.txt": "moved"}.items()
    # No key in the output, the log or anything downloaded; only the
    # processed job file (private to the user) holds it.
    assert KEY not in result.stdout + result.stderr
    holding = [p.name for p in quorvex.workdir.rglob("*") if p.is_file() and KEY.encode() in p.read_bytes()]
    assert holding == [".updatedquorvex.yaml"], holding


# The GETs of a download that carry the account's credentials, each with the
# path the fake sees and the place a redirect to the same origin points to,
# relative to it (the report's query kept).
CREDENTIALED_GETS = {
    "artifact list": ("*/v1.0/artefacts/t1", "t1?moved=1"),
    "task number": ("*/v1.0/task/t1/number", "number?moved=1"),
    "artifact on a service host": ("/artefacts/t1/own.txt", "own.txt?moved=1"),
    "job number": (f"*/v1.0/job/{JOB}/job-number", "job-number?moved=1"),
    "report link": (f"*/v1.0/report/{JOB}/download", "download?type=default&moved=1"),
}
ONE_REPORT = "report: true\npartialReports:\n  - frameworkName: testng\n    location: r\n    type: html\n"


@pytest.mark.parametrize("origin", ["same", "other"])
@pytest.mark.parametrize("get", list(CREDENTIALED_GETS))
def test_a_redirect_keeps_the_credentials_at_the_same_origin_and_never_takes_them_elsewhere(fake, quorvex, foreign,
                                                                                           get, origin):
    ended_service(fake, tasks=("t1",))
    own, report = "/artefacts/t1/own.txt", "/reports/7/html/index.html"
    fake.artifacts.load({
        "tasks": {"t1": {"links": [fake.url + own], "number": 1}},
        "jobs": {JOB: {"job_number": 7, "reports": {"default": [{"status": 200, "link": fake.url + report}]}}},
        "files": {own: {"content": "own"}, report: {"content": "<html/>"}}})
    path, moved = CREDENTIALED_GETS[get]
    fake.redirect("GET", path, 308, moved if origin == "same" else foreign.url + "/moved", times=1)
    job_file(quorvex, keys=ONE_REPORT)
    result = download(quorvex, "--download-report")
    assert result.returncode == 0, result

    first, *later = fake.requests("GET", path)
    assert first.header("Authorization") == BASIC
    if origin == "other":
        [elsewhere] = foreign.requests()
        assert elsewhere.header("Authorization") is None, elsewhere.headers
        return
    [again] = later
    assert again.query.get("moved") == ["1"], again
    assert again.header("Authorization") == BASIC, again.headers
    assert foreign.requests() == []
    assert "Job artifacts downloaded successfully" in result.stdout, result
    assert "Job report downloaded successfully" in result.stdout, result
    assert files_below(artifacts(quorvex)) == {"1/own.txt": "own"}
    assert files_below(quorvex.workdir / "reports" / "7") == {"html/index.html": "<html/>"}


# ---- containment ----

def windows_name(*values):
    return pytest.param(*values, marks=pytest.mark.skipif(
        harness.target_os() != "windows", reason="a name only Windows reads as another file"))


@pytest.mark.parametrize("flag, path", [
    ("--download-artifacts", "/artefacts/t1/../../../outside.txt"),
    ("--download-artifacts", "/artefacts/t1/%2e%2e/%2e%2e/%2E%2E/outside.txt"),
    ("--download-artifacts", "/artefacts/t1/..%2f..%2f..%2foutside.txt"),
    ("--download-artifacts-zip", "/zips/..%2f..%2f..%2foutside.zip"),
    # A backslash, a separator on Windows, is refused everywhere.
    ("--download-artifacts", "/artefacts/t1/..%5c..%5c..%5coutside.txt"),
    # Names that Windows reads as something else (a drive, a device, a
    # shorter name), refused where they mean that.
    windows_name("--download-artifacts", "/artefacts/t1/C:/outside.txt"),
    windows_name("--download-artifacts", "/artefacts/t1/logs/CON"),
    windows_name("--download-artifacts", "/artefacts/t1/logs/nul.txt"),
    windows_name("--download-artifacts", "/artefacts/t1/COM1"),
    windows_name("--download-artifacts", "/artefacts/t1/outside.txt."),
    windows_name("--download-artifacts", "/artefacts/t1/outside.txt%20"),
    windows_name("--download-artifacts-zip", "/zips/c:outside.zip"),
    windows_name("--download-artifacts-zip", "/zips/NUL.zip"),
])
def test_a_link_that_climbs_out_writes_nothing_outside_the_artifacts_folder(fake, quorvex, tmp_path, flag, path):
    ended_service(fake, tasks=("t1",))
    escaped = {"content_b64": base64.b64encode(ZIP).decode()}
    fake.artifacts.load({"tasks": {"t1": {"links": [fake.url + path], "number": 1}},
                         "jobs": {JOB: {"zip": [fake.url + path]}},
                         "files": {"/outside.txt": escaped, "/outside.zip": escaped, path: escaped}})
    job_file(quorvex)
    result = run(quorvex, flag)
    assert result.returncode == 0, result
    if flag == "--download-artifacts":
        assert FAILED_LINE in result.stdout and REFUSED in result.stdout, result
    else:
        assert "Error in downloading the job artifacts zip." in result.stdout, result
    assert [p for p in tmp_path.rglob("outside.*")] == []
    assert files_below(artifacts(quorvex)) == {}


# ---- file names ----

def test_control_and_bidirectional_characters_in_a_link_become_dashes_and_the_file_is_saved(fake, quorvex):
    ended_service(fake, tasks=("t1",))
    served = {"/artefacts/t1/logs/esc\x1b]0;t\x07.txt": "escape", "/artefacts/t1/logs/line\nbreak.txt": "line",
              "/artefacts/t1/logs/bidi\u202etxt.exe": "bidi"}
    links = ["/artefacts/t1/logs/esc%1b%5d0;t%07.txt", "/artefacts/t1/logs/line%0abreak.txt",
             "/artefacts/t1/logs/bidi%E2%80%AEtxt.exe"]
    fake.artifacts.load({"tasks": {"t1": {"links": [fake.url + link for link in links], "number": 3}},
                         "files": {path: {"content": content} for path, content in served.items()}})
    job_file(quorvex)
    result = download(quorvex)
    assert result.returncode == 0, result
    assert "Job artifacts downloaded successfully" in result.stdout, result
    assert files_below(artifacts(quorvex)) == {"3/logs/esc-]0;t-.txt": "escape", "3/logs/line-break.txt": "line",
                                               "3/logs/bidi-txt.exe": "bidi"}
    for raw in ("\x1b", "\x07", "\u202e"):
        assert raw not in result.stdout, raw


# 300 bytes: more than a file name may hold.
LONG_NAME = "r" * 296 + ".txt"


def shortened_from(name: str, long_name: str) -> bool:
    """True when `name` stands for `long_name` as the one naming function
    shortens it: within 255 bytes, its start and its extension kept."""
    stem, ext = long_name.rsplit(".", 1)
    return len(name.encode()) <= 255 and name.startswith(stem[:200]) and name.endswith("." + ext)


@pytest.mark.parametrize("position", ["first", "last"])
def test_ten_links_and_one_whose_name_is_too_long_all_arrive(fake, quorvex, position):
    ended_service(fake, tasks=("t1",))
    good = [f"/artefacts/t1/logs/f{k}.txt" for k in range(10)]
    long = "/artefacts/t1/logs/" + LONG_NAME
    paths = [long, *good] if position == "first" else [*good, long]
    fake.artifacts.load({"tasks": {"t1": {"links": [fake.url + p for p in paths], "number": 1}},
                         "files": {p: {"content": p} for p in paths}})
    job_file(quorvex)
    result = download(quorvex)
    assert result.returncode == 0, result
    assert "Job artifacts downloaded successfully" in result.stdout, result

    saved = files_below(artifacts(quorvex))
    for path in good:
        assert saved.pop("1/logs/" + path.rsplit("/", 1)[1]) == path
    (name, content), = saved.items()
    assert name.startswith("1/logs/") and shortened_from(name[len("1/logs/"):], LONG_NAME), name
    assert content == long
    assert [p.name for p in artifacts(quorvex).rglob("*") if ".part-" in p.name] == []


def test_files_that_cannot_be_saved_stop_no_other_and_are_named_with_their_count(fake, quorvex):
    ended_service(fake, tasks=("t1",))
    good = [f"/artefacts/t1/logs/f{k}.txt" for k in range(10)]
    gone = "/artefacts/t1/logs/gone.txt"
    # Deeper than any path the file system takes, though each name fits.
    deep = "/artefacts/t1/" + "/".join(["d" * 250] * 17) + "/deep.txt"
    paths = [gone, deep, *good]
    fake.artifacts.load({"tasks": {"t1": {"links": [fake.url + p for p in paths], "number": 1}},
                         "files": {**{p: {"content": p} for p in [deep, *good]},
                                   gone: {"status": 404, "content": "Not Found"}}})
    job_file(quorvex)
    result = download(quorvex)
    assert result.returncode == 0, result
    assert FAILED_LINE in result.stdout, result
    assert "2 of 12 files not saved: 1/logs/gone.txt (GET " in result.stdout, result
    assert "/deep.txt (" in result.stdout, result
    assert files_below(artifacts(quorvex)) == {f"1/logs/f{k}.txt": p for k, p in enumerate(good)}


# ---- links that come to one name ----

def serve_in_turn(fake, paths: list[str]) -> None:
    """Each link (path and query as sent) answers "file <its position>";
    rules match the path as sent, so "sub%2fx.txt" and "sub/x.txt" stay
    apart, and a rule with a query wins over an earlier one without."""
    rules = []
    for n, link in enumerate(paths):
        path, _, query = link.partition("?")
        rules.append((bool(query), path, dict(urllib.parse.parse_qsl(query)) or None, f"file {n}"))
    for _, path, query, content in sorted(rules, key=lambda rule: rule[0]):
        fake.on("GET", path, Response(body=content), query=query)


CLASHES = [("c%1bx.txt", "c-x.txt", "c-x"), ("sub%2fx.txt", "sub/x.txt", "sub/x"), ("dup.txt", "dup.txt?v=2", "dup")]


@pytest.mark.parametrize("first, second, stem", CLASHES, ids=["control character", "encoded slash", "query"])
@pytest.mark.parametrize("order", ["as listed", "the other way round"])
def test_two_links_that_come_to_one_name_are_both_saved_in_the_order_listed(fake, quorvex, first, second, stem,
                                                                             order):
    ended_service(fake, tasks=("t1",))
    names = [first, second] if order == "as listed" else [second, first]
    paths = [f"/artefacts/t1/logs/{n}" for n in names]
    serve_in_turn(fake, paths)
    fake.artifacts.load({"tasks": {"t1": {"links": [fake.url + p for p in paths], "number": 1}}})
    job_file(quorvex)
    result = download(quorvex)
    assert result.returncode == 0, result
    assert "Job artifacts downloaded successfully" in result.stdout, result
    # The first link listed keeps the name; the second gets the next free one.
    assert files_below(artifacts(quorvex)) == {f"1/logs/{stem}.txt": "file 0", f"1/logs/{stem}_1.txt": "file 1"}
    assert len(fake.requests("GET", "/artefacts/t1/logs/*")) == 2


# Link names whose bytes, once decoded, are not UTF-8: each ill-formed piece
# is read as U+FFFD before the name is planned, so "x%ff" and "x%fe" come to
# one name, as does a link that names U+FFFD itself; none replaces another.
R = "\ufffd"
NOT_UTF8 = ["x%ff.txt", "x%fe.txt", "x%c0%ae%c0%ae%c0%af.txt", "x%EF%BF%BD.txt"]
NOT_UTF8_SAVED = {f"x{R}.txt": "file 0", f"x{R}_1.txt": "file 1", f"x{R * 6}.txt": "file 2",
                  f"x{R}_2.txt": "file 3"}


def names_below(folder: Path) -> list[bytes]:
    return [os.fsencode(p.relative_to(folder)) for p in folder.rglob("*")]


def test_link_names_that_are_not_utf8_are_read_as_text_and_none_replaces_another(fake, quorvex):
    ended_service(fake, tasks=("t1",))
    paths = [f"/artefacts/t1/logs/{name}" for name in NOT_UTF8]
    gone = "/artefacts/t1/logs/gone%ff%1b.txt"
    serve_in_turn(fake, paths)
    fake.on("GET", gone, Response(404, body="Not Found"))
    fake.artifacts.load({"tasks": {"t1": {"links": [fake.url + p for p in [*paths, gone]], "number": 1}}})
    job_file(quorvex)
    result = download(quorvex)
    assert result.returncode == 0, result

    assert files_below(artifacts(quorvex)) == {f"1/logs/{name}": content for name, content in NOT_UTF8_SAVED.items()}
    for name in names_below(artifacts(quorvex)):
        name.decode("utf-8")  # every saved name is UTF-8
    # The one not saved is named as text, on the console and in the log,
    # whose bytes are UTF-8 throughout.
    not_saved = f"1 of 5 files not saved: 1/logs/gone{R}-.txt ("
    assert not_saved in result.stdout, result
    assert not_saved in (quorvex.workdir / "quorvex-cli.log").read_bytes().decode("utf-8"), result


def test_report_link_names_that_are_not_utf8_are_read_as_text_and_none_replaces_another(fake, quorvex):
    ended_service(fake)
    first, second = "/reports/7/html/r%ff.html", "/reports/7/html/r%fe.html"
    serve_in_turn(fake, [first, second])
    fake.artifacts.load({"jobs": {JOB: {"job_number": 7, "reports": {
        "testng": [{"status": 200, "link": fake.url + first}],
        "junit & xml": [{"status": 200, "link": fake.url + second}]}}}})
    job_file(quorvex, keys=REPORT_JOB)
    result = run(quorvex, "--download-report")
    assert result.returncode == 0, result
    assert "Job report downloaded successfully" in result.stdout, result
    reports = quorvex.workdir / "reports" / "7"
    assert files_below(reports) == {f"html/r{R}.html": "file 0", f"html/r{R}_1.html": "file 1"}
    for name in names_below(reports):
        name.decode("utf-8")


# Names that differ in letters' case alone (É é Σ σ ς): the Windows build
# saves them apart as its file systems compare names, by each character's
# capital, the first listed keeping its name; a POSIX build as they are.
CASE_NAMES = ["\u00c9.txt", "\u00e9.txt", "\u03a3.txt", "\u03c3.txt", "\u03c2.txt"]
CASE_SAVED = (["\u00c9.txt", "\u00e9_1.txt", "\u03a3.txt", "\u03c3_1.txt", "\u03c2_2.txt"]
              if harness.target_os() == "windows" else CASE_NAMES)


@pytest.mark.parametrize("keys, links, expected, not_saved", [
    # Merged tasks: t2's summary would take its number, the name of a link of
    # t1's; it gets the next free name.
    ("mergeArtifacts: true\n",
     {"t1": ["logs/summary.txt", "logs/summary-4.txt"], "t2": ["logs/summary.txt"]},
     {"logs/summary.txt": "file 0", "logs/summary-4.txt": "file 1", "logs/summary-4_1.txt": "file 2"}, None),
    ("mergeArtifacts: true\ntaskIdentifierInNonConflictingArtefacts: true\n",
     {"t1": ["logs/a.txt", "logs/a.txt?v=2"], "t2": []},
     {"logs/a-3.txt": "file 0", "logs/a-3_1.txt": "file 1"}, None),
    # A name whose folder is another link's file has no place: it alone is
    # refused and counted.
    ("", {"t1": ["logs/a", "logs/a/b.txt", "logs/c.txt"], "t2": []},
     {"3/logs/a": "file 0", "3/logs/c.txt": "file 2"},
     "1 of 3 files not saved: {url}/artefacts/t1/logs/a/b.txt (its folder 3/logs/a is another file of this "
     "download)"),
    # Names beyond ASCII, in folders that are listed and joined again while
    # the folder is flattened: saved under the names the links give.
    ("mergeArtifacts: true\nstripParentDirectory: true\n",
     {"t1": ["Reports/%C3%A9t%C3%A9/caf%C3%A9.txt", "Reports/caf%C3%A9.txt"], "t2": []},
     {"Reports/caf\u00e9.txt": "file 1", "Reports/caf\u00e9_1.txt": "file 0"}, None),
    ("", {"t1": [f"logs/{urllib.parse.quote(name)}" for name in CASE_NAMES], "t2": []},
     {f"3/logs/{name}": f"file {n}" for n, name in enumerate(CASE_SAVED)}, None),
], ids=["merged numbers meet a link's name", "task numbers twice", "a file where a folder must be",
        "names beyond ASCII flattened", "letters' case beyond ASCII"])
def test_no_link_replaces_another_in_any_layout(fake, quorvex, keys, links, expected, not_saved):
    ended_service(fake, tasks=("t1", "t2"))
    paths = {t: [f"/artefacts/{t}/{rel}" for rel in rels] for t, rels in links.items()}
    serve_in_turn(fake, paths["t1"] + paths["t2"])
    fake.artifacts.load({"tasks": {"t1": {"links": [fake.url + p for p in paths["t1"]], "number": 3},
                                   "t2": {"links": [fake.url + p for p in paths["t2"]], "number": 4}}})
    job_file(quorvex, keys=keys)
    result = download(quorvex)
    assert result.returncode == 0, result
    assert files_below(artifacts(quorvex)) == expected
    if not_saved is None:
        assert "Job artifacts downloaded successfully" in result.stdout, result
    else:
        assert "downloaded successfully" not in result.stdout and FAILED_LINE in result.stdout, result
        assert not_saved.format(url=fake.url) in result.stdout, result


def test_two_zips_of_one_name_are_both_kept(fake, quorvex):
    ended_service(fake)
    first, second = zip_bytes({"a.txt": b"first"}), zip_bytes({"a.txt": b"second"})
    fake.artifacts.load({"jobs": {JOB: {"zip": [fake.url + "/zips/a/all.zip", fake.url + "/zips/b/all.zip"]}},
                         "files": {"/zips/a/all.zip": {"content_b64": base64.b64encode(first).decode()},
                                   "/zips/b/all.zip": {"content_b64": base64.b64encode(second).decode()}}})
    job_file(quorvex)
    result = run(quorvex, "--download-artifacts-zip")
    assert result.returncode == 0, result
    assert "Error in downloading" not in result.stdout, result
    assert (artifacts(quorvex) / "all.zip").read_bytes() == first
    assert (artifacts(quorvex) / "all_1.zip").read_bytes() == second


@pytest.mark.posix_only(reason="Windows opens a device at these names; only its build refuses them")
def test_names_that_are_windows_devices_download_under_their_names_elsewhere(fake, quorvex):
    ended_service(fake, tasks=("t1",))
    names = ["logs/con.log", "aux.json", "com1.xml", "results.", "nul"]
    fake.artifacts.load({"tasks": {"t1": {"links": [fake.url + "/artefacts/t1/" + n for n in names], "number": 2}},
                         "files": {"/artefacts/t1/" + n: {"content": n} for n in names}})
    job_file(quorvex)
    result = download(quorvex)
    assert result.returncode == 0, result
    assert "Job artifacts downloaded successfully" in result.stdout, result
    assert files_below(artifacts(quorvex)) == {f"2/{n}": n for n in names}


def test_a_zip_is_kept_byte_for_byte_and_never_unpacked(fake, quorvex, tmp_path):
    ended_service(fake)
    body = zip_bytes({"../evil": b"evil", "../../evil2": b"evil", "fine/ok.txt": b"ok"})
    fake.artifacts.load({"jobs": {JOB: {"zip": [fake.url + "/zips/job%20all.zip", fake.url + "/zips/notes.txt"]}},
                         "files": {"/zips/job all.zip": {"content_b64": base64.b64encode(body).decode()}}})
    job_file(quorvex)
    result = run(quorvex, "--download-artifacts-zip")
    assert result.returncode == 0, result
    assert (artifacts(quorvex) / "job all.zip").read_bytes() == body
    assert sorted(p.name for p in artifacts(quorvex).iterdir()) == ["job all.zip"]
    assert [p for p in tmp_path.rglob("evil*")] == []
    assert fake.requests("GET", "/zips/notes.txt") == [], "only links to zips are fetched"


@pytest.mark.parametrize("kind", ["task link answers 404", "zip link answers 404", "zip link is no zip"])
def test_an_answer_that_is_not_the_file_keeps_no_file(fake, quorvex, kind):
    ended_service(fake, tasks=("t1",))
    if kind == "task link answers 404":
        spec = {"tasks": {"t1": {"links": [fake.url + "/artefacts/t1/logs/gone.txt"], "number": 1}},
                "files": {"/artefacts/t1/logs/gone.txt": {"status": 404, "content": "Not Found"}}}
        args, failure = ("--download-artifacts",), FAILED_LINE
    else:
        answer = ({"status": 404, "content": "Not Found"} if kind == "zip link answers 404"
                  else {"content": "<html>not a zip</html>"})
        spec = {"jobs": {JOB: {"zip": [fake.url + "/zips/all.zip"]}}, "files": {"/zips/all.zip": answer}}
        args, failure = ("--download-artifacts-zip",), "Error in downloading the job artifacts zip."
    fake.artifacts.load(spec)
    job_file(quorvex)
    result = run(quorvex, *args)
    assert result.returncode == 0, result
    assert failure in result.stdout, result
    assert [p for p in artifacts(quorvex).rglob("*") if p.is_file()] == []


# One download of each kind, cut short once: (its flags, the job file's keys,
# its link, the body the service serves, where it lands below the work folder).
CUT_ONCE = {
    "artifact": (("--download-artifacts",), "", "/artefacts/t1/logs/run.txt", b"r" * 1000, "artifacts/1/logs/run.txt"),
    "zip": (("--download-artifacts-zip",), "", "/zips/all.zip", zip_bytes({"a.txt": b"a" * 1000}),
            "artifacts/all.zip"),
    "report": (("--download-report",), "report: true\npartialReports:\n  - frameworkName: testng\n    location: r\n"
               "    type: html\n", "/reports/7/html/index.html", b"<html>" + b" " * 1000 + b"</html>",
               "reports/7/html/index.html"),
}


@pytest.mark.parametrize("reset", [False, True], ids=["closed", "reset"])
@pytest.mark.parametrize("kind", list(CUT_ONCE))
def test_a_download_cut_short_once_is_asked_for_again_and_saved_whole(fake, quorvex, kind, reset):
    args, keys, path, body, saved = CUT_ONCE[kind]
    ended_service(fake, tasks=("t1",))
    fake.artifacts.load({"tasks": {"t1": {"links": [fake.url + path], "number": 1}},
                         "jobs": {JOB: {"zip": [fake.url + path], "job_number": 7,
                                        "reports": {"default": [{"status": 200, "link": fake.url + path}]}}},
                         "files": {path: {"content_b64": base64.b64encode(body).decode()}}})
    # The first answer stops after 10 bytes of its announced length.
    fake.on("GET", path, Response(body=body, cut_after=10, reset=reset), times=1)
    job_file(quorvex, keys=keys)
    result = run(quorvex, *args)
    assert result.returncode == 0, result
    assert "Error in downloading" not in result.stdout and "not saved" not in result.stdout, result
    assert len(fake.requests("GET", path)) == 2
    file = quorvex.workdir / saved
    assert file.read_bytes() == body
    # The part that came first is nowhere beside it.
    assert [p.name for p in file.parent.iterdir()] == [file.name]


@pytest.mark.parametrize("args, failure", [
    (("--download-artifacts",), FAILED_LINE),
    (("--download-artifacts-zip",), "Error in downloading the job artifacts zip."),
])
@pytest.mark.parametrize("console", [False, True], ids=["CI", "console"])
def test_a_failed_download_is_said_once(fake, quorvex, args, failure, console):
    ended_service(fake, tasks=("t1",))
    fake.artifacts.load({
        "tasks": {"t1": {"links": [fake.url + "/artefacts/t1/logs/gone.txt"], "number": 1}},
        "jobs": {JOB: {"zip": [fake.url + "/zips/all.zip"]}},
        "files": {"/artefacts/t1/logs/gone.txt": {"status": 404, "content": "Not Found"},
                  "/zips/all.zip": {"status": 404, "content": "Not Found"}}})
    job_file(quorvex)
    if console:
        result = run(quorvex, *args)
        text = result.stdout
    else:
        result = test_run.run(quorvex, *args, project=None)
        text = result.stdout + result.stderr
    assert result.returncode == 0, result
    assert text.count(failure) == 1, text


# ---- container copy with the upload tool ----

AZCOPY = r"""#!/bin/sh
if [ "$1" = "--version" ]; then echo "azcopy version 10.21.0"; exit 0; fi
{ for a in "$@"; do printf '%s\037' "$a"; done; printf '\n'; } >> "$AZCOPY_ARGS"
mkdir -p "$4/Reports" && printf 'staged from %s' "$3" > "$4/Reports/run-$(basename "$4").log"
"""


@pytest.mark.parametrize("keys, expected", [
    ("", "Reports/2/run-2.log"),
    ("mergeArtifacts: true\n", "Reports/run-2.log"),
])
def test_the_container_copy_runs_the_tool_with_an_argument_list(fake, quorvex, tmp_path, keys, expected):
    tools = tmp_path / "bin"
    tools.mkdir()
    harness.install_tool(tools / "azcopy", AZCOPY)
    args_file = tmp_path / "azcopy.args"
    ended_service(fake, tasks=("t1",))
    link = ("https://acct.blob.core.windows.net/artefacts/t1?sig=s;touch${IFS}pwned1&x=$(touch pwned2)"
            "`touch pwned3`|touch pwned4")
    fake.artifacts.load({"tasks": {"t1": {"path": link, "number": 2}}})
    job_file(quorvex, version="0.1", keys=keys)
    result = run(quorvex, "--download-artifacts",
                 env={"PATH": f"{tools}:{os.environ['PATH']}", "AZCOPY_ARGS": str(args_file)})
    assert result.returncode == 0, result
    staging = quorvex.workdir / ".quorvex" / "artefacts" / "tmp" / "t1"
    assert read_invocations(args_file) == [["sync", "--recursive", link, str(staging)]]
    assert [p for p in tmp_path.rglob("pwned*")] == [], "nothing in the link ran"
    assert files_below(artifacts(quorvex)) == {expected: f"staged from {link}"}


def test_a_task_whose_staging_fails_is_named_and_later_tasks_still_arrive(fake, quorvex, tmp_path):
    tools = tmp_path / "bin"
    tools.mkdir()
    harness.install_tool(tools / "azcopy", AZCOPY.replace("{ for a", 'case "$3" in *broken*) exit 7;; esac\n{ for a'))
    ended_service(fake, tasks=("t1", "t2"))
    fake.artifacts.load({"tasks": {
        "t1": {"path": "https://acct.blob.core.windows.net/artefacts/t1?sig=broken", "number": 1},
        "t2": {"path": "https://acct.blob.core.windows.net/artefacts/t2?sig=s", "number": 2}}})
    job_file(quorvex, version="0.1")
    result = run(quorvex, "--download-artifacts",
                 env={"PATH": f"{tools}:{os.environ['PATH']}", "AZCOPY_ARGS": str(tmp_path / "azcopy.args")})
    assert result.returncode == 0, result
    assert FAILED_LINE in result.stdout and "t1" in result.stdout.split(FAILED_LINE)[0].splitlines()[-1], result
    assert list(files_below(artifacts(quorvex))) == ["Reports/2/run-2.log"]


# ---- reports ----

REPORT_JOB = """report: true
partialReports:
  - frameworkName: testng
    location: reports/testng
    type: html
  - frameworkName: junit & xml
    location: reports/junit
    type: html
"""


def test_reports_are_polled_until_every_type_is_ready(fake, quorvex):
    ended_service(fake)
    html, xml = "/reports/7/html/index.html", "/reports/7/xml/junit.xml"
    fake.artifacts.load({
        "jobs": {JOB: {"job_number": 7, "reports": {
            "testng": [{"status": 200, "link": fake.url + html}],
            "junit & xml": [{"status": 202}, {"status": 200, "link": fake.url + xml}]}}},
        "files": {html: {"content": "<html/>"}, xml: {"content": "<testsuites/>"}}})
    job_file(quorvex, keys=REPORT_JOB)
    result = run(quorvex, "--download-report")
    assert result.returncode == 0, result
    assert "Waiting for report processing to complete." in result.stdout, result
    assert "Job report downloaded successfully" in result.stdout, result

    asks = [(r.query.get("type"), r.time) for r in fake.requests("GET", f"*/v1.0/report/{JOB}/download")]
    # Both types in order on each tick, the second one encoded in the query.
    assert [t for t, _ in asks] == [["testng"], ["junit & xml"]] * 2, asks
    assert asks[2][1] - asks[1][1] >= 4, "the second round comes a tick later"
    # The report already saved is not fetched again.
    assert len(fake.requests("GET", html)) == 1 and len(fake.requests("GET", xml)) == 1
    assert fake.requests("GET", html)[0].header("Authorization") is None
    reports = quorvex.workdir / "reports" / "7"
    assert files_below(reports) == {"html/index.html": "<html/>", "xml/junit.xml": "<testsuites/>"}


def test_a_job_number_answered_with_another_status_names_no_reports_folder(fake, quorvex):
    ended_service(fake)
    html = "/reports/7/html/index.html"
    fake.artifacts.load({
        "jobs": {JOB: {"job_number": 7, "reports": {"testng": [{"status": 200, "link": fake.url + html}]}}},
        "files": {html: {"content": "<html/>"}}})
    # A refusal whose body reads as a job number.
    fake.on("GET", f"*/v1.0/job/{JOB}/job-number", Response(404, body=7))
    job_file(quorvex, keys=REPORT_JOB)
    result = run(quorvex, "--download-report")
    assert result.returncode == 0, "a failed download leaves the job's exit status"
    log = (quorvex.workdir / "quorvex-cli.log").read_text()
    assert "the job number was answered 404 Not Found" in result.stdout + log, result
    assert "Job report downloaded successfully" not in result.stdout, result
    assert not (quorvex.workdir / "reports").exists() or files_below(quorvex.workdir / "reports") == {}
    assert fake.requests("GET", f"*/v1.0/report/{JOB}/download") == [], "no report is asked for"


def test_two_report_types_whose_links_come_to_one_name_are_both_saved(fake, quorvex):
    ended_service(fake)
    first, second = "/reports/7/html/index.html", "/reports/7/html/index.html?type=junit"
    serve_in_turn(fake, [first, second])
    fake.artifacts.load({"jobs": {JOB: {"job_number": 7, "reports": {
        "testng": [{"status": 200, "link": fake.url + first}],
        "junit & xml": [{"status": 202}, {"status": 200, "link": fake.url + second}]}}}})
    job_file(quorvex, keys=REPORT_JOB)
    result = run(quorvex, "--download-report")
    assert result.returncode == 0, result
    assert "Job report downloaded successfully" in result.stdout, result
    # The first type keeps its name on every tick and is fetched once.
    assert files_below(quorvex.workdir / "reports" / "7") == {"html/index.html": "file 0",
                                                              "html/index_1.html": "file 1"}
    assert [r.query for r in fake.requests("GET", "/reports/7/html/index.html")] == [{}, {"type": ["junit"]}]


def test_an_interrupt_while_reports_are_awaited_ends_the_run(fake, quorvex):
    ended_service(fake)
    fake.artifacts.load({"jobs": {JOB: {"job_number": 7, "reports": {"default": [{"status": 202}]}}}})
    job_file(quorvex, keys="report: true\npartialReports:\n  - frameworkName: testng\n    location: r\n    type: html\n")
    process = start(quorvex, "--download-report")
    try:
        fake.wait_for("GET", f"*/v1.0/report/{JOB}/download", count=1, timeout=60)
    except Exception:
        finish(process, timeout=1)
        raise
    interrupted = time.monotonic()
    process.send_signal(signal.SIGINT)
    status, out, err = finish(process)
    assert time.monotonic() - interrupted < 15, (out, err)
    # The job had ended: there was nothing to abort.
    assert status == 1 and "ERR::JOB::ABT     The run was interrupted." in err, (out, err)
    assert fake.requests("PUT", "*/v1.0/abort/*") == []
    assert "timeout waiting for report" not in out + err
    assert [p for p in (quorvex.workdir / "reports").rglob("*") if p.is_file()] == []


def test_a_report_whose_name_is_too_long_is_saved_under_the_shortened_name(fake, quorvex):
    ended_service(fake)
    link = "/reports/7/html/" + LONG_NAME
    fake.artifacts.load({
        "jobs": {JOB: {"job_number": 7, "reports": {"default": [{"status": 200, "link": fake.url + link}]}}},
        "files": {link: {"content": "<html/>"}}})
    job_file(quorvex, keys="report: true\npartialReports:\n  - frameworkName: testng\n    location: r\n    type: html\n")
    result = run(quorvex, "--download-report")
    assert result.returncode == 0, result
    assert "Job report downloaded successfully" in result.stdout, result
    (name, content), = files_below(quorvex.workdir / "reports" / "7").items()
    assert name.startswith("html/") and shortened_from(name[len("html/"):], LONG_NAME), name
    assert content == "<html/>"


@pytest.mark.parametrize("link, answer", [
    ("/reports/7/..%2f..%2f..%2f..%2foutside.html", {"content": "escaped"}),
    ("/reports/7/html/outside.html", {"status": 404, "content": "Not Found"}),
], ids=["climbs out", "answers 404"])
def test_a_report_link_that_cannot_be_saved_keeps_no_file(fake, quorvex, tmp_path, link, answer):
    ended_service(fake)
    fake.artifacts.load({
        "jobs": {JOB: {"job_number": 7, "reports": {"default": [{"status": 200, "link": fake.url + link}]}}},
        "files": {link: answer, "/outside.html": {"content": "escaped"}}})
    job_file(quorvex, keys="report: true\npartialReports:\n  - frameworkName: testng\n    location: r\n    type: html\n")
    result = run(quorvex, "--download-report")
    assert result.returncode == 0, result
    assert "Reports not downloaded in the target directory" in result.stdout, result
    assert "Error in downloading the job report." in result.stdout, result
    assert [p for p in tmp_path.rglob("outside.*")] == []


@pytest.mark.parametrize("final, status", [("completed", 0), ("failed", 1)])
def test_report_types_whose_names_are_refused_stop_no_other_and_are_counted(fake, quorvex, tmp_path, final, status):
    script_service(fake)
    fake.add_job({"id": JOB, "status": final, "Tasks": [task(t, final) for t in ("t1", "t2")]}, execution_time="1m")
    types = [f"type{n}" for n in range(1, 9)]
    links = {t: f"/reports/7/{t}/index.html" for t in types}
    # One climbs out of the job number's folder, one would need another
    # report's file as its folder.
    links["type3"] = "/reports/7/..%2f..%2f..%2f..%2foutside.html"
    links["type6"] = "/reports/7/type1/index.html/inner.html"
    fake.artifacts.load({
        "jobs": {JOB: {"job_number": 7, "reports": {t: [{"status": 200, "link": fake.url + links[t]}] for t in types}}},
        "files": {**{links[t]: {"content": t} for t in types}, "/outside.html": {"content": "escaped"}}})
    entries = "".join(f"  - frameworkName: {t}\n    location: reports/{t}\n    type: html\n" for t in types)
    job_file(quorvex, keys="report: true\npartialReports:\n" + entries)
    result = run(quorvex, "--download-report")
    assert result.returncode == status, result
    assert "Job report downloaded successfully" not in result.stdout, result
    said = re.search(r"ERR::DWN::RPT.*Error in downloading the job report\.", result.stdout)
    assert said, result
    assert "2 of 8 files not saved: the type3 report (" in said[0], said[0]
    assert "; the type6 report (its folder type1/index.html is another file of this download)" in said[0], said[0]
    # Every type is asked for once; the six others are saved.
    asked = [r.query.get("type") for r in fake.requests("GET", f"*/v1.0/report/{JOB}/download")]
    assert asked == [[t] for t in types], asked
    saved = {t: t for t in types if t not in ("type3", "type6")}
    assert files_below(quorvex.workdir / "reports" / "7") == {f"{t}/index.html": t for t in saved}
    assert [p for p in tmp_path.rglob("outside.*")] == []


def test_an_interrupt_during_a_download_ends_the_run_and_keeps_no_part(fake, quorvex):
    ended_service(fake, tasks=("t1",))
    slow = "/artefacts/t1/logs/slow.txt"
    fake.artifacts.load({"tasks": {"t1": {"links": [fake.url + slow], "number": 1}}})
    fake.on("GET", slow, Response(body="x" * 100, hold="never"))
    job_file(quorvex)
    process = start(quorvex, "--download-artifacts")
    try:
        fake.wait_held("never", timeout=30)
    except Exception:
        finish(process, timeout=1)
        raise
    interrupted = time.monotonic()
    process.send_signal(signal.SIGINT)
    status, out, err = finish(process)
    assert time.monotonic() - interrupted < 15, (out, err)
    assert status == 1, (out, err)
    assert [p for p in artifacts(quorvex).rglob("*") if p.is_file()] == []


def test_a_large_download_shows_its_progress(fake, quorvex):
    ended_service(fake, tasks=("t1",))
    big, small = "/artefacts/t1/logs/big.bin", "/artefacts/t1/logs/small.txt"
    fake.artifacts.load({"tasks": {"t1": {"links": [fake.url + big, fake.url + small], "number": 1}},
                         "files": {big: {"content": "b" * 11_000_000}, small: {"content": "s"}}})
    job_file(quorvex)
    result = download(quorvex)
    assert result.returncode == 0, result
    assert "1/logs/big.bin: 11.00 MB of 11.00 MB\n" in result.stdout, result
    assert "small.txt" not in result.stdout, "a small download shows no progress"
    assert (artifacts(quorvex) / "1" / "logs" / "big.bin").stat().st_size == 11_000_000


# ---- parallel downloads ----

def test_at_most_eight_links_are_fetched_at_once(fake, quorvex):
    tasks = [f"t{n}" for n in range(1, 5)]
    ended_service(fake, tasks=tuple(tasks))
    links = {t: [f"/artefacts/{t}/logs/f{k}.txt" for k in range(5)] for t in tasks}
    fake.artifacts.load({
        "tasks": {t: {"links": [fake.url + p for p in ps], "number": n} for n, (t, ps) in enumerate(links.items(), 1)},
        "files": {p: {"content": p, "delay": 1.0} for ps in links.values() for p in ps}})
    job_file(quorvex)
    result = download(quorvex)
    assert result.returncode == 0, result
    assert len(files_below(artifacts(quorvex))) == 20
    # Each answer takes 1 s, so the fake sees the fetches that overlap: one by
    # one would be 1, and never more than eight.
    assert 4 <= fake.artifacts.overlap("/artefacts/t*/logs/*") <= 8
    assert len(fake.requests("GET", "/artefacts/t*/logs/*")) == 20
