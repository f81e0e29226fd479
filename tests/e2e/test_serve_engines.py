"""`quorvex serve` drives the engine builders of version "0.3" job files:
/v1/discover checks the tool, fetches the engine once (verified), prepares
the project, runs the engine's parse and answers the discovery document;
/v1/env runs the Java engine's scan. The tools (mvn, java, dotnet, npm) are
fakes on PATH; the engines are scripts served by the fake service."""

from __future__ import annotations

import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from fakeservice import Response, reserved_port, set_asset_versions, shell_script, write_executable
from harness import install_tool, posix_paths, target_os, tool_program, wait_until
from test_serve import Server, script_service as script_serve

# The engine build of the system the binary was built for: a Windows one is
# an .exe.
RUNSON = "win" if target_os() == "windows" else "linux"
ENGINE_SUFFIX = ".exe" if RUNSON == "win" else ""
JAVA_ENGINE = "/quorvex/java-runner/v2.0/morvane-java-1.4.2.jar"
NUGET_ENGINE = f"/quorvex/csharp-runner/Morvane-dotnet-8-{RUNSON}-1.2.0{ENGINE_SUFFIX}"
CYPRESS_ENGINE = f"/quorvex/javascript-runner/morvane-javascript-{RUNSON}-2.0.1{ENGINE_SUFFIX}"
# Windows keeps the product's files private with access lists, not
# permission bits.
MODES = target_os() != "windows"

TREE = [{"name": "proj", "type": "project", "requestId": "p", "children": [
    {"name": "a.spec.js", "type": "file", "requestId": "a",
     "children": [{"name": "opens", "type": "test_function", "requestId": "1"}]},
    {"name": "helpers.js", "type": "file", "requestId": "h",
     "children": [{"name": "util", "type": "util", "requestId": "2"}]}]}]
DOCUMENT = [{"suites": None}, {"classes": None}, {"methods": None}, {"files": [
    {"children": [{"children": None, "requestId": "p/a/1", "name": "opens", "annotations": None,
                   "type": "test_function", "runson": None}],
     "requestId": "p/a", "name": "a.spec.js", "annotations": None, "type": "file", "runson": None}]}]
ENV = {"envVars": [{"values": [{"filename": "src/A.java", "value": "x"}], "name": "API_URL"}],
       "propertyVars": [{"values": [{"filename": "src/B.java", "value": ""}], "name": "browser"}]}

# One fake tool for every name: it records its name, arguments and folder,
# answers the version probes, builds the fat jars, and plays the Java
# engine (parse and scan) and the downloaded engines (parse).
FAKE_TOOL = """
import json, os, sys, time
name = os.path.basename(sys.argv[0])
args = sys.argv[1:]
record = {"tool": name, "args": args, "cwd": os.getcwd()}
hang = os.environ.get("FAKE_HANG_PROXY")
if name == "mvn" and args == ["-v"] and hang and os.environ.get("http_proxy") == hang:
    # The build tool of an analysis that names this proxy never ends; the
    # file named after it tells its process and group.
    held = os.path.join(os.environ["FAKE_HANG_DIR"], str(os.getpid()))
    with open(held + ".tmp", "w") as out:
        out.write(f"{os.getpid()} {os.getpgrp()}")
    os.rename(held + ".tmp", held + ".held")
    time.sleep(3600)
if name == "mvn" and args[:2] == ["clean", "package"]:
    pom = [a for a in args if a.startswith("--f=")][0][len("--f="):]
    record["pom"] = open(pom).read()
with open(os.environ["FAKE_TOOL_LOG"], "a") as log:
    log.write(json.dumps(record) + "\\n")
fail = os.environ.get("FAKE_TOOL_FAIL", "")
if fail == name:
    sys.stderr.write("broken\\n")
    sys.exit(1)
def value(flag):
    for i, a in enumerate(args):
        if a == flag:
            return args[i + 1]
        if a.startswith(flag + "="):
            return a[len(flag) + 1:]
    return None
if name == "mvn" and args == ["-v"]:
    print("Apache Maven 3.9.6 (bc0240f3)")
elif name == "mvn":
    target = os.path.join(os.getcwd(), "target")
    os.makedirs(target, exist_ok=True)
    for jar in ("app-1.0.jar", "app-1.0-jar-with-dependencies.jar", "app-1.0-tests.jar"):
        open(os.path.join(target, jar), "w").close()
elif name == "dotnet":
    print("NuGet Command Line 6.8.0.122")
elif name == "npm":
    print("13.6.0")
elif "-parse" in args or "parse" in args:
    hold = os.environ.get("FAKE_HOLD")
    if hold and not os.path.exists(hold + ".release"):
        # The first parse stays running until the test lets it go, with a
        # child of its own when asked; the file names both and their group.
        import signal, subprocess
        child = session = "0"
        if os.environ.get("FAKE_HOLD_CHILD"):
            child = str(subprocess.Popen(["sleep", "300"]).pid)
        if os.environ.get("FAKE_HOLD_SESSION"):
            # Left in a session of its own with the engine's output open, as
            # a daemon that a build tool starts is.
            session = str(subprocess.Popen(["sleep", "300"], start_new_session=True).pid)
        if os.environ.get("FAKE_DEAF"):
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        with open(hold + ".held.tmp", "w") as held:
            held.write(f"{os.getpid()} {os.getpgrp()} {child} {session}")
        os.rename(hold + ".held.tmp", hold + ".held")
        give_up = time.monotonic() + 300
        while not os.path.exists(hold + ".release") and time.monotonic() < give_up:
            time.sleep(0.01)
    with open(value("--output-file"), "w") as out:
        out.write(os.environ["FAKE_TREE"])
elif "-scan" in args:
    with open(value("--output-file"), "w") as out:
        out.write(os.environ["FAKE_ENV"])
"""

