"""`quorvex analyze` on Java projects: Maven read offline through the POM
resolver (parents, modules, imported BOMs, the local repository that the
user's settings name), Gradle asked to describe itself through the
analyzer's init script, and the Gradle lock files as a fallback."""

from __future__ import annotations

import json
import os
import re
import stat
from pathlib import Path

import pytest

from harness import console_output, install_tool, posix_paths
from test_analyze import CI, REMOTE, serve_demo_job, table_rows, write_project
from test_serve import serve  # noqa: F401 (the fixture of a running `quorvex serve`)

# The local repository comes from the settings in HOME, which wine does not
# pass on (its profile folder is its own).
HOME_SETTINGS = pytest.mark.posix_only(reason="the home folder is HOME; wine's profile folder is its own")

JAVA_VERSION = 'openjdk version "17.0.9" 2023-10-17\nOpenJDK Runtime Environment (build 17.0.9+9)\n'
SOURCES = {
    "src/main/java/shop/Cart.java": "package shop;\nclass Cart {}\n",
    "src/main/java/shop/Order.java": "package shop;\nclass Order {}\n",
    "src/test/java/shop/CartTest.java": "package shop;\nclass CartTest {}\n",
}
RULE = "-" * 60
GRADLE_VERSION = f"\\r\\n{RULE}\\r\\nGradle 8.5\\r\\n{RULE}\\r\\n\\r\\nBuild time: 2023-11-29\\r\\n"

# Stands in for Gradle: "-v" prints a version block; a run with the init
# script checks its private folder, notes what it was given in $FAKE_NOTES and
# copies $FAKE_ANALYZE_JSON to analyze.json there (or fails without it).
GRADLE = r"""#!/bin/sh
if [ "$1" = "-v" ]; then printf '%s'; exit 0; fi
script=""; dir=""; prev=""
for arg in "$@"; do
  [ "$prev" = "-I" ] && script="$arg"
  case "$arg" in -PdirName=*) dir="${arg#-PdirName=}";; esac
  prev="$arg"
done
{
  echo "program=%s"
  echo "args=$*"
  echo "cwd=$(pwd)"
  echo "dir=$dir"
  echo "dirmode=$(stat -c %%a "$dir")"
  echo "scriptmode=$(stat -c %%a "$script")"
  grep -q "analyze.json" "$script" && echo "script=ours"
  [ -t 0 ] && echo "stdin=terminal"
  read line && echo "stdin=$line"
} > "$FAKE_NOTES"
[ -n "$FAKE_ANALYZE_JSON" ] || { echo "FAILURE: Build failed with an exception." >&2; exit 1; }
cp "$FAKE_ANALYZE_JSON" "$dir/analyze.json"
"""


def tools(root: Path, java: bool = True, mvn: bool = True, gradle: bool = True) -> str:
    """Fake java, mvn and gradle first on PATH; a missing one fails as a
    shell does for a program it cannot find (and hides the machine's own)."""
    bin_dir = root / "fakebin"
    bin_dir.mkdir(exist_ok=True)
    scripts = {
        "java": f"#!/bin/sh\nprintf '{JAVA_VERSION}' >&2\n" if java else None,
        "mvn": "#!/bin/sh\necho 'Apache Maven 3.9.6'\necho 'Maven home: /opt/maven'\n" if mvn else None,
        "gradle": GRADLE % (GRADLE_VERSION, "gradle") if gradle else None,
    }
    for name, text in scripts.items():
        install_tool(bin_dir / name, text or f"#!/bin/sh\necho '{name}: not found' >&2\nexit 127\n")
    return f"{bin_dir}:/usr/bin:/bin"


def pom(gav: str, body: str = "", parent: str = "") -> str:
    group, artifact, version = gav.split(":")
    return (f"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project>{parent}<groupId>{group}</groupId>"
            f"<artifactId>{artifact}</artifactId><version>{version}</version>{body}</project>\n")


def dep(gav: str, extra: str = "") -> str:
    group, artifact, *version = gav.split(":")
    v = f"<version>{version[0]}</version>" if version and version[0] else ""
    return f"<dependency><groupId>{group}</groupId><artifactId>{artifact}</artifactId>{v}{extra}</dependency>"


