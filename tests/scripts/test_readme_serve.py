"""The README tells a user of `quorvex serve` where it listens, how to move it,
what it prints and what it answers: the address, the flag that moves it
(hidden from the help), a request example for each route, and that
`--server-port` is not serve's. Its examples are taken from its text as
written and sent to the real binary serving a small JavaScript project, with
the tools the routes start (node, npm, the engine, java) faked, against the
fake service: each is answered 200."""

from __future__ import annotations

import http.client
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
sys.path[:0] = [str(ROOT / "tests" / "e2e"), str(ROOT / "tests")]

from conftest import fake  # noqa: E402,F401  (the end-to-end suite's fake service per test)
from fakeservice import FakeService, ReservedPort, Response, set_asset_versions, shell_script  # noqa: E402
from harness import FIXTURE_PROJECTS, Quorvex, binary_path, install_tool, wait_until  # noqa: E402

ROUTES = [("GET", "/health"), ("POST", "/v1/analyze"), ("POST", "/v1/discover"), ("POST", "/v1/filter"),
          ("GET", "/v1/env")]
ADDRESS = "http://127.0.0.1:9000"
PROJECT = "readme-js"
# The address the fixture's Cypress configuration names, which an analysis
# checks.
SHOP_URL = "https://shop.example.com"
USER, KEY = "alice", "k-readme-4471"
ENGINE_VERSION = {"morvane-javascript-linux": "2.0.1", "morvane-java": "1.4.2"}
# What the faked engines write: the test tree of the project's one spec, and
# the variables a Maven project's code reads.
TREE = [{"name": "web-shop", "type": "project", "requestId": "p", "children": [
    {"name": "login.cy.js", "type": "file", "requestId": "f",
     "children": [{"name": "opens the login page", "type": "test_function", "requestId": "1"}]}]}]
ENV = {"envVars": [{"values": [{"filename": "src/Api.java", "value": "x"}], "name": "API_URL"}],
       "propertyVars": []}


def section(title: str) -> str:
    found = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## )", README.read_text(encoding="utf-8"), re.M | re.S)
    assert found, f"no section {title!r} in the README"
    return found.group(1)


def serve_section() -> str:
    return section("The local API")


@dataclass
class Example:
    text: str
    method: str
    path: str
    body: str | None
    headers: dict[str, str]


def parse_curl(text: str) -> Example:
    """A curl line of the README as the request it sends; only the options
    the README uses are understood, so an example that needs more fails
    here rather than being sent otherwise."""
    words = shlex.split(text.replace("\\\n", " "), comments=True)
    assert words[0] == "curl", text
    method, body, urls, headers = None, None, [], {}
    rest = iter(words[1:])
    for word in rest:
        if word == "-X":
            method = next(rest)
        elif word == "-H":
            name, _, value = next(rest).partition(":")
            headers[name.strip()] = value.strip()
        elif word == "-d":
            body = next(rest)
        elif word.startswith("-"):
            raise AssertionError(f"an option the test does not know, {word}, in {text!r}")
        else:
            urls.append(word)
    assert len(urls) == 1 and urls[0].startswith(ADDRESS + "/"), text
    # curl sends a body with POST, and labels it a form, unless told otherwise.
    if body is not None:
        headers.setdefault("Content-Type", "application/x-www-form-urlencoded")
    return Example(text, method or ("POST" if body is not None else "GET"), urls[0][len(ADDRESS):], body, headers)


def examples() -> list[Example]:
    return [parse_curl(text) for text in re.findall(r"^curl (?:.*\\\n)*.*", serve_section(), re.M)]


def example_for(route: str) -> Example:
    asked = [e for e in examples() if e.path == route]
    assert len(asked) == 1, f"no single curl line for {route}"
    return asked[0]


def output_file_writer(content: object) -> bytes:
    """A tool that writes `content` as JSON to the file its --output-file
    names, as the engines do."""
    return shell_script(f"""out=
while [ $# -gt 0 ]; do
  case "$1" in
    --output-file) out=$2; shift ;;
    --output-file=*) out=${{1#--output-file=}} ;;
  esac
  shift
done
cat > "$out" <<'JSON'
{json.dumps(content)}
JSON""")


def script_serve(fake: FakeService) -> None:
    """What the routes ask of the service: the account, the client's and
    the engines' versions, the JavaScript engine's download and the
    discovery's upload (the project, named in the example, is made)."""
    fake.add_account(USER, KEY)
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": []}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": "0.0.1"}))
    set_asset_versions(fake, {name: {"min": "1.0.0", "max": version} for name, version in ENGINE_VERSION.items()})
    fake.serve_file(f"/quorvex/javascript-runner/morvane-javascript-linux-{ENGINE_VERSION['morvane-javascript-linux']}",
                    output_file_writer(TREE))
    fake.on("POST", "*/v1.0/project/*/discovery", Response(body={"status": "success"}))


def place_java_engine(project: Path) -> str:
    """The Java engine that a Maven discovery leaves in the project, which
    `/v1/env` runs (the README's discovery example is of a JavaScript
    project, which fetches another engine). Its name."""
    name = f"morvane-java-{ENGINE_VERSION['morvane-java']}.jar"
    (project / name).write_bytes(b"PK engine jar")
    return name