POM = """<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0">
  <!-- the team's POM -->
  <modelVersion>4.0.0</modelVersion>
  <artifactId>app</artifactId>
  <build><plugins><plugin><configuration><profiles><profile>keep</profile></profiles></configuration></plugin></plugins></build>
</project>
"""


def engine_program(tool_bin: Path) -> bytes:
    """A downloaded engine: hands its arguments to the fake tool as "engine"."""
    script = tool_bin.parent / "engine-script"
    write_executable(script, shell_script(f'exec "{tool_bin / "engine"}" "$@"'))
    return tool_program(script)


class Tools:
    def __init__(self, tmp_path: Path) -> None:
        self.bin = tmp_path / "bin"
        self.bin.mkdir()
        self.log = tmp_path / "tools.log"
        for name in ("mvn", "java", "dotnet", "npm", "engine"):
            install_tool(self.bin / name, f"#!{sys.executable}\n{FAKE_TOOL}")

    def env(self, **extra: str) -> dict:
        return {"PATH": f"{self.bin}{os.pathsep}{os.environ.get('PATH', '/usr/bin:/bin')}",
                "FAKE_TOOL_LOG": str(self.log), "FAKE_TREE": json.dumps(TREE), "FAKE_ENV": json.dumps(ENV),
                **extra}

    def runs(self) -> list[dict]:
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines()]


@pytest.fixture
def engines(quorvex, fake, tmp_path):
    """A served project whose path holds a blank, the tools, and a start()."""
    script_serve(fake)
    fake.add_account("u", "k")
    fake.add_project("p-1", "Web", "custom")
    fake.on("POST", "*/v1.0/project/p-1/discovery", Response(body={"status": "success"}))
    set_asset_versions(fake, {"morvane-java": {"min": "1.0.0", "max": "1.4.2"},
                              f"Morvane-dotnet-8-{RUNSON}": {"min": "1.0.0", "max": "1.2.0"},
                              f"morvane-javascript-{RUNSON}": {"min": "1.0.0", "max": "2.0.1"}})
    tools = Tools(tmp_path)
    for path in (NUGET_ENGINE, CYPRESS_ENGINE):
        fake.serve_file(path, engine_program(tools.bin))
    fake.serve_file(JAVA_ENGINE, b"PK engine jar")
    quorvex.workdir = tmp_path / "my project"
    quorvex.workdir.mkdir()
    started = []

    def start(**env: str) -> Server:
        server = Server(quorvex, fake, reserved_port(), {"CI": "true", **tools.env(**env)})
        started.append(server)
        server.wait_ready()
        return server

    yield quorvex.workdir, tools, start
    for server in started:
        if server.process.poll() is None:
            server.interrupt()
            server.finish()


def discover(server, name: str, runson: str = RUNSON):
    return server.json("POST", "/v1/discover",
                       {"version": "0.3", "runson": runson, "project": {"id": "p-1"}, "framework": {"name": name}})