def local_repository(quorvex, tmp_path: Path, poms: dict[str, str]) -> None:
    """A local repository holding `poms` (coordinates to body), named by the
    settings file of the run's HOME."""
    repo = tmp_path / "m2repo"
    for gav, body in poms.items():
        group, artifact, version = gav.split(":")
        path = repo / group.replace(".", "/") / artifact / version / f"{artifact}-{version}.pom"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(pom(gav, body))
    write_project(quorvex.home, {".m2/settings.xml": f"<settings><localRepository>{repo}</localRepository></settings>"})


def analyze_remote(quorvex, fake, env: dict[str, str], *args: str) -> tuple[object, dict]:
    serve_demo_job(fake)
    result = quorvex("analyze", "--remote", "--local-resolver", *args, env={**CI, **REMOTE, **env})
    assert result.returncode == 0, result
    return result, json.loads((quorvex.workdir / ".quorvex" / "analyze_result.json").read_text())


@HOME_SETTINGS
def test_maven_junit5_and_allure_with_a_version_from_an_imported_bom(quorvex, fake, tmp_path):
    local_repository(quorvex, tmp_path, {
        "org.junit:junit-bom:5.10.0": "<dependencyManagement><dependencies>"
                                      + dep("org.junit.jupiter:junit-jupiter:5.10.0")
                                      + "</dependencies></dependencyManagement>"})
    write_project(quorvex.workdir, {**SOURCES, "pom.xml": pom(
        "com.acme:shop:1.0",
        "<properties><maven.compiler.source>17</maven.compiler.source></properties>"
        "<dependencyManagement><dependencies>"
        + dep("org.junit:junit-bom:5.10.0", "<type>pom</type><scope>import</scope>")
        + "</dependencies></dependencyManagement><dependencies>"
        + dep("org.junit.jupiter:junit-jupiter", "<scope>test</scope>")
        + dep("io.qameta.allure:allure-junit5:2.24.0", "<scope>test</scope>")
        + "</dependencies>")})
    result, record = analyze_remote(quorvex, fake, {"PATH": tools(tmp_path)})

    assert record["language"] == "Java"
    assert record["runtimeVersion"] == (JAVA_VERSION + "\nModule: \x1b[1mcom.acme:shop:1.0\x1b[0m -> "
                                        "[maven.compiler.source: 17\n]\n")
    assert record["packageManager"] == "maven"
    assert record["packageManagerVersion"] == "Apache Maven 3.9.6\nMaven home: /opt/maven\n"
    assert record["testFrameworks"] == ["junit5 -> org.junit.jupiter:junit-jupiter:5.10.0"]
    assert record["externalReporters"] == ["allure -> io.qameta.allure:allure-junit5:2.24.0"]
    assert record["privateRegistry"] is None
    assert record["testFiles"] == ["src/test/java/shop/CartTest.java"]
    rows = table_rows(result.stdout)
    assert rows["Build Tool"] == "maven"
    assert rows["Test Frameworks"] == "junit5 -> org.junit.jupiter:junit-jupiter:5.10.0"
    assert rows["Private Repository"] == "N/A"


@HOME_SETTINGS
def test_maven_modules_parent_beside_the_root_and_a_property_chain(quorvex, fake, tmp_path):
    local_repository(quorvex, tmp_path, {})
    # The parent lives beside the project folder, found by its relative path.
    write_project(quorvex.workdir.parent, {"shop-parent/pom.xml": pom(
        "com.acme:shop-parent:1.0",
        "<packaging>pom</packaging><properties><base.level>17</base.level></properties>"
        "<repositories><repository><id>corp</id><url>https://deploy:s3cret@nexus.corp.example/repository/internal/"
        "</url></repository><repository><id>central</id><url>https://repo1.maven.org/maven2/</url></repository>"
        "</repositories>")})
    write_project(quorvex.workdir, {
        **SOURCES,
        "pom.xml": pom(
            "com.acme:shop:1.0",
            "<properties><java.level>${base.level}</java.level></properties>"
            "<modules><module>api-tests</module></modules><dependencies>"
            + dep("org.junit.jupiter:junit-jupiter:5.10.0", "<scope>test</scope>") + "</dependencies>",
            parent="<parent><groupId>com.acme</groupId><artifactId>shop-parent</artifactId><version>1.0</version>"
                   "<relativePath>../shop-parent/pom.xml</relativePath></parent>"),
        "api-tests/pom.xml": pom(
            "com.acme:api-tests:1.0",
            "<properties><maven.compiler.release>${java.level}</maven.compiler.release></properties><dependencies>"
            + dep("io.cucumber:cucumber-java:7.15.0", "<scope>provided</scope>")
            + dep("junit:junit:4.13.2", "<optional>true</optional>")
            + dep("org.testng:testng:7.8.0", "<scope>test</scope>") + "</dependencies>",
            parent="<parent><groupId>com.acme</groupId><artifactId>shop</artifactId><version>1.0</version></parent>"),
        "api-tests/src/test/java/api/ApiTest.java": "package api;\nclass ApiTest {}\n",
    })
    result, record = analyze_remote(quorvex, fake, {"PATH": tools(tmp_path)}, "--hide-file-tree")
    assert record["runtimeVersion"] == (JAVA_VERSION + "\nModule: \x1b[1mcom.acme:api-tests:1.0\x1b[0m -> "
                                        "[maven.compiler.release: 17\n]\n")
    # The module's testng counts; its provided and optional dependencies do not.
    assert record["testFrameworks"] == ["junit5 -> org.junit.jupiter:junit-jupiter:5.10.0",
                                        "testng -> org.testng:testng:7.8.0"]
    assert record["privateRegistry"] == ["https://nexus.corp.example/repository/internal/"]
    assert table_rows(result.stdout)["Private Repository"] == "https://nexus.corp.example/repository/internal/"
    log = (quorvex.workdir / "quorvex-analyze.log").read_text()
    assert "s3cret" not in log and "s3cret" not in result.stdout


