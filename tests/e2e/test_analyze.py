"""`quorvex analyze`: the project walk, the Node.js analysis, the URL checks,
the report on the console and, with --remote, the analysis record and the
demo job file."""

from __future__ import annotations

import base64
import json
import os
import stat
import shutil
import subprocess
from pathlib import Path

import pytest

from fakeservice import Response
from harness import install_tool, target_os, windows_path

CI = {"CI": "true"}
DEMO = ("\nversion: 0.1\nruns" "on: linux\n\npre:\n  - echo 'Demo Analyzer Job' > analyzer_output.txt\n\n"
        "uploadArtefacts:\n - name: Demo Artefacts\n   path:\n    - analyzer_output.txt\n")
VERIFY = "*/api/verifyURLs"
# The account of the demo job that --remote runs.
REMOTE = {"QZ_USERNAME": "demo-user", "QZ_ACCESS_KEY": "demo-key"}


def serve_demo_job(fake) -> None:
    """The service of the untracked demo job: the account, job creation and
    dispatch, a vault without secrets."""
    fake.add_account("demo-user", "demo-key", org_id=42)
    fake.set_reception()
    fake.set_vault(secrets=[])


def demo_job_requests(fake) -> list[str]:
    """What the service received, without the job's generated ID."""
    [created] = fake.created_jobs() or [None]
    return [f"{r.method} {r.path.replace(created, '<job>') if created else r.path}" for r in fake.requests()]


def tools(root: Path, node="v18.19.0", npm="10.2.4", pnpm="8.15.1", yarn="1.22.19") -> str:
    """Fake node, npm, pnpm and yarn first on PATH; each prints its version
    (None: the program is missing, so the real one must not be found either)."""
    bin_dir = root / "fakebin"
    bin_dir.mkdir(exist_ok=True)
    for name, version in (("node", node), ("npm", npm), ("pnpm", pnpm), ("yarn", yarn)):
        if version is None:
            install_tool(bin_dir / name, "#!/bin/sh\necho 'not installed' >&2\nexit 127\n")
        else:
            install_tool(bin_dir / name, f"#!/bin/sh\necho '{version}'\n")
    return f"{bin_dir}:/usr/bin:/bin"


def node_project(quorvex) -> Path:
    project = quorvex.use_project("analyze-node")
    # Written here rather than kept in the fixture, where the repository's own
    # tools would take them for theirs.
    (project / ".gitignore").write_text("build/\n")
    (project / "build").mkdir()
    (project / "build" / "bundle.js").write_text('const ignored = "http://10.7.7.7/only-in-the-build";\n')
    (project / ".git" / "objects").mkdir(parents=True)
    (project / ".git" / "config").write_text('url = "http://10.5.5.5/origin"\n')
    return project


def table_rows(stdout: str) -> dict[str, str]:
    rows = {}
    for line in stdout.splitlines():
        if line.startswith("| ") and line.count("|") == 3:
            label, value = (cell.strip() for cell in line.strip("|").split("|"))
            if label:
                rows[label] = value
    return rows