def fetches(fake, path: str) -> list[str]:
    return sorted(r.path for r in fake.requests("GET", path + "*"))


def test_maven_engine_discovery_builds_fat_jars_and_parses_them(engines, fake):
    project, tools, start = engines
    (project / "pom.xml").write_text(POM)
    server = start()
    status, reply = discover(server, "maven/junit5")
    assert status == 200, reply
    assert reply == {"status": "success", "data": DOCUMENT}

    engine = project / "morvane-java-1.4.2.jar"
    assert engine.read_bytes() == b"PK engine jar" and (not MODES or engine.stat().st_mode & 0o777 == 0o755)
    assert fetches(fake, JAVA_ENGINE) == [JAVA_ENGINE, JAVA_ENGINE + ".sha256"]

    runs = tools.runs()
    assert [r["tool"] for r in runs] == ["mvn", "mvn", "java"], runs
    build = runs[1]
    copy = str(project / "qv-pom.xml")
    assert build["args"] == ["clean", "package", "-DskipTests=true", "-P", "qv-fatjar", "--f=" + copy]
    assert build["cwd"] == str(project)
    assert "<!-- the team's POM -->" in build["pom"] and "<id>qv-fatjar</id>" in build["pom"]
    assert "<profiles><profile>keep</profile></profiles>" in build["pom"], "a plugin's profiles are not the project's"
    assert not Path(copy).exists(), "the POM copy goes once the build is done"
    assert not MODES or (project / ".quorvex" / "java" / "assembly.xml").stat().st_mode & 0o777 == 0o644

    java_folder = project / ".quorvex" / "java"
    target = project / "target"
    assert runs[2]["args"] == [
        "-jar", str(engine), "-parse", f"--output-file={java_folder / 'output.json'}",
        f"--project-dir={project}",
        f"--jar-file={target / 'app-1.0-jar-with-dependencies.jar'},{target / 'app-1.0-tests.jar'}"]
    assert (project / "runner_output.json").read_text() == json.dumps(TREE)
    document = java_folder / "discovery.json"
    assert json.loads(document.read_text()) == DOCUMENT and (not MODES or document.stat().st_mode & 0o777 == 0o600)
    assert fake.wait_for("POST", "*/v1.0/project/p-1/discovery")

    # A second discovery reuses the engine.
    status, _ = discover(server, "maven/junit5")
    assert status == 200
    assert fetches(fake, JAVA_ENGINE) == [JAVA_ENGINE, JAVA_ENGINE + ".sha256"]


DECORATED_POM = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE project [<!ENTITY big "BIG">]>
<!-- the team's POM -->
<?m2e keep?>
<project>
  <name>&big; &amp;big;</name>
  <description><![CDATA[a <raw> part]]></description>
</project>
"""


def test_the_pom_copy_keeps_every_node_as_written(engines):
    project, tools, start = engines
    (project / "pom.xml").write_text(DECORATED_POM)
    server = start()
    status, reply = discover(server, "maven/junit5")
    assert status == 200, reply

    [build] = [r for r in tools.runs() if r["tool"] == "mvn" and r["args"][:2] == ["clean", "package"]]
    kept = (project / ".quorvex" / "java" / "qv-pom.xml").read_text()
    assert build["pom"] == kept
    head, tail = DECORATED_POM.split("</project>")
    assert kept.startswith(head + "<profiles><profile><id>qv-fatjar</id>"), kept
    assert kept.endswith("</profile></profiles></project>" + tail), kept
    assert (project / "pom.xml").read_text() == DECORATED_POM


@pytest.mark.parametrize("name, tool, engine, folder", [
    ("nuget", ["dotnet", "nuget", "--version"], NUGET_ENGINE, "csharp"),
    ("cypress", ["npm", "cypress", "--version"], CYPRESS_ENGINE, "javascript"),
])
def test_downloaded_engines_parse_the_project(engines, fake, name, tool, engine, folder):
    project, tools, start = engines
    server = start()
    status, reply = discover(server, name)
    assert status == 200, reply
    assert reply["data"] == DOCUMENT

    engine_path = project / ".quorvex" / folder / engine.rsplit("/", 1)[1]
    assert engine_path.is_file() and (not MODES or engine_path.stat().st_mode & 0o777 == 0o755)
    runs = tools.runs()
    assert [r["tool"] for r in runs] == [tool[0], "engine"], runs
    assert runs[0]["args"] == tool[1:]
    assert runs[1]["args"] == ["parse", "--project-dir", str(project), "--output-file",
                               str(project / ".quorvex" / folder / "output.json")]
    assert runs[1]["cwd"] == str(project)
    assert (project / "runner_output.json").read_text() == json.dumps(TREE)
    assert not MODES or (project / ".quorvex" / folder / "discovery.json").stat().st_mode & 0o777 == 0o600

    status, _ = discover(server, name)
    assert status == 200
    assert fetches(fake, engine) == [engine, engine + ".sha256"], "fetched once"


def test_a_relative_working_directory_runs_under_the_target_directory(engines, quorvex, tmp_path):
    """`serve` works in another folder than the project it serves: the
    engine runs in the project's "sub", where the folder was checked."""
    project, tools, start = engines
    (project / "sub").mkdir()
    elsewhere = tmp_path / "elsewhere"
    (elsewhere / "sub").mkdir(parents=True)
    quorvex.workdir = elsewhere
    server = start(**{"JQW_TARGET-DIRECTORY": str(project)})
    status, reply = server.json("POST", "/v1/discover", {
        "version": "0.3", "runson": RUNSON, "project": {"id": "p-1"},
        "framework": {"name": "cypress", "workingDirectory": "sub"}})
    assert status == 200, reply
    [parse] = [r for r in tools.runs() if r["tool"] == "engine"]
    assert parse["cwd"] == str(project / "sub"), parse