def test_a_private_repository_is_recorded_and_sent_without_its_query_or_fragment(quorvex, fake, tmp_path):
    local_repository(quorvex, tmp_path, {})
    write_project(quorvex.workdir, {**SOURCES, "pom.xml": pom(
        "com.acme:shop:1.0",
        "<repositories><repository><id>corp</id><url>https://deploy:s3cret@repo.example/maven?token=abc-77q#part"
        "</url></repository></repositories><dependencies>"
        + dep("org.junit.jupiter:junit-jupiter:5.10.0", "<scope>test</scope>") + "</dependencies>")})
    result, record = analyze_remote(quorvex, fake, {"PATH": tools(tmp_path)})

    assert record["privateRegistry"] == ["https://repo.example/maven"]
    assert table_rows(result.stdout)["Private Repository"] == "https://repo.example/maven"
    [created] = fake.created_jobs()
    sent = fake.stored(f"/minio/{created}/analyze_result.json").decode()
    assert json.loads(sent)["privateRegistry"] == ["https://repo.example/maven"]
    log = (quorvex.workdir / "quorvex-analyze.log").read_text()
    for secret in ("abc-77q", "s3cret", "#part"):
        assert secret not in result.stdout + result.stderr + log + sent, secret


def test_the_runtime_version_keeps_its_lines_and_escapes_every_other_control_character(quorvex, fake, tmp_path):
    """The program's own text is shown as it printed it, line by line; what
    would retitle, clear or reorder the console is shown, not obeyed. The
    report's own styling of the module lines stays."""
    local_repository(quorvex, tmp_path, {})
    write_project(quorvex.workdir, {**SOURCES, "pom.xml": pom(
        "com.acme:shop:1.0", "<properties><maven.compiler.source>17</maven.compiler.source></properties><dependencies>"
        + dep("org.junit.jupiter:junit-jupiter:5.10.0", "<scope>test</scope>") + "</dependencies>")})
    path = tools(tmp_path)
    java = tmp_path / "fakebin" / "java"
    java.write_text("#!/bin/sh\nprintf 'openjdk \\033]0;pwn\\007\\033[2J17\\r\\nRuntime \\342\\200\\256lmx.exe\\n' >&2\n")
    result, record = analyze_remote(quorvex, fake, {"PATH": path})

    assert record["runtimeVersion"] == ("openjdk \\x1b]0;pwn\\x07\\x1b[2J17\nRuntime \\u202elmx.exe\n"
                                        "\nModule: \x1b[1mcom.acme:shop:1.0\x1b[0m -> [maven.compiler.source: 17\n]\n")
    shown = result.stdout
    assert "openjdk \\x1b]0;pwn\\x07\\x1b[2J17" in shown and "Runtime \\u202elmx.exe" in shown, shown
    for raw in ("\x07", "\r", "\u202e", "\x1b]", "\x1b[2J"):
        assert raw not in shown, repr(raw)