def test_node_project_remote_with_local_resolver(quorvex, fake, tmp_path):
    project = node_project(quorvex)
    serve_demo_job(fake)
    env = {**CI, **REMOTE, "PATH": tools(tmp_path)}
    result = quorvex("analyze", "--remote", "--local-resolver", env=env)
    assert result.returncode == 0, result

    rows = table_rows(result.stdout)
    assert rows["Primary Language"] == "JavaScript"
    assert rows["Runtime Version"] == "v18.19.0"
    assert rows["Package Manager"] == "pnpm"
    assert rows["Package Manager Version"] == "8.15.1"
    # karma-junit-reporter is taken by the karma pattern before the junit one;
    # the dev dependency's range of jest wins; @playwright/test is Playwright.
    assert rows["Test Frameworks"] == "jest@^29.7.0, karma@2.0.1, playwright@^1.42.0, wdio@^8.32.0"
    assert rows["Private Registry"] == "https://10.9.9.9:4873/"
    assert set(rows["Private Endpoints"].split(", ")) == {"10.1.2.3", "localhost"}
    assert rows["Inaccessible URLs"] == "N/A"
    assert rows["External Reporters"] == "junit@^16.0.0, mochawesome@^7.1.3"
    lines = result.stdout.splitlines()
    assert lines[1].strip("| ") == "Quorvex Analyzer" and lines[3].split("|")[1:3] != ["", ""]
    assert [cell.strip() for cell in lines[3].strip("|").split("|")] == ["ITEM", "VALUE"]

    # Into a pipe the heading is plain, as all of the program's output is.
    assert ("\nTest Files Tree\n\n"
            f"── {windows_path(project) if target_os() == 'windows' else project}\n"
            "   ├─ __tests__\n"
            "   │  └─ app.js\n"
            "   ├─ cypress\n"
            "   │  └─ e2e\n"
            "   │     └─ login\n"
            "   │        └─ login.cy.js\n"
            "   └─ test\n"
            "      └─ cart.test.js\n") in result.stdout

    work = project / ".quorvex"
    demo = work / "quorvix_demo.yml"
    assert demo.read_bytes() == DEMO.encode() and len(DEMO.encode()) == 162
    saved = work / "analyze_result.json"
    if target_os() != "windows":  # permission bits
        assert stat.S_IMODE(work.stat().st_mode) == 0o755
        assert stat.S_IMODE(demo.stat().st_mode) == 0o644
        assert stat.S_IMODE(saved.stat().st_mode) == 0o644
    text = saved.read_text()
    assert "\n" not in text and ": " not in text
    record = json.loads(text)
    assert list(record) == ["language", "runtimeVersion", "packageManager", "packageManagerVersion",
                            "testFrameworks", "privateRegistry", "privateEndpoints", "inaccessibleURLs",
                            "externalReporters", "testFiles", "langStat"]
    assert record["runtimeVersion"] == "v18.19.0\n\nEngine >=18"
    assert record["packageManagerVersion"] == "8.15.1\n\nEngine >=8"
    assert record["inaccessibleURLs"] is None and record["langStat"] is None
    assert record["testFiles"] == ["__tests__/app.js", "cypress/e2e/login/login.cy.js", "test/cart.test.js"]

    # The walk found nothing in .git, the ignored build folder, node_modules or
    # docs; the link-local host is not private; the registry's host is not
    # reported again. Only the demo job reached the service: no pre-run step,
    # the hosts were resolved here, and the job ran untracked with the record.
    # The job-created notification and the analysis record go out beside the
    # uploads, once each, in whatever order the side tasks reach the service.
    requests = demo_job_requests(fake)
    side = ("POST /orchestrator/v1.0/xkq/event", "PUT /minio/<job>/analyze_result.json")
    for request in side:
        assert requests.count(request) == 1
    assert requests.index(side[1]) > requests.index("POST /reception/api/init")
    assert [r for r in requests if r not in side] == [
        "POST /api/user/token/auth", "GET /api/org_preferences/42",
        "GET /sentinel/v1.0/os-versions-and-platform-config", "GET /logistics/v1.0/all-secrets/list",
        "POST /reception/api/init", "PUT /minio/<job>/quorvex-code-<job>.zip", "PUT /minio/<job>/<job>.yaml",
        "PUT /minio/<job>/raw.yaml", "POST /dispatcher/api/dispatcher"]
    [created] = fake.created_jobs()
    assert json.loads(fake.stored(f"/minio/{created}/analyze_result.json")) == record
    log = (project / "quorvex-analyze.log").read_text()
    for hidden in ("10.5.5.5", "10.6.6.6", "10.7.7.7", "10.8.8.8"):
        assert hidden not in log
    assert "secret-token" not in log
    assert "Running demo job!" in log