@pytest.mark.parametrize("name, engine, payload", [
    ("maven/junit5", JAVA_ENGINE, "jars"),
    ("nuget", NUGET_ENGINE, "files"),
    ("cypress", CYPRESS_ENGINE, "files"),
])
def test_an_engine_the_host_refuses_names_what_it_fetched(engines, fake, name, engine, payload):
    project, tools, start = engines
    (project / "pom.xml").write_text(POM)
    fake.on("GET", engine, Response(404, body="gone"))
    server = start()
    status, reply = discover(server, name)
    assert status == 500 and reply["status"] == "failed", reply
    assert "non-20x status code 404" in reply["error"], reply
    assert f"unable to download {payload} from URL: {fake.url}{engine}" in reply["error"], reply


@pytest.mark.parametrize("name, shown", [("nuget", True), ("cypress", False)])
def test_the_engine_range_is_said_at_info_by_nuget_only(engines, fake, name, shown):
    project, tools, start = engines
    server = start()
    status, reply = discover(server, name)
    assert status == 200, reply
    server.interrupt()
    _, out, err = server.finish()
    lines = [line for line in (out + err).splitlines() if "Asset version: " in line]
    assert len(lines) == (1 if shown else 0), out + err


def test_a_tampered_engine_is_never_run(engines, fake):
    project, tools, start = engines
    fake.serve_file(NUGET_ENGINE, b"#!/bin/sh\necho tampered\n", sha256="0" * 64 + "  engine\n")
    server = start()
    status, reply = discover(server, "nuget")
    assert status == 500 and reply["status"] == "failed", reply
    assert [r["tool"] for r in tools.runs()] == ["dotnet"]
    folder = project / ".quorvex" / "csharp"
    assert not folder.exists() or list(folder.iterdir()) == [], "a refused download leaves no file"


@pytest.mark.parametrize("runson", ["../../x", "lin ux", ".."])
def test_a_runson_that_names_no_engine_build_fetches_nothing(engines, fake, runson):
    project, tools, start = engines
    server = start()
    status, reply = discover(server, "cypress", runson=runson)
    assert status == 500 and "ERR::YML::VAL" in reply["error"], reply
    assert fake.requests("GET", "*/asset-version/morvane-javascript*") == []
    assert fake.requests("GET", "/quorvex/javascript-runner/*") == []
    assert "engine" not in [r["tool"] for r in tools.runs()]


@pytest.mark.parametrize("name, tool, code", [("nuget", "dotnet", "ERR::INV::NUG"), ("cypress", "npm", "ERR::INV::CYP"),
                                             ("maven/testng", "mvn", None)])