def tools_path(folder: Path) -> str:
    """A PATH whose first folder holds node and npm that answer their
    version probes, and a java that runs the Java engine's scan."""
    folder.mkdir(exist_ok=True)
    install_tool(folder / "node", shell_script("echo v20.11.0"))
    install_tool(folder / "npm", shell_script("echo 10.2.4"))
    install_tool(folder / "java", output_file_writer(ENV))
    return f"{folder}{os.pathsep}{os.environ.get('PATH', '/usr/bin:/bin')}"


@pytest.fixture
def binary() -> Path:
    path = binary_path()
    if not path.is_file():
        pytest.skip(f"no quorvex binary at {path}: build it (make build) or set QVX_BINARY")
    return path


class Served:
    """`quorvex serve` as the README starts it, on a port of its own, in the
    harness's project folder; its streams go to files beside it."""

    def __init__(self, quorvex: Quorvex, env: dict) -> None:
        command = re.search(r"`quorvex (serve [^`]*)`", serve_section()).group(1)
        args = shlex.split(command.replace("<username>", USER).replace("<accesskey>", KEY))
        # The port stays this server's until stop().
        self.reserved = ReservedPort()
        self.port = self.reserved.port
        self.out = quorvex.workdir.parent / "serve.out"
        self.err = quorvex.workdir.parent / "serve.err"
        with open(self.out, "wb") as out, open(self.err, "wb") as err:
            self.process = subprocess.Popen(
                [os.fspath(quorvex.binary), *args, "--cli-server-port", str(self.port)], cwd=quorvex.workdir,
                env=quorvex.environment({"CI": "true", **env}), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                start_new_session=True)
        listening = f"Listening on http://127.0.0.1:{self.port}\n"
        assert wait_until(lambda: listening in self.err.read_text() or self.process.poll() is not None), \
            "serve never said where it listens"
        assert self.process.poll() is None, self.err.read_text()

    def ask(self, example: Example) -> tuple[int, str]:
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        try:
            conn.request(example.method, example.path, body=example.body, headers=example.headers)
            answer = conn.getresponse()
            return answer.status, answer.read().decode()
        finally:
            conn.close()

    def stop(self) -> tuple[int, str, str]:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=120)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.reserved.release()
        return self.process.returncode, self.out.read_text(), self.err.read_text()


@pytest.fixture
def serve(binary, fake, tmp_path):
    """Starts a server of the README's command line in a fresh copy of the
    fixture project, the service and the tools scripted; stops it after."""
    script_serve(fake)
    quorvex = Quorvex(binary, tmp_path, fake.hosts_file(tmp_path / "hosts.json"))
    shutil.rmtree(quorvex.workdir)
    shutil.copytree(FIXTURE_PROJECTS / PROJECT, quorvex.workdir)
    place_java_engine(quorvex.workdir)
    path = tools_path(tmp_path / "tools")
    started = []

    def start() -> Served:
        server = Served(quorvex, {"PATH": path})
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


def test_the_address_and_the_flag_that_moves_it():
    text = serve_section()
    assert "127.0.0.1:9000" in text
    assert re.search(r"`--cli-server-port`[^.]*moves it", text)
    assert re.search(r"`--server-port`[^.]*not\s+`serve`'s", text)


@pytest.mark.parametrize("method, route", ROUTES, ids=[route for _, route in ROUTES])
def test_each_route_has_one_request_example(method, route):
    assert example_for(route).method == method


def test_every_example_with_a_body_says_it_is_json():
    sent = [e for e in examples() if e.body is not None]
    assert sent and all(e.headers.get("Content-Type") == "application/json" for e in sent), sent


def test_every_example_is_answered_200_and_stdout_carries_what_the_readme_says(serve):
    server = serve()
    asked = examples()
    for example in asked:
        status, body = server.ask(example)
        assert status == 200, (example.text, body)
        if example.path == "/health":
            assert body == "OK"
        else:
            assert json.loads(body)["status"] == "success", (example.text, body)
    code, out, err = server.stop()
    assert code == 0, err
    assert err.count("Listening on") == 1, err

    # A line per request with its status, method and path (a line that
    # waits for its thread's round of events may come after the next
    # request's work has printed, so order is not asked of them).
    line = re.compile(r"^\[SERVE\] .*\| 200 \|.*\| +127\.0\.0\.1 \| (GET|POST) +\"(\S+)\"\n", re.M)
    assert sorted(line.findall(out)) == sorted((e.method, e.path) for e in asked), out
    work = line.sub("", out)
    # The analysis: the address it checked, its report table and its
    # test-file tree.
    assert f"started analyzing: {SHOP_URL}\ndone analyzing: {SHOP_URL}\n" in work, out
    assert "| Primary Language        | JavaScript      |" in work, out
    assert re.search(r"^Test Files Tree\n\n.*\n +└─ cypress\n +└─ e2e\n +└─ login\.cy\.js$", work, re.M), out
    # The discovery: its engine's download and where its document went.
    assert "Downloading " in work and "Discovery data has been written to " in work, out


def test_the_discovery_example_names_what_the_route_needs(serve):
    """A cypress discovery without the runson that names the engine's
    build, a framework the route does not know or a version other than 0.3
    is refused: the example's keys are the ones that make it work."""
    server = serve()
    example = example_for("/v1/discover")
    body = json.loads(example.body)
    for changed in ({"runson": None}, {"framework": {"name": "jest"}}, {"version": "0.2"}):
        asked = {k: v for k, v in {**body, **changed}.items() if v is not None}
        status, answer = server.ask(
            Example(example.text, example.method, example.path, json.dumps(asked), example.headers))
        assert status == 500 and json.loads(answer)["status"] == "failed", (changed, answer)
