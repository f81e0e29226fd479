"""A version "0.2" Maven job: the builder checks Maven, installs the Java
runner from its verified archive into the local repository, registers it in
the project's .mvn/extensions.xml, and the discovery command's runner posts
the tests to the run-time API server, from where they reach the processed job
file. Maven is a fake on PATH that records how it was run."""

from __future__ import annotations

import json
import os
import stat
import sys
from pathlib import Path

import pytest

from fakeservice import Response, set_asset_versions, zip_archive
from harness import install_tool, target_os

JOB = "0c4f6a1e-2b3d-4e5f-8a9b-1c2d3e4f5a6b"
USER, KEY = "mvn-user", "mvn-key-9931"
RUNNER_ZIP = "/quorvex/java-runner/0.3.4/java-runner.zip"
BANNER = "Apache Maven 3.9.6 (bc0240f3c744dd6b6ec2920b3cd08dcc295161ae)\nMaven home: /opt/maven\n"
TESTS = ["com.acme.LoginTest#opens", "com.acme.LoginTest#refuses"]

# The fake Maven: records each run, answers -v with $FAKE_MVN_BANNER, writes
# the effective settings naming $FAKE_MVN_REPO, and in discovery mode posts
# the tests as the runner's extension does.
FAKE_MVN = """
import json, os, sys, urllib.request
args = sys.argv[1:]
with open(os.environ["FAKE_MVN_LOG"], "a") as log:
    log.write(json.dumps({"args": args, "cwd": os.getcwd()}) + "\\n")
if args == ["-v"]:
    sys.stdout.write(os.environ["FAKE_MVN_BANNER"])
elif args and args[0] == "help:effective-settings":
    out = [a for a in args if a.startswith("-Doutput=")][0][len("-Doutput="):]
    folder = os.path.dirname(out)
    with open(os.environ["FAKE_MVN_LOG"] + ".settings", "w") as seen:
        json.dump({"folder": folder, "mode": os.stat(folder).st_mode & 0o777}, seen)
    with open(out, "w") as f:
        f.write('<settings xmlns="http://maven.apache.org/SETTINGS/1.2.0"><localRepository>'
                + os.environ["FAKE_MVN_REPO"] + '</localRepository></settings>')
elif "-Dmode=discover" in args:
    body = json.dumps({"discoveredItems": json.loads(os.environ["FAKE_MVN_TESTS"]),
                       "testNGXMLSuite": False}).encode()
    request = urllib.request.Request(os.environ["ENDPOINT_POST_TEST_LIST"], data=body, method="POST",
                                     headers={"Content-Type": "application/json"})
    urllib.request.urlopen(request).read()
"""

EXTENSIONS = """<?xml version="1.0" encoding="UTF-8"?>
<extensions xmlns="http://maven.apache.org/EXTENSIONS/1.0.0">
  <!-- the team's own build extension -->
  <extension>
    <groupId>org.acme</groupId>
    <artifactId>build-ext</artifactId>
    <version>2.1</version>
  </extension>
</extensions>
"""


def script_service(fake, runner_zip: bytes | None = None, digest: bool | str = True) -> None:
    fake.add_account(USER, KEY, org_id=42, role="admin")
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": []}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": "0.0.1"}))
    set_asset_versions(fake, {"java-runner": {"min": "0.2.0", "max": "0.3.4"}})
    fake.set_reception(answer={"jobId": JOB})
    fake.set_vault(secrets=[])
    fake.add_job({"id": JOB, "status": "initiated", "Tasks": []}, then=[])
    archive = runner_zip if runner_zip is not None else zip_archive({
        "com/vendrel/LATEST": "0.3.4\n", "com/vendrel/ext/0.3.4/ext-0.3.4.jar": "runner jar"})
    fake.serve_file(RUNNER_ZIP, archive, sha256=digest)