def test_a_failing_probe_stops_before_any_download(engines, fake, name, tool, code):
    project, tools, start = engines
    (project / "pom.xml").write_text(POM)
    server = start(FAKE_TOOL_FAIL=tool)
    status, reply = discover(server, name)
    if code is None:
        # Maven that cannot answer counts as the oldest it supports: the build
        # itself then fails.
        assert status == 500 and "error creating fat jar" in reply["error"], reply
        return
    assert status == 500 and code in reply["error"], reply
    assert fake.requests("GET", "/quorvex/*") == []
    assert [r["tool"] for r in tools.runs()] == [tool]


def test_two_discoveries_of_one_project_run_one_after_the_other(engines, fake, tmp_path):
    project, tools, start = engines
    hold = str(tmp_path / "hold")
    servers = [start(FAKE_HOLD=hold), start(FAKE_HOLD=hold)]
    replies = [None, None]

    def ask(i: int) -> None:
        resp, text = servers[i].request("POST", "/v1/discover", {
            "version": "0.3", "runson": RUNSON, "project": {"id": "p-1"}, "framework": {"name": "nuget"}},
            timeout=600)
        replies[i] = (resp.status, json.loads(text))

    first = threading.Thread(target=ask, args=(0,))
    first.start()
    assert wait_until(lambda: os.path.exists(hold + ".held"), timeout=300), tools.runs()
    second = threading.Thread(target=ask, args=(1,))
    second.start()
    # While the first engine runs, the second discovery has not begun: not
    # even its probe has run.
    wait_until(lambda: len(tools.runs()) > 2, timeout=2)
    assert [r["tool"] for r in tools.runs()] == ["dotnet", "engine"]
    Path(hold + ".release").touch()
    first.join(600)
    second.join(600)
    assert replies[0][0] == 200 and replies[1][0] == 200, replies
    assert [r["tool"] for r in tools.runs()] == ["dotnet", "engine", "dotnet", "engine"]


def group_members(pgid: int) -> list[str]:
    """The processes of the group that have not ended (zombies left out), as
    "pid name"."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        name_end = stat.rindex(")")
        fields = stat[name_end + 2:].split()
        if int(fields[2]) == pgid and fields[0] != "Z":
            found.append(f"{entry.name} {stat[stat.index('(') + 1:name_end]}")
    return found


def running(pid: int) -> bool:
    """The process has not ended (a zombie that waits for its parent has)."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


# The stated bound: serve ends within 2 s of the signal, engines included.
STOP_BOUND = 2.0


@pytest.mark.posix_only(reason="the terminate signal, process groups and sessions are POSIX's")
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP], ids=["terminate", "interrupt", "hang-up"])
@pytest.mark.parametrize("engine", [{}, {"FAKE_DEAF": "1", "FAKE_HOLD_SESSION": "1"}],
                         ids=["engine-stops", "engine-deaf-with-a-process-in-a-session-of-its-own"])
def test_a_stopped_server_ends_the_running_engine_with_its_process_group(engines, fake, tmp_path, sig, engine):
    project, tools, start = engines
    hold = str(tmp_path / "hold")
    server = start(FAKE_HOLD=hold, FAKE_HOLD_CHILD="1", **engine)
    replies = []

    def ask() -> None:
        try:
            replies.append(server.request("POST", "/v1/discover", {
                "version": "0.3", "runson": "linux", "project": {"id": "p-1"}, "framework": {"name": "nuget"}},
                timeout=600)[0].status)
        except (OSError, http.client.HTTPException) as e:
            replies.append(repr(e))

    asker = threading.Thread(target=ask)
    asker.start()
    assert wait_until(lambda: os.path.exists(hold + ".held"), timeout=300), tools.runs()
    engine_pid, group, child, session = (int(v) for v in Path(hold + ".held").read_text().split())
    assert group != os.getpgid(server.process.pid), "the engine runs in a group of its own"
    assert {f"{engine_pid} engine", f"{child} sleep"} <= set(group_members(group))

    took = server.stop_timed(sig)
    code, _, err = server.finish(timeout=120)
    asker.join(600)
    assert code == 0, err
    assert took < STOP_BOUND, f"serve took {took:.2f} s to end"
    assert wait_until(lambda: not group_members(group)), group_members(group)
    if session:
        assert wait_until(lambda: not running(session)), "the process that held the engine's output outlived serve"
    assert replies == [503], replies