@HOME_SETTINGS
def test_a_tools_styling_is_removed_and_its_other_controls_escaped(quorvex, fake, tmp_path):
    """A build tool prints its version in bold, as Maven does on a console:
    the report shows the words, neither the styling nor its escapes; a
    sequence that would clear the screen is shown, not obeyed."""
    local_repository(quorvex, tmp_path, {})
    write_project(quorvex.workdir, {**SOURCES, "pom.xml": pom("com.acme:shop:1.0")})
    path = tools(tmp_path)
    mvn = tmp_path / "fakebin" / "mvn"
    mvn.write_text("#!/bin/sh\nprintf '\\033[1mApache Maven 3.9.6\\033[m (bc0240f3)\\n"
                   "Maven home: \\033[36;1m/opt/maven\\033[0m\\033[2J\\n'\n")
    result, record = analyze_remote(quorvex, fake, {"PATH": path})

    assert record["packageManagerVersion"] == "Apache Maven 3.9.6 (bc0240f3)\nMaven home: /opt/maven\\x1b[2J\n"
    assert "Apache Maven 3.9.6 (bc0240f3)" in result.stdout, result
    # (The report's own headings carry styling of their own.)
    for text in ("\\x1b[1m", "\x1b[1mApache", "\\x1b[36;1m", "\x1b[2J"):
        assert text not in result.stdout, (text, result)


@HOME_SETTINGS
@pytest.mark.parametrize("files, error", [
    # A parent chain that leads back to the root.
    ({"pom.xml": pom("com.acme:shop:1.0", parent="<parent><groupId>com.acme</groupId><artifactId>base</artifactId>"
                     "<version>1.0</version><relativePath>base/pom.xml</relativePath></parent>"),
      "base/pom.xml": pom("com.acme:base:1.0", parent="<parent><groupId>com.acme</groupId><artifactId>shop"
                          "</artifactId><version>1.0</version><relativePath>../pom.xml</relativePath></parent>")},
     "parent cycle: "),
    # A module that names its own folder.
    ({"pom.xml": pom("com.acme:shop:1.0", "<modules><module>.</module></modules>")}, "module cycle: "),
    # A module whose own module list leads back to the root.
    ({"pom.xml": pom("com.acme:shop:1.0", "<modules><module>mod</module></modules>"),
      "mod/pom.xml": pom("com.acme:mod:1.0", "<modules><module>..</module></modules>")}, "module cycle: "),
])
def test_maven_cycles_end_with_an_error_naming_the_chain(quorvex, fake, tmp_path, files, error):
    local_repository(quorvex, tmp_path, {})
    write_project(quorvex.workdir, {**SOURCES, **files})
    result = quorvex("analyze", "--local-resolver", env={**CI, "PATH": tools(tmp_path)}, timeout=60)
    assert result.returncode == 0, result
    assert "Quorvex Analyzer" not in result.stdout
    log = (quorvex.workdir / "quorvex-analyze.log").read_text()
    assert "error while running analyze" in log and error in log, log


def test_a_module_depending_on_its_aggregator_parent_is_read(quorvex, fake, tmp_path):
    local_repository(quorvex, tmp_path, {})
    parent = "<parent><groupId>com.acme</groupId><artifactId>shop</artifactId><version>1.0</version></parent>"
    write_project(quorvex.workdir, {
        **SOURCES,
        "pom.xml": pom("com.acme:shop:1.0", "<packaging>pom</packaging><modules><module>mod</module></modules>"
                       "<dependencies>" + dep("junit:junit:4.13.2", "<scope>test</scope>") + "</dependencies>"),
        "mod/pom.xml": pom("com.acme:mod:1.0", "<dependencies>" + dep("com.acme:shop:1.0", "<type>pom</type>")
                           + dep("org.testng:testng:7.8.0", "<scope>test</scope>") + "</dependencies>",
                           parent=parent),
    })
    result, record = analyze_remote(quorvex, fake, {"PATH": tools(tmp_path)}, "--hide-file-tree")
    assert record["testFrameworks"] == ["junit4 -> junit:junit:4.13.2", "testng -> org.testng:testng:7.8.0"], record
    log = (quorvex.workdir / "quorvex-analyze.log").read_text()
    assert "cycle" not in log and "cycle" not in result.stdout + result.stderr