@pytest.mark.posix_only(reason="the temporary folder comes from TMPDIR")
def test_demo_file_is_rewritten_and_falls_back_to_a_private_folder(quorvex, fake, tmp_path):
    project = node_project(quorvex)
    serve_demo_job(fake)
    env = {**CI, **REMOTE, "PATH": tools(tmp_path)}
    (project / ".quorvex").mkdir()
    (project / ".quorvex" / "quorvix_demo.yml").write_text("stale content that is longer than the demo file " * 10)
    assert quorvex("analyze", "--remote", "--local-resolver", env=env).returncode == 0
    assert (project / ".quorvex" / "quorvix_demo.yml").read_text() == DEMO

    # A file where the work folder should be: the demo file goes to a private
    # temporary folder, and the record has nowhere to go.
    shutil.rmtree(project / ".quorvex")
    (project / ".quorvex").write_text("not a folder")
    temp = tmp_path / "tmp"
    temp.mkdir()
    result = quorvex("analyze", "--remote", "--local-resolver", env={**env, "TMPDIR": str(temp)})
    assert result.returncode == 0, result
    [folder] = list(temp.iterdir())
    assert folder.name.startswith("quorvex-demo-")
    assert stat.S_IMODE(folder.stat().st_mode) == 0o700
    assert (folder / "quorvix_demo.yml").read_text() == DEMO
    assert "error while writing analyze results to file" in (project / "quorvex-analyze.log").read_text()


@pytest.mark.posix_only(reason="symbolic links")
def test_demo_file_never_follows_a_link(quorvex, fake, tmp_path):
    project = node_project(quorvex)
    victim = tmp_path / "victim.txt"
    victim.write_text("keep me")
    (project / ".quorvex").mkdir()
    os.symlink(victim, project / ".quorvex" / "quorvix_demo.yml")
    result = quorvex("analyze", "--remote", "--local-resolver", env={**CI, **REMOTE, "PATH": tools(tmp_path)})
    assert result.returncode == 1
    assert victim.read_text() == "keep me"
    assert not (project / ".quorvex" / "analyze_result.json").exists()


def test_remote_checks_one_request_per_url_each_host_once(quorvex, fake, tmp_path):
    node_project(quorvex)
    entry = {"url": "http://10.1.2.3:8080", "hostName": "shared.internal", "isPrivate": True, "isInAccessible": True}
    fake.on("GET", VERIFY, Response(body={"status": "success", "data": {"analyzed": [entry]}}))
    env = {**CI, "PATH": tools(tmp_path), "JQW_USER": "alice", "JQW_KEY": "s3cret"}
    result = quorvex("analyze", env=env)
    assert result.returncode == 0, result

    requests = fake.requests("GET", VERIFY)
    sent = sorted(json.loads(r.body)["urls"][0] for r in requests)
    assert sent == ["http://10.1.2.3:8080", "http://10.9.9.9/pkg/shop", "http://169.254.1.1/latest/meta-data",
                    "https://localhost/health"]
    for r in requests:
        assert r.header("Content-Type") == "application/json"
        assert r.header("Authorization") == "Basic " + base64.b64encode(b"alice:s3cret").decode()
    rows = table_rows(result.stdout)
    # The registry's host is seen before any answer: only the answers' host,
    # once, however many URLs named it.
    assert rows["Private Endpoints"] == "shared.internal"
    assert rows["Inaccessible URLs"] == "shared.internal"


def test_remote_check_is_not_retried_after_a_4xx(quorvex, fake, tmp_path):
    node_project(quorvex)
    fake.on("GET", VERIFY, Response(404, body={"message": "nope"}))
    result = quorvex("analyze", env={**CI, "PATH": tools(tmp_path)})
    assert result.returncode == 0, result
    assert len(fake.requests("GET", VERIFY)) == 4
    rows = table_rows(result.stdout)
    assert rows["Private Endpoints"] == "N/A" and rows["Inaccessible URLs"] == "N/A"