# The proxy that the analyses which must never end name: the fake mvn of
# such an analysis hangs. A POM without a test framework makes every other
# analysis end on its own, before any name look-up.
HANG = "http://127.0.0.1:9"
POM_WITHOUT_TESTS = "<project><modelVersion>4.0.0</modelVersion><artifactId>app</artifactId></project>\n"
# What a busy machine may take to stop serve or to answer one analysis. Work
# that serve waited for would take minutes: each hanging mvn is only ended
# by its version probe's limit of 60 s.
BUSY_BOUND = 20.0


def analysis_request(proxy: str | None = None) -> bytes:
    body = json.dumps({"localHTTPProxy": proxy} if proxy else {})
    return (f"POST /v1/analyze HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\n\r\n{body}").encode()


def abandon(port: int, count: int) -> None:
    """Sends `count` analyses whose mvn hangs, closing each connection as soon
    as its request is sent."""
    for _ in range(count):
        with socket.create_connection(("127.0.0.1", port), timeout=30) as peer:
            peer.sendall(analysis_request(HANG))


def held_groups(folder: Path) -> list[int]:
    return [int(f.read_text().split()[1]) for f in folder.glob("*.held")]


@pytest.fixture
def hanging(engines, tmp_path):
    """A served Maven project without tests, whose mvn hangs for the
    analyses that name HANG as their proxy."""
    project, tools, start = engines
    (project / "pom.xml").write_text(POM_WITHOUT_TESTS)
    (project / "src").mkdir()
    (project / "src" / "App.java").write_text("class App {\n  public static void main(String[] args) {}\n}\n")
    held = tmp_path / "held"
    held.mkdir()
    server = start(FAKE_HANG_PROXY=HANG, FAKE_HANG_DIR=str(held))
    yield server, held, tools


@pytest.mark.posix_only(reason="the terminate signal and process groups are POSIX's")
@pytest.mark.parametrize("abandoned", [0, 20])
def test_terminate_ends_a_hanging_analysis_and_those_queued_behind_it(hanging, abandoned):
    server, held, _ = hanging
    with socket.create_connection(("127.0.0.1", server.port), timeout=60) as caller:
        caller.sendall(analysis_request(HANG))
        assert wait_until(lambda: held_groups(held), timeout=120), "the analysis never ran mvn"
        [group] = held_groups(held)
        abandon(server.port, abandoned)

        took = server.stop_timed(signal.SIGTERM)
        code, _, err = server.finish()
        answer = b"".join(iter(lambda: caller.recv(65536), b""))
    assert code == 0, err
    assert took < BUSY_BOUND, f"serve took {took:.2f} s to end"
    assert answer.startswith(b"HTTP/1.1 503 "), answer
    assert answer.endswith(b"\r\n\r\nthe server is stopping\n"), answer
    assert wait_until(lambda: not group_members(group)), group_members(group)


@pytest.mark.posix_only(reason="process groups are POSIX's")
def test_a_real_analysis_after_40_abandoned_ones_is_answered_promptly(hanging):
    server, held, _ = hanging
    abandon(server.port, 40)
    started = time.monotonic()
    try:
        resp, text = server.request("POST", "/v1/analyze", {}, timeout=BUSY_BOUND)
    except TimeoutError:
        pytest.fail(f"no answer within {BUSY_BOUND} s: serve ran the abandoned analyses first")
    took = time.monotonic() - started
    assert resp.status == 500, text
    assert json.loads(text)["error"] == "test framework not recognized"
    assert took < BUSY_BOUND
    # An abandoned analysis that began before its caller was seen to go lost
    # its mvn with the mvn's group.
    for group in held_groups(held):
        assert wait_until(lambda: not group_members(group)), group_members(group)


def place_java_engine(project: Path) -> Path:
    """The Java engine where a Maven discovery leaves it."""
    engine = project / "morvane-java-1.4.2.jar"
    engine.write_bytes(b"PK engine jar")
    return engine


def test_env_runs_the_java_engines_scan(engines, fake):
    project, tools, start = engines
    place_java_engine(project)
    server = start()
    status, reply = server.json("GET", "/v1/env")
    assert status == 200, reply
    assert reply == {"status": "success", "data": ENV}
    runs = tools.runs()
    java_folder = project / ".quorvex" / "java"
    assert [r["tool"] for r in runs] == ["java"]
    assert runs[0]["args"] == ["-jar", str(project / "morvane-java-1.4.2.jar"), "-scan", "--output-file",
                               str(java_folder / "env.json"), "--project-dir", str(project), "-s", "-e"]
    assert runs[0]["cwd"] == str(project)