@HOME_SETTINGS
def test_a_module_under_a_root_whose_parent_is_missing_gets_the_roots_managed_versions(quorvex, fake, tmp_path):
    """The root writes neither its group id nor its version and its parent
    POM is nowhere on the machine: both come from its parent element, so the
    module that names the root as its parent finds it and takes its managed
    versions and properties."""
    quorvex.use_project("analyze-maven-missing-parent")
    local_repository(quorvex, tmp_path, {})
    result, record = analyze_remote(quorvex, fake, {"PATH": tools(tmp_path)}, "--hide-file-tree")
    assert record["testFrameworks"] == ["junit4 -> junit:junit:4.13.2"], record
    assert table_rows(result.stdout)["Test Frameworks"] == "junit4 -> junit:junit:4.13.2"
    module = record["runtimeVersion"].removeprefix(JAVA_VERSION)
    assert "com.acme.platform:junit4:12" in module and "[maven.compiler.release: 17\n]" in module, module


def test_a_parent_chain_past_the_limit_ends_with_a_short_error(quorvex, fake, tmp_path):
    local_repository(quorvex, tmp_path, {})
    files = {}
    for i in range(70):
        up = f"p{i + 1}"
        relative = f"{up}/pom.xml" if i == 0 else f"../{up}/pom.xml"
        files["pom.xml" if i == 0 else f"p{i}/pom.xml"] = pom(
            f"com.acme:p{i}:1.0", parent=f"<parent><groupId>com.acme</groupId><artifactId>{up}</artifactId>"
                                        f"<version>1.0</version><relativePath>{relative}</relativePath></parent>")
    write_project(quorvex.workdir, {**SOURCES, **files})
    result = quorvex("analyze", "--local-resolver", env={**CI, "PATH": tools(tmp_path)}, timeout=60)
    assert result.returncode == 0, result
    log = (quorvex.workdir / "quorvex-analyze.log").read_text()
    [line] = [line for line in log.splitlines() if "error while running analyze" in line]
    error = json.loads(line)["msg"]
    root = quorvex.workdir
    # The limit and the chain's two ends, not its 64 POMs nor a wrapping per level.
    assert posix_paths(error).endswith(f"parent chain deeper than 64: {root}/pom.xml -> ... -> {root}/p64/pom.xml"), error
    assert error.count("pom.xml") == 3 and error.count("error") == 3, error


@HOME_SETTINGS
@pytest.mark.parametrize("properties, warning", [
    ("<a>${b}</a><b>${a}</b><maven.compiler.source>${a}</maven.compiler.source>", "Lopped properties were detected"),
    ("<p0>xxxxxxxxxxxxxxxx</p0>" + "".join(f"<p{i}>${{p{i - 1}}}${{p{i - 1}}}</p{i}>" for i in range(1, 24))
     + "<maven.compiler.source>${p23}</maven.compiler.source>", "Property expansion"),
])
def test_maven_runaway_properties_give_the_empty_text_and_a_warning(quorvex, fake, tmp_path, properties, warning):
    local_repository(quorvex, tmp_path, {})
    # A POM with dependencies: one without any makes no record, so no block.
    write_project(quorvex.workdir, {**SOURCES, "pom.xml": pom(
        "com.acme:shop:1.0", f"<properties>{properties}</properties><dependencies>{dep('org.testng:testng:7.8.0')}"
                             "</dependencies>")})
    result, record = analyze_remote(quorvex, fake, {"PATH": tools(tmp_path)}, "--hide-file-tree")
    assert record["runtimeVersion"].endswith("\nModule: \x1b[1mcom.acme:shop:1.0\x1b[0m -> "
                                             "[maven.compiler.source: \n]\n")
    # The resolver's own logger writes its warnings on standard error, each
    # with its time and level.
    [line] = [line for line in result.stderr.splitlines() if warning in line]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)    warn    " + warning + ".*", line), line


@HOME_SETTINGS
def test_a_version_that_holds_a_property_loop_is_empty_as_a_whole(quorvex, fake, tmp_path):
    local_repository(quorvex, tmp_path, {})
    write_project(quorvex.workdir, {**SOURCES, "pom.xml": pom(
        "com.acme:shop:1.0",
        "<properties><v>5.10.0</v><x>${y}</x><y>${z}</y><z>${x}</z></properties><dependencies>"
        + dep("org.junit.jupiter:junit-jupiter:${v}${x}", "<scope>test</scope>") + "</dependencies>")})
    result = quorvex("analyze", "--local-resolver", "--hide-file-tree", env={**CI, "PATH": tools(tmp_path)})
    assert result.returncode == 0, result
    # Not 5.10.0, the value of ${v} alone, which nobody wrote as the version.
    assert table_rows(result.stdout)["Test Frameworks"] == "junit5 -> org.junit.jupiter:junit-jupiter:"
    warnings = [line.split("    warn    ", 1)[1] for line in result.stderr.splitlines() if "    warn    " in line]
    assert "Lopped properties were detected: ${y} -> ${z} -> ${x} -> ${x}" in warnings, result.stderr