def test_failing_service_is_tried_six_times_with_growing_waits(quorvex, fake, tmp_path):
    project = quorvex.use_project("analyze-node")
    for extra in ("src/app.js",):
        (project / extra).write_text('const only = "http://10.1.2.3/one";\n')
    fake.on("GET", VERIFY, Response(503, body={"status": "failed"}))
    result = quorvex("analyze", env={**CI, "PATH": tools(tmp_path)})
    assert result.returncode == 0, result
    times = [r.time for r in fake.requests("GET", VERIFY)]
    assert len(times) == 6
    gaps = [b - a for a, b in zip(times, times[1:])]
    # Each try waits at least its step after the answer before it; a busy
    # machine may add to a wait, so only a tenfold one is a fault.
    for gap, wait in zip(gaps, (0.25, 0.5, 1.0, 2.0, 4.0)):
        assert wait * 0.95 - 0.02 <= gap <= wait * 10, gaps
    assert table_rows(result.stdout)["Private Endpoints"] == "N/A"


@pytest.mark.parametrize("files, error", [
    ({"README.md": "# nothing to see\n", "empty.js": ""}, "No language detected"),
    ({"main.py": "print('x')\n", "util.py": "x = 1\n", "app.js": "x\n"}, "Unsupported Language"),
    ({"package.json": '{"name": "x", "workspaces": {"a": 1}}', "index.js": "x\n"}, "JSON decode error"),
    # The user's own manifest: text that is not well-formed is refused with its line.
    ({"package.json": '{"name": "x",\n "version": "1\\ud83d"}', "index.js": "x\n"}, "parse error at line 2"),
    ({"index.js": "x\n"}, "package.json"),
])
def test_failed_analysis_is_logged_and_exits_zero(quorvex, fake, tmp_path, files, error):
    project = quorvex.workdir
    for name, text in files.items():
        (project / name).write_text(text)
    result = quorvex("analyze", "--local-resolver", env={**CI, "PATH": tools(tmp_path)})
    assert result.returncode == 0, result
    assert "Quorvex Analyzer" not in result.stdout
    log = (project / "quorvex-analyze.log").read_text()
    assert "error while running analyze" in log and error in log

    # --remote still runs the demo job, but saves and sends no record.
    serve_demo_job(fake)
    remote = quorvex("analyze", "--remote", "--local-resolver", env={**CI, **REMOTE, "PATH": tools(tmp_path)})
    assert remote.returncode == 0, remote
    assert (project / ".quorvex" / "quorvix_demo.yml").read_text() == DEMO
    assert not (project / ".quorvex" / "analyze_result.json").exists()
    assert len(fake.dispatched()) == 1
    assert not [r for r in demo_job_requests(fake) if "analyze_result" in r or "verifyURLs" in r]


def test_missing_tools_leave_the_engine_ranges(quorvex, fake, tmp_path):
    node_project(quorvex)
    env = {**CI, "PATH": tools(tmp_path, node=None, pnpm=None)}
    result = quorvex("analyze", "--local-resolver", "--hide-file-tree", env=env)
    assert result.returncode == 0, result
    rows = table_rows(result.stdout)
    assert rows["Runtime Version"] == "Engine >=18"
    assert rows["Package Manager Version"] == "Engine >=8"
    assert "Test Files Tree" not in result.stdout


def write_project(root: Path, files: dict[str, str]) -> None:
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


PACKAGE = '{"name": "p", "version": "1.0.0", "dependencies": {"mocha": "10"}}'