class Maven:
    def __init__(self, tmp_path: Path, banner: str = BANNER) -> None:
        self.bin = tmp_path / "bin"
        self.bin.mkdir(exist_ok=True)
        self.log = tmp_path / "mvn.log"
        self.repo = tmp_path / "m2repo"  # named in a flag of the shell line: no blank
        self.banner = banner
        install_tool(self.bin / "mvn", f"#!{sys.executable}\n{FAKE_MVN}")

    def env(self) -> dict:
        return {"CI": "true", "PATH": f"{self.bin}{os.pathsep}{os.environ.get('PATH', '/usr/bin:/bin')}",
                "FAKE_MVN_LOG": str(self.log), "FAKE_MVN_BANNER": self.banner, "FAKE_MVN_REPO": str(self.repo),
                "FAKE_MVN_TESTS": json.dumps(TESTS)}

    def runs(self) -> list[dict]:
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines()]


def job_text(name: str = "maven/testng", flags: list[str] | None = None, extra: str = "") -> str:
    text = f'version: "0.2"\nrunson: linux\nconcurrency: 1\nframework:\n  name: {name}\n'
    if flags:
        text += "  flags:\n" + "".join(f"    - {json.dumps(f)}\n" for f in flags)
    return text + extra


def run_job(quorvex, maven: Maven, text: str):
    (quorvex.workdir / "quorvex.yaml").write_text(text)
    return quorvex("-u", USER, "-k", KEY, "--no-track", env=maven.env(), timeout=120)


def processed_job_file(fake) -> str:
    body = fake.stored(f"/minio/{JOB}/{JOB}.yaml")
    assert body is not None, "no processed job file was uploaded"
    return body.decode()


def no_job_created(fake) -> bool:
    return fake.requests("POST", "*/api/init") == [] and fake.created_jobs() == {}


def test_the_runner_is_installed_registered_and_its_posts_reach_the_job(fake, quorvex, tmp_path):
    script_service(fake)
    maven = Maven(tmp_path)
    (quorvex.workdir / ".mvn").mkdir()
    (quorvex.workdir / ".mvn" / "extensions.xml").write_text(EXTENSIONS)
    result = run_job(quorvex, maven, job_text(flags=[f"-Dmaven.repo.local={maven.repo}"]))
    assert result.returncode == 0, result

    runs = maven.runs()
    assert runs[0]["args"] == ["-v"]
    # The repository came from the flag: Maven was not asked for its settings.
    assert [r["args"][0] for r in runs] == ["-v", "test"], runs
    assert runs[1]["args"] == ["test", "-Dframework=testng", f"-Dmaven.repo.local={maven.repo}",
                               "-Dmode=discover", "-DfailIfNoTests=false"]
    assert runs[1]["cwd"] == str(quorvex.workdir)

    # The archive of the range's max, verified, unpacked into the repository.
    assert sorted(r.path for r in fake.requests("GET", RUNNER_ZIP + "*")) == [RUNNER_ZIP, RUNNER_ZIP + ".sha256"]
    assert (maven.repo / "com" / "vendrel" / "ext" / "0.3.4" / "ext-0.3.4.jar").read_text() == "runner jar"
    assert (maven.repo / "com" / "vendrel" / "LATEST").stat().st_mode & 0o777 == 0o644

    # The runner joins the team's extension; their comment stays.
    extensions = (quorvex.workdir / ".mvn" / "extensions.xml").read_text()
    assert "<!-- the team's own build extension -->" in extensions
    assert "<artifactId>build-ext</artifactId>" in extensions
    assert "<groupId>com.vendrel</groupId><artifactId>ext</artifactId><version>0.3.4</version>" in extensions
    assert (quorvex.workdir / ".mvn" / "extensions.xml").stat().st_mode & 0o777 == 0o644

    processed = processed_job_file(fake)
    for test in TESTS:
        assert test in processed, processed

    # Now current: a second run downloads nothing.
    fake.clear_requests()
    again = run_job(quorvex, maven, job_text(flags=[f"-Dmaven.repo.local={maven.repo}"]))
    assert again.returncode == 0, again
    assert fake.requests("GET", RUNNER_ZIP + "*") == []