@HOME_SETTINGS
def test_maven_without_tools(quorvex, fake, tmp_path):
    local_repository(quorvex, tmp_path, {})
    write_project(quorvex.workdir, {**SOURCES, "pom.xml": pom("com.acme:shop:1.0")})
    result, record = analyze_remote(quorvex, fake, {"PATH": tools(tmp_path, java=False, mvn=False, gradle=False)})
    assert record["runtimeVersion"] == "Unknown"
    assert record["packageManagerVersion"] == "Unknown"
    assert record["testFrameworks"] is None


def gradle_output(tmp_path: Path) -> Path:
    out = tmp_path / "analyze-output.json"
    out.write_text(json.dumps({
        "shop": {"repos": ["https://repo.maven.apache.org/maven2/", None,
                           "https://ci:token@artifacts.corp.example/libs-release"],
                 "deps": {"org.testng:testng@7.8.0": {"name": "org.testng:testng", "version": "7.8.0",
                                                      "parentIds": ["root-node"]},
                          "com.google.guava:guava@32.1.3-jre": {"name": "com.google.guava:guava",
                                                                "version": "32.1.3-jre", "parentIds": ["root-node"]}}},
        "reports": {"repos": [],
                    "deps": {"io.qameta.allure:allure-testng@2.24.0": {
                        "name": "io.qameta.allure:allure-testng", "version": "2.24.0", "parentIds": ["root-node"]}}},
    }))
    return out


def notes(path: Path) -> dict[str, str]:
    return dict(line.split("=", 1) for line in path.read_text().splitlines())


@pytest.mark.posix_only(reason="the temporary folder comes from TMPDIR, and the private folder's permission bits")
def test_gradle_describes_itself_in_a_private_folder(quorvex, fake, tmp_path):
    write_project(quorvex.workdir, {**SOURCES, "build.gradle": "plugins { id 'java' }\n"})
    temp = tmp_path / "tmp"
    temp.mkdir()
    env = {"PATH": tools(tmp_path), "TMPDIR": str(temp), "FAKE_NOTES": str(tmp_path / "notes"),
           "FAKE_ANALYZE_JSON": str(gradle_output(tmp_path))}
    result, record = analyze_remote(quorvex, fake, env, "--hide-file-tree")

    assert record["runtimeVersion"] == JAVA_VERSION
    assert record["packageManager"] == "gradle"
    assert record["packageManagerVersion"] == "\nGradle 8.5\n\nBuild time: 2023-11-29\n"
    assert record["testFrameworks"] == ["testng -> 7.8.0"]
    assert record["externalReporters"] == ["allure -> 2.24.0"]
    assert record["privateRegistry"] == ["https://artifacts.corp.example/libs-release"]
    rows = table_rows(result.stdout)
    assert rows["Build Tool"] == "gradle" and rows["Private Repository"] == "https://artifacts.corp.example/libs-release"

    seen = notes(tmp_path / "notes")
    folder = Path(seen["dir"])
    assert seen["program"] == "gradle" and seen["script"] == "ours"
    assert seen["args"] == f"-q -I {folder / 'init.gradle'} projects -PdirName={folder}"
    assert Path(seen["cwd"]) == quorvex.workdir
    assert folder.parent == temp and seen["dirmode"] == "700" and seen["scriptmode"] == "600"
    # Gradle reads no input: end of input at once, never a terminal.
    assert "stdin" not in seen
    assert not folder.exists()
    assert "token" not in (quorvex.workdir / "quorvex-analyze.log").read_text()