@pytest.mark.parametrize("files, home, manager, registry", [
    ({"yarn.lock": "x", "pnpm-lock.yaml": "x"}, {}, "yarn", "N/A"),
    ({"pnpm-lock.yaml": "x"}, {}, "pnpm", "N/A"),
    ({".yarnrc.yml": "npmRegistryServer: https://y.example/a,https://y.example/b\n"}, {}, "npm", "N/A"),
    ({"yarn.lock": "x", ".yarnrc.yml": "npmRegistryServer: https://yarn.example/npm\n",
      ".npmrc": "registry=https://npmrc.example/\n"}, {}, "yarn", "https://yarn.example/npm"),
    ({"yarn.lock": "x", ".yarnrc.yml": "enableGlobalCache: true\n", ".npmrc": "registry=https://npmrc.example/\n"},
     {}, "yarn", "N/A"),
    ({"yarn.lock": "x", ".yarnrc": 'registry "https://classic.example/"\n'}, {}, "yarn", "https://classic.example/"),
    ({".npmrc": '; comment\n@scope:registry=https://scoped.example/\n  registry = "https://a.example/"\n'}, {},
     "npm", "https://a.example/"),
    ({".npmrc": "registry=https://one.example/,https://two.example/\n"}, {}, "npm",
     "https://one.example/, https://two.example/"),
    pytest.param({}, {".npmrc": "registry=https://token:abc@home.example/\n"}, "npm", "https://home.example/",
                 marks=pytest.mark.posix_only(reason="the home folder is HOME")),
    pytest.param({"yarn.lock": "x"}, {".yarnrc": "registry https://home-yarn.example/\n"}, "yarn",
                 "https://home-yarn.example/", marks=pytest.mark.posix_only(reason="the home folder is HOME")),
])
def test_package_manager_and_registry_files(quorvex, fake, tmp_path, files, home, manager, registry):
    write_project(quorvex.workdir, {"package.json": PACKAGE, "index.js": "x\n", **files})
    write_project(quorvex.home, home)
    result = quorvex("analyze", "--local-resolver", env={**CI, "PATH": tools(tmp_path)})
    assert result.returncode == 0, result
    rows = table_rows(result.stdout)
    assert rows["Package Manager"] == manager
    assert rows["Private Registry"] == registry
    log = (quorvex.workdir / "quorvex-analyze.log").read_text()
    assert "abc@" not in log


@pytest.mark.parametrize("dependencies, frameworks", [
    # What every generated Playwright project depends on.
    ({"devDependencies": {"@playwright/test": "^1.42.0"}}, {"playwright@^1.42.0"}),
    ({"dependencies": {"playwright": "1.40.0"}}, {"playwright@1.40.0"}),
    # Both name the one framework: one item, with either range.
    ({"dependencies": {"playwright": "1.40.0"}, "devDependencies": {"@playwright/test": "^1.42.0", "jest": "29"}},
     {"jest@29", "playwright@1.40.0|playwright@^1.42.0"}),
])
def test_playwright_is_a_framework_by_either_package(quorvex, fake, tmp_path, dependencies, frameworks):
    write_project(quorvex.workdir, {"package.json": json.dumps({"name": "e2e", "version": "1.0.0", **dependencies}),
                                    "tests/home.spec.ts": "test('home', async () => {});\n"})
    result = quorvex("analyze", "--local-resolver", env={**CI, "PATH": tools(tmp_path)})
    assert result.returncode == 0, result
    rows = table_rows(result.stdout)
    assert rows["Primary Language"] == "TypeScript"
    shown = rows["Test Frameworks"].split(", ")
    assert len(shown) == len(frameworks), shown
    for item in frameworks:
        assert any(choice in shown for choice in item.split("|")), (item, shown)


TEST_TREE = {
    "package.json": '{"name": "t", "version": "1.0.0"}',
    "src/a.spec.ts": "x\n", "src/b.test.js": "x\n", "src/helpers.ts": "x\n",
    "e2e/flows/checkout.ts": "x\n", "lib/pages/cart.page.ts": "x\n",
    "deep/cypress/e2e/x.cy.ts": "x\n", "cypress/e2e/y.cy.ts": "x\n",
    "tests/ApiTest.php": "<?php\n", "test_tool.py": "x\n",
}


def tree_files(stdout: str) -> list[str]:
    return [line.split("─ ", 1)[1] for line in stdout.splitlines() if ("├─ " in line or "└─ " in line)
            and "." in line.split("─ ", 1)[1]]


