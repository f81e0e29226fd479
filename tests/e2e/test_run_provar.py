"""Provar jobs from job file to the processed job file the service stores:
the defaults, the commands that fetch Provar and ANT on the remote machines,
the copy `.vendrelBuild.xml` of the project's build file, the stored
discovery command, and the job file's faults."""

from __future__ import annotations

import pytest

from test_run import JOB, run, script_service

PROCESSED = f"/minio/{JOB}/{JOB}.yaml"

BUILD_FILE = """<?xml version="1.0" encoding="UTF-8"?>
<project default="runtests">
  <property name="provar.home" value="C:/Program Files/Provar"/>
  <property name="testproject.results" value="results"/>
  <target name="runtests">
    <Run-Test-Case provarHome="${provar.home}">
      <fileset file="../tests/Login.testcase"/>
    </Run-Test-Case>
  </target>
</project>
"""


def job_file(extra_args: str = "", extra: str = "") -> str:
    return ('version: "0.2"\nrunson: linux\nconcurrency: 1\ntestRunnerCommand: ant $test\n'
            "framework:\n  name: provar\n  discoveryType: test\n" + extra +
            "  additional_args:\n" + (extra_args or "    discoveryLevel: file\n"))


def project(quorvex, text: str, build_file: bool = True):
    quorvex.use_project("run-static")
    (quorvex.workdir / "quorvex.yaml").write_text(text)
    if build_file:
        (quorvex.workdir / "ANT").mkdir()
        (quorvex.workdir / "ANT" / "build.xml").write_text(BUILD_FILE)
    (quorvex.workdir / "tests" / "smoke").mkdir(parents=True, exist_ok=True)
    (quorvex.workdir / "tests" / "smoke" / "Login.testcase").write_text("<testCase/>")
    (quorvex.workdir / "tests" / "Cart.testcase").write_text("<testCase/>")


def test_defaults_fetch_commands_and_the_build_file_copy_reach_the_service(fake, quorvex):
    script_service(fake)
    project(quorvex, job_file(extra="  version: 2.10.1.05\n"))
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result

    processed = fake.stored(PROCESSED).decode()
    # The Provar and ANT sites are tables of the hosts file, pointed at the fake here.
    for line in ["autosplit: true", "antVersion: 1.9.16", "buildFile: ANT/build.xml", "licenseKeyName: provarLicense",
                 "mkdir ProvarHome",
                 f"curl -o Provar_ANT.zip {fake.url}/2.10.1/Provar_ANT_2.10.1.05.zip",
                 "unzip -o Provar_ANT.zip -d ProvarHome", "rm Provar_ANT.zip",
                 f"curl  {fake.url}/dist//ant/binaries/apache-ant-1.9.16-bin.zip -o ant.zip",
                 "mkdir ant_temp", "unzip -o ant.zip -d ant_temp", "mv ant_temp/apache-ant-1.9.16/ ant_latest",
                 "rm -f ProvarHome/lib/com.sun.jna.platform_5.8.0.jar",
                 "rm -f ProvarHome/lib/com.sun.jna_5.8.0.jar"]:
        assert line in processed, (line, processed)
    assert "FORFILES /S /P . /M *.testcase" in processed, processed
    assert "mapCloudOptionToQZOption" not in processed, "2.10.1.05 is older than 2.12.2"
    # The discovery walk found the test cases.
    assert "./tests/smoke/Login.testcase" in processed and "./tests/Cart.testcase" in processed, processed

    copy = (quorvex.workdir / "ANT" / ".vendrelBuild.xml").read_text()
    assert 'name="provar.home" value="../ProvarHome"' in copy, copy
    assert 'name="testproject.results" value="../ProvarReport/Junit"' in copy, copy
    assert 'name="unit.test" value="*.testcase"' in copy, copy
    assert '<fileset file="../${unit.test}"' in copy and 'licensePath="${license.path}"' in copy, copy
    assert (quorvex.workdir / "ANT" / "build.xml").read_text() == BUILD_FILE


DECORATED_BUILD_FILE = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE project [<!ENTITY big "BIG">]>
<!-- the team's build -->
<?ant-hint keep?>
<project default="runtests">
  <name>&big;</name>
  <property name="provar.home" value="C:/Program Files/Provar"/><!-- where Provar lives -->
  <target name="runtests">
    <Run-Test-Case provarHome="${provar.home}">
      <fileset file="../tests/Login.testcase"/>
    </Run-Test-Case>
  </target>