@pytest.mark.posix_only(reason="the wrapper is the POSIX gradlew; Windows runs gradlew.bat")
def test_gradle_wrapper_is_preferred(quorvex, fake, tmp_path):
    write_project(quorvex.workdir, {**SOURCES, "build.gradle.kts": "plugins { java }\n",
                                    "gradlew": GRADLE % ("Gradle 8.4 (wrapper)\\n", "wrapper")})
    # Not executable: the wrapper runs through the shell.
    (quorvex.workdir / "gradlew").chmod(0o644)
    env = {"PATH": tools(tmp_path, gradle=False), "FAKE_NOTES": str(tmp_path / "notes"),
           "FAKE_ANALYZE_JSON": str(gradle_output(tmp_path))}
    _, record = analyze_remote(quorvex, fake, env, "--hide-file-tree")
    assert record["packageManagerVersion"] == "Gradle 8.4 (wrapper)\n"
    assert record["testFrameworks"] == ["testng -> 7.8.0"]
    assert notes(tmp_path / "notes")["program"] == "wrapper"


def test_gradle_build_that_fails_falls_back_to_the_lock_files(quorvex, fake, tmp_path):
    write_project(quorvex.workdir, {
        **SOURCES, "build.gradle": "broken {\n",
        "gradle.lockfile": "# Gradle lock file\norg.testng:testng:7.8.0=testCompileClasspath,testRuntimeClasspath\n"
                           "empty=\n",
    })
    env = {"PATH": tools(tmp_path), "FAKE_NOTES": str(tmp_path / "notes")}
    _, record = analyze_remote(quorvex, fake, env, "--hide-file-tree")
    assert record["testFrameworks"] == ["testng -> 7.8.0"]
    assert record["externalReporters"] is None
    assert record["privateRegistry"] is None
    folder = Path(notes(tmp_path / "notes")["dir"])
    assert not folder.exists()


EXTENT = "com.aventstack:extentreports:5.1.1"


@pytest.mark.parametrize("source", ["pom", "analyze.json", "lock file"])
def test_the_extent_reporter_is_found_by_its_coordinate(quorvex, fake, tmp_path, source):
    env = {"PATH": tools(tmp_path), "FAKE_NOTES": str(tmp_path / "notes")}
    if source == "pom":
        local_repository(quorvex, tmp_path, {})
        write_project(quorvex.workdir, {**SOURCES, "pom.xml": pom(
            "com.acme:shop:1.0", "<dependencies>" + dep("org.testng:testng:7.8.0", "<scope>test</scope>")
            + dep(EXTENT, "<scope>test</scope>") + "</dependencies>")})
        want = "extent -> " + EXTENT
    elif source == "analyze.json":
        out = tmp_path / "analyze-output.json"
        out.write_text(json.dumps({"shop": {"repos": [], "deps": {
            "org.testng:testng@7.8.0": {"name": "org.testng:testng", "version": "7.8.0", "parentIds": ["root-node"]},
            "com.aventstack:extentreports@5.1.1": {"name": "com.aventstack:extentreports", "version": "5.1.1",
                                                   "parentIds": ["root-node"]}}}}))
        write_project(quorvex.workdir, {**SOURCES, "build.gradle": "plugins { id 'java' }\n"})
        env["FAKE_ANALYZE_JSON"] = str(out)
        want = "extent -> 5.1.1"
    else:
        write_project(quorvex.workdir, {**SOURCES, "build.gradle": "broken {\n", "gradle.lockfile":
                                        "org.testng:testng:7.8.0=testCompileClasspath\n"
                                        f"{EXTENT}=testCompileClasspath,testRuntimeClasspath\n"})
        want = "extent -> 5.1.1"
    _, record = analyze_remote(quorvex, fake, env, "--hide-file-tree")
    assert record["externalReporters"] == [want], record
    assert record["testFrameworks"] and record["testFrameworks"][0].startswith("testng -> "), record


def test_no_build_file_is_no_build_tool(quorvex, fake, tmp_path):
    write_project(quorvex.workdir, SOURCES)
    result = quorvex("analyze", "--local-resolver", env={**CI, "PATH": tools(tmp_path)})
    assert result.returncode == 0, result
    assert "No package manager or build tool detected" in (quorvex.workdir / "quorvex-analyze.log").read_text()