def test_a_failing_scan_beside_an_old_answer_is_an_error(engines, fake):
    project, tools, start = engines
    old = project / ".quorvex" / "java" / "env.json"
    old.parent.mkdir(parents=True)
    old.write_text(json.dumps(ENV))
    place_java_engine(project)
    server = start(FAKE_TOOL_FAIL="java")
    status, reply = server.json("GET", "/v1/env")
    assert status == 500 and reply["status"] == "failed", reply
    assert "env.json" in reply["error"]
    assert not old.exists()


def test_env_before_a_discovery_says_to_run_one_first(engines, fake):
    """Without the engine that a Maven discovery fetches there is nothing to
    scan with: the answer names the missing engine and the discovery that
    brings it, and runs nothing; once a discovery has run, the same request
    is answered."""
    project, tools, start = engines
    (project / "pom.xml").write_text(POM)
    server = start()
    status, reply = server.json("GET", "/v1/env")
    assert status == 500 and reply["status"] == "failed", reply
    assert str(project / "morvane-java-1.4.2.jar") in posix_paths(reply["error"]), reply
    assert "run /v1/discover first" in reply["error"], reply
    assert "env.json" not in reply["error"], reply
    assert tools.runs() == []
    assert fetches(fake, JAVA_ENGINE) == [], "the scan never fetches the engine"

    status, reply = discover(server, "maven/testng")
    assert status == 200, reply
    status, reply = server.json("GET", "/v1/env")
    assert (status, reply) == (200, {"status": "success", "data": ENV})


ENGINE_JAVA = """
import java.nio.charset.StandardCharsets;
import java.nio.file.*;

public class Engine {
  public static void main(String[] args) throws Exception {
    String out = null;
    boolean parse = false;
    for (int i = 0; i < args.length; i++) {
      if (args[i].equals("-parse")) parse = true;
      if (args[i].startsWith("--output-file=")) out = args[i].substring("--output-file=".length());
      else if (args[i].equals("--output-file")) out = args[++i];
    }
    Files.write(Paths.get(out + ".args"), String.join("\\n", args).getBytes(StandardCharsets.UTF_8));
    String answer = System.getenv(parse ? "FAKE_TREE" : "FAKE_ENV");
    Files.write(Paths.get(out), answer.getBytes(StandardCharsets.UTF_8));
  }
}
"""


@pytest.fixture
def engine_jar(tmp_path) -> bytes:
    """A stand-in Java engine, compiled here."""
    if not (shutil.which("javac") and shutil.which("jar") and shutil.which("java")):
        pytest.skip("no JDK on this machine")
    source = tmp_path / "engine-src"
    source.mkdir()
    (source / "Engine.java").write_text(ENGINE_JAVA)
    subprocess.run(["javac", "-d", str(source / "classes"), str(source / "Engine.java")], check=True, timeout=300)
    subprocess.run(["jar", "cfe", str(source / "engine.jar"), "Engine", "-C", str(source / "classes"), "."],
                   check=True, timeout=300)
    return (source / "engine.jar").read_bytes()


@pytest.mark.posix_only(reason="the machine's own Java, a Linux program")
def test_the_real_java_runs_the_engine_with_every_argument_whole(engines, fake, engine_jar):
    project, tools, start = engines
    (tools.bin / "java").unlink()  # the machine's own java runs the engine
    fake.serve_file(JAVA_ENGINE, engine_jar)
    (project / "pom.xml").write_text(POM)
    server = start()
    status, reply = discover(server, "maven/cucumber")
    assert status == 200, reply
    assert reply["data"] == DOCUMENT
    java_folder = project / ".quorvex" / "java"
    target = project / "target"
    assert (java_folder / "output.json.args").read_text().split("\n") == [
        "-parse", f"--output-file={java_folder / 'output.json'}", f"--project-dir={project}",
        f"--jar-file={target / 'app-1.0-jar-with-dependencies.jar'},{target / 'app-1.0-tests.jar'}"]

    status, reply = server.json("GET", "/v1/env")
    assert status == 200, reply
    assert reply["data"] == ENV
    assert (java_folder / "env.json.args").read_text().split("\n") == [
        "-scan", "--output-file", str(java_folder / "env.json"), "--project-dir", str(project), "-s", "-e"]