</project>
"""


def test_the_build_file_copy_keeps_every_node_as_written(fake, quorvex):
    script_service(fake)
    project(quorvex, job_file())
    (quorvex.workdir / "ANT" / "build.xml").write_text(DECORATED_BUILD_FILE)
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result

    copy = (quorvex.workdir / "ANT" / ".vendrelBuild.xml").read_text()
    changed = (DECORATED_BUILD_FILE
               .replace('value="C:/Program Files/Provar"', 'value="../ProvarHome"')
               .replace('<Run-Test-Case provarHome="${provar.home}">',
                        '<Run-Test-Case provarHome="${provar.home}" licensePath="${license.path}">')
               .replace('<fileset file="../tests/Login.testcase"/>', '<fileset file="../${unit.test}"/>')
               .replace("  </target>\n</project>",
                        '  </target>\n<property name="license.path" value="../licenseQuorvex"/>'
                        '<property name="unit.test" value="*.testcase"/></project>'))
    assert copy == changed, copy
    assert (quorvex.workdir / "ANT" / "build.xml").read_text() == DECORATED_BUILD_FILE


def test_folder_level_plans_with_browsers_and_a_url_with_an_ampersand(fake, quorvex):
    script_service(fake)
    text = job_file("    discoveryLevel: folder\n    browsers:\n      - name: chrome\n        version: '120'\n",
                    extra="  downloadURL: https://mirror.test/provar.zip?a=1&b=2\n").replace(
        "discoveryType: test", "discoveryType: plan")
    project(quorvex, text)
    (quorvex.workdir / "plans" / "nightly").mkdir(parents=True)
    (quorvex.workdir / "plans" / "nightly" / "All.testinstance").write_text("<x/>")
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result
    processed = fake.stored(PROCESSED).decode()
    assert "curl -o Provar_ANT.zip 'https://mirror.test/provar.zip?a=1&b=2'" in processed, processed
    assert "mapCloudOptionToQZOption: true" in processed, processed
    copy = (quorvex.workdir / "ANT" / ".vendrelBuild.xml").read_text()
    assert '<fileset dir="../${unit.test}"' in copy and "file=" not in copy, copy
    assert 'name="browserDevice" value=""' in copy and 'webBrowserProviderName="QuorvexInternal"' in copy, copy
    # Folder level: the folders that hold the plans, without browsers.
    assert "./plans/nightly" in processed, processed


def test_quick_run_mode_needs_no_build_file_and_stores_no_command(fake, quorvex):
    script_service(fake)
    project(quorvex, job_file() + "quickRunMode: true\n", build_file=False)
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result
    processed = fake.stored(PROCESSED).decode()
    assert "mkdir ProvarHome" in processed and "FORFILES" not in processed, processed
    assert not (quorvex.workdir / "ANT").exists()


@pytest.mark.parametrize("args, extra, message", [
    ("    discoveryLevel: suite\n", "", "Invalid yaml content: invalid discovery level mentioned for provar framework"),
    ("    discoveryLevel: file\n    antVersion: 1.10.12\n", "", "Invalid yaml content: ant version 1.10.12 is not supported"),
    ("    discoveryLevel: file\n", "  discoveryType: case\n",
     "Invalid yaml content: invalid discovery type mentioned for provar framework"),
], ids=["level", "ant", "type"])
def test_a_faulty_setting_ends_the_run_before_any_job(fake, quorvex, args, extra, message):
    script_service(fake)
    text = job_file(args)
    if extra:
        text = text.replace("  discoveryType: test\n", extra)
    project(quorvex, text)
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 1, result
    assert message in result.stdout + result.stderr, result
    assert fake.requests("POST", "*/api/init") == []
    assert not (quorvex.workdir / "ANT" / ".vendrelBuild.xml").exists()


def test_a_build_file_without_a_project_is_refused(fake, quorvex):
    script_service(fake)
    project(quorvex, job_file())
    (quorvex.workdir / "ANT" / "build.xml").write_text("<build/>")
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 1, result
    assert "no <project> element in build file" in result.stdout + result.stderr, result
    assert fake.requests("POST", "*/api/init") == []