@HOME_SETTINGS
def test_serve_analysis_reports_the_bare_java_version(serve, quorvex, fake, tmp_path):
    local_repository(quorvex, tmp_path, {})
    write_project(quorvex.workdir, {**SOURCES, "pom.xml": pom("com.acme:shop:1.0", "<dependencies>"
                                                              + dep("org.junit.jupiter:junit-jupiter:5.10.0")
                                                              + dep("io.cucumber:cucumber-java:7.15.0")
                                                              + "</dependencies>")})
    server = serve(env={"PATH": tools(tmp_path)})
    status, reply = server.json("POST", "/v1/analyze", {"project_file": "pom.xml"})
    assert status == 200, reply
    # Two Java frameworks: the version line is read once, whatever follows it.
    assert reply["data"]["runtimeVersion"] == "17.0.9"
    assert reply["data"]["testFrameworks"] == ["cucumber -> io.cucumber:cucumber-java:7.15.0",
                                               "junit5 -> org.junit.jupiter:junit-jupiter:5.10.0"]


def test_a_groovy_project_shows_the_build_tool_rows(quorvex, fake, tmp_path):
    write_project(quorvex.workdir, {
        "build.gradle": "plugins { id 'groovy' }\n",
        "src/main/groovy/shop/Cart.groovy": "package shop\nclass Cart {}\n",
        "src/main/groovy/shop/Order.groovy": "package shop\nclass Order {}\n",
        "src/test/groovy/shop/CartSpec.groovy": "package shop\nclass CartSpec {}\n",
    })
    env = {**CI, "PATH": tools(tmp_path), "FAKE_NOTES": str(tmp_path / "notes"),
           "FAKE_ANALYZE_JSON": str(gradle_output(tmp_path))}
    result = quorvex("analyze", "--local-resolver", "--hide-file-tree", env=env)
    assert result.returncode == 0, result
    rows = table_rows(result.stdout)
    assert rows["Primary Language"] == "Groovy"
    assert rows["Runtime Version"] == JAVA_VERSION.splitlines()[0]
    assert rows["Build Tool"] == "gradle"
    assert "| Gradle 8.5 " in result.stdout
    assert rows["Test Frameworks"] == "testng -> 7.8.0"
    assert rows["Private Repository"] == "https://artifacts.corp.example/libs-release"
    assert rows["External Reporters"] == "allure -> 2.24.0"


# Every styling the client writes: select graphic rendition.
STYLING = re.compile(r"\x1b\[[0-9;]*m")


@HOME_SETTINGS
@pytest.mark.parametrize("console, env, styled", [
    (False, {}, False),
    (False, {"NO_COLOR": "1"}, False),
    (True, {"NO_COLOR": "1"}, False),
    (True, {"TERM": "dumb"}, False),
    (True, {"CI": "true"}, False),
    (True, {}, True),
])
def test_the_report_is_styled_only_where_the_rest_of_the_program_styles(quorvex, fake, tmp_path, console, env,
                                                                        styled):
    """A Maven project whose report carries all three stylings: the table's
    bold title, the module's bold name and the test tree's heading."""
    local_repository(quorvex, tmp_path, {})
    write_project(quorvex.workdir, {**SOURCES, "pom.xml": pom(
        "com.acme:shop:1.0", "<properties><maven.compiler.source>17</maven.compiler.source></properties>"
        "<dependencies>" + dep("org.testng:testng:7.8.0", "<scope>test</scope>") + "</dependencies>")})
    environment = {"CI": None, "PATH": tools(tmp_path), **env}
    piped = quorvex("analyze", "--local-resolver", env={**environment, "CI": "true"})
    assert piped.returncode == 0, piped
    assert "\x1b" not in piped.stdout + piped.stderr
    if console:
        if quorvex.runner:
            pytest.skip("a runner (wine) draws a console of its own")
        command = [str(quorvex.binary), "analyze", "--local-resolver"]
        raw, returncode = console_output(command, quorvex.workdir, quorvex.environment(environment), 60)
        assert returncode == 0, raw
        output = raw.decode("utf-8", errors="replace")
    else:
        result = quorvex("analyze", "--local-resolver", env=environment)
        assert result.returncode == 0, result
        output = result.stdout + result.stderr
    if not styled:
        assert "\x1b" not in output, output
    else:
        assert "\x1b[1mQuorvex Analyzer\x1b[22m" in output, output
        assert "Module: \x1b[1mcom.acme:shop:1.0\x1b[0m -> [maven.compiler.source: 17" in output, output
        assert "\x1b[4m\x1b[1m\x1b[91m\r\nTest Files Tree\r\n\x1b[0m\x1b[22m\x1b[24m" in output, output
    # Styled or not, the same report: only the styling differs.
    assert STYLING.sub("", output).replace("\r\n", "\n") == piped.stdout + piped.stderr