def test_without_the_flag_mavens_settings_come_through_a_private_folder(fake, quorvex, tmp_path):
    script_service(fake)
    maven = Maven(tmp_path)
    maven.repo.mkdir()  # the settings count only when the repository they name exists
    result = run_job(quorvex, maven, job_text())
    assert result.returncode == 0, result
    runs = maven.runs()
    assert [r["args"][0] for r in runs] == ["-v", "help:effective-settings", "test"], runs
    settings = runs[1]["args"]
    assert settings[:2] == ["help:effective-settings", "-q"] and settings[2].startswith("-Doutput=")
    seen = json.loads(Path(str(maven.log) + ".settings").read_text())
    assert os.path.basename(seen["folder"]).startswith("qvx-mvn-settings-")
    if target_os() != "windows":  # Windows keeps it private with its access list, not permission bits
        assert seen["mode"] == 0o700
    assert not os.path.exists(seen["folder"]), "the private folder goes once it is read"
    # The repository the settings named got the runner.
    assert (maven.repo / "com" / "vendrel" / "LATEST").read_text() == "0.3.4\n"


ANSI_OLD = "\x1b[1mApache Maven 3.2.5 (12a6b3acb947671f09b81f49094c53f426d8cea1)\x1b[m\n"


@pytest.mark.parametrize("banner", ["Apache Maven 3.2.5 (12a6b3acb947671f09b81f49094c53f426d8cea1)\n", ANSI_OLD],
                         ids=["plain", "coloured"])
def test_an_old_maven_is_refused_before_the_job(fake, quorvex, tmp_path, banner):
    script_service(fake)
    maven = Maven(tmp_path, banner=banner)
    result = run_job(quorvex, maven, job_text(flags=[f"-Dmaven.repo.local={maven.repo}"]))
    assert result.returncode == 1, result
    assert "ERR::INV::MVN" in result.stdout + result.stderr, result
    assert "3.2.5" in result.stdout + result.stderr
    assert no_job_created(fake)
    assert fake.requests("GET", RUNNER_ZIP + "*") == []


def test_xmltest_is_testng_only(fake, quorvex, tmp_path):
    script_service(fake)
    maven = Maven(tmp_path)
    result = run_job(quorvex, maven, job_text(name="maven/junit5", extra="  discoveryType: xmltest\n"))
    assert result.returncode == 1, result
    assert "Invalid value provided for discovery type for framework junit5" in result.stdout + result.stderr
    assert maven.runs() == [] and no_job_created(fake)


def test_a_runner_archive_the_host_refuses_is_named_as_jars_once(fake, quorvex, tmp_path):
    script_service(fake)
    fake.on("GET", RUNNER_ZIP, Response(404, body="gone"))
    maven = Maven(tmp_path)
    result = run_job(quorvex, maven, job_text(flags=[f"-Dmaven.repo.local={maven.repo}"]))
    assert result.returncode == 1, result
    output = result.stdout + result.stderr
    assert "non-20x status code 404" in output, result
    assert "unable to download jars from URL: " + fake.url + RUNNER_ZIP in output, result
    assert "unable to download files" not in output, result
    failures = [line for line in output.splitlines() if line.endswith("- failed to download jars")]
    assert len(failures) == 1, output
    assert no_job_created(fake)


@pytest.mark.parametrize("archive, digest", [
    (None, "0" * 64 + "  java-runner.zip\n"),
    (zip_archive({"com/vendrel/LATEST": "0.3.4\n", "../../escaped.txt": "x"}), True),
    (zip_archive({"com/vendrel/LATEST": "0.3.4\n"}, links={"com/evil": "/etc"}), True),
], ids=["wrong-digest", "dot-dot-entry", "link-out"])
def test_a_runner_archive_that_fails_its_checks_leaves_nothing(fake, quorvex, tmp_path, archive, digest):
    script_service(fake, runner_zip=archive, digest=digest)
    maven = Maven(tmp_path)
    result = run_job(quorvex, maven, job_text(flags=[f"-Dmaven.repo.local={maven.repo}"]))
    assert result.returncode == 1, result
    assert no_job_created(fake)
    assert not maven.repo.exists() or list(maven.repo.rglob("*")) == []
    assert not (tmp_path / "escaped.txt").exists()
    assert not (quorvex.workdir / ".mvn").exists()
    assert [r["args"][0] for r in maven.runs()] == ["-v"]