@pytest.mark.parametrize("args, expected", [
    ([], ["y.cy.ts", "a.spec.ts", "b.test.js", "test_tool.py", "ApiTest.php"]),
    (["--test-ignore", r"\.spec\.ts$"], ["y.cy.ts", "b.test.js", "test_tool.py", "ApiTest.php"]),
    # "**" starts no regular expression: a glob only, over whole paths.
    (["--test-match", "**/flows/*.ts"], ["y.cy.ts", "checkout.ts", "a.spec.ts", "b.test.js", "test_tool.py",
                                          "ApiTest.php"]),
    # A plain word is a regular expression found anywhere in the path.
    (["--test-match", "page", "--test-ignore", "cypress/**"], ["cart.page.ts", "a.spec.ts", "b.test.js",
                                                               "test_tool.py", "ApiTest.php"]),
])
def test_test_file_rules_and_patterns(quorvex, fake, tmp_path, args, expected):
    write_project(quorvex.workdir, TEST_TREE)
    result = quorvex("analyze", "--local-resolver", *args, env={**CI, "PATH": tools(tmp_path)})
    assert result.returncode == 0, result
    assert tree_files(result.stdout) == expected, result.stdout + result.stderr


@pytest.mark.posix_only(reason="symbolic links")
def test_walk_passes_over_links_loops_and_vendored_files(quorvex, fake, tmp_path):
    project = node_project(quorvex)
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret.test.js").write_text('const far = "http://10.4.4.4/outside";\n')
    os.symlink(outside, project / "linked")
    os.symlink(outside / "secret.test.js", project / "src" / "linked.test.js")
    os.symlink(project / "src", project / "src" / "loop")
    os.mkfifo(project / "src" / "pipe.js")
    (project / "src" / "jquery.min.js").write_text('const v = "http://10.3.3.3/vendored";\n')
    result = quorvex("analyze", "--local-resolver", env={**CI, "PATH": tools(tmp_path)}, timeout=30)
    assert result.returncode == 0, result
    log = (project / "quorvex-analyze.log").read_text()
    assert "10.4.4.4" not in log and "10.3.3.3" not in log
    assert "secret.test.js" not in result.stdout and "linked.test.js" not in result.stdout


@pytest.mark.posix_only(reason="POSIX permission bits and setpriv")
@pytest.mark.skipif(shutil.which("setpriv") is None, reason="needs setpriv to drop privileges")
def test_unreadable_folder_is_passed_over_and_unreadable_root_fails(fake, hosts_file, tmp_path):
    from harness import REPO_ROOT, binary_path
    base = Path(os.environ.get("TMPDIR", "/tmp"))
    work = Path(subprocess.check_output(["mktemp", "-d", str(base / "qvx-unreadable-XXXXXX")], text=True).strip())
    try:
        work.chmod(0o755)
        project = work / "project"
        shutil.copytree(REPO_ROOT / "tests" / "fixtures" / "projects" / "analyze-node", project)
        (project / "locked").mkdir()
        (project / "locked" / "hidden.test.js").write_text('const h = "http://10.2.2.2/hidden";\n')
        (project / "locked").chmod(0)
        bin_path = tools(work)
        for path in [project, *project.rglob("*")]:
            if path.name != "locked" and "locked" not in path.parts:
                path.chmod(0o777 if path.is_dir() else 0o666)
        (work / "fakebin").chmod(0o755)
        hosts = work / "hosts.json"
        shutil.copy(hosts_file, hosts)
        hosts.chmod(0o644)
        drop = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
        env = {"PATH": bin_path, "HOME": str(work), "CI": "true", "QVX_HOSTS_FILE": str(hosts)}

        def run(*args):
            return subprocess.run([*drop, str(binary_path()), "analyze", "--local-resolver", *args], cwd=project,
                                  env=env, capture_output=True, text=True, timeout=30)

        result = run()
        assert result.returncode == 0, result
        assert "Primary Language        | JavaScript" in result.stdout
        assert "hidden.test.js" not in result.stdout
        log = (project / "quorvex-analyze.log").read_text()
        assert "passing over locked" in log

        (project / "locked").chmod(0o755)
        root = project / "locked"
        root.chmod(0)
        failed = run("--target-directory", str(root))
        assert failed.returncode == 0
        assert "Quorvex Analyzer" not in failed.stdout
        assert "walk error" in (project / "quorvex-analyze.log").read_text()
    finally:
        for path in work.rglob("*"):
            if path.is_dir():
                path.chmod(0o755)
        shutil.rmtree(work)
