"""Tosca jobs from job file to the processed job file the service stores: the
database type and connection string taken from the project's workspace file
or given, a fresh branch prefix per run, the faults, and the connection
string (it may hold a database password) kept off the console and the log."""

from __future__ import annotations

import re
import uuid

import pytest

from test_run import JOB, run, script_service

PROCESSED = f"/minio/{JOB}/{JOB}.yaml"
SECRET = "Data Source=db.local;User ID=tosca;Password=Sw0rdf1sh-91"


def workspace(repo_class: str = "mssql") -> str:
    return (f'<?xml version="1.0"?>\n<TCWorkspace><CommonRepository><RepoClass>{repo_class}</RepoClass>'
            f"<ConnectionData>{SECRET}</ConnectionData></CommonRepository></TCWorkspace>\n")


def job_file(project: str = "    user: tester\n", discovery_object: str = "executionList") -> str:
    text = ('version: "0.2"\nrunson: linux\nconcurrency: 2\ntestRunnerCommand: run $test\n'
            "testDiscoveryResult: [entry-1, entry-2]\nframework:\n  name: Tosca\n  toscaArgs:\n")
    if project is not None:
        text += "    project:\n" + "".join("  " + line + "\n" for line in project.splitlines())
    if discovery_object:
        text += f"    discoveryObject: {discovery_object}\n"
    return text


def project(quorvex, text: str, tws: str | None = workspace()):
    quorvex.use_project("run-static")
    (quorvex.workdir / "quorvex.yaml").write_text(text)
    if tws is not None:
        (quorvex.workdir / "workspace" / "b").mkdir(parents=True)
        (quorvex.workdir / "workspace" / "a.tws").write_text(tws)
        (quorvex.workdir / "workspace" / "b" / "later.tws").write_text(workspace("oracle"))


def branch_prefix(processed: str) -> str:
    match = re.search(r"branchPrefix: (\S+)", processed)
    assert match, processed
    return match.group(1)


def test_the_workspace_gives_the_database_and_the_secret_stays_off_console_and_log(fake, quorvex):
    script_service(fake)
    project(quorvex, job_file())
    result = run(quorvex, "--no-track", "--verbose", project=None)
    assert result.returncode == 0, result
    processed = fake.stored(PROCESSED).decode()
    assert "db: mssql" in processed, processed
    assert SECRET in processed, "the connection string travels in the job file"
    assert uuid.UUID(branch_prefix(processed)).version == 4
    log = (quorvex.workdir / "quorvex-cli.log").read_text()
    for text in (result.stdout, result.stderr, log):
        assert "Sw0rdf1sh" not in text


def test_both_given_need_no_workspace_and_each_run_gets_its_own_branch_prefix(fake, quorvex):
    script_service(fake)
    given = "    user: tester\n    db: oracle\n    connectionString: given-connection\n    branchPrefix: old\n"
    prefixes = []
    for _ in range(2):
        project(quorvex, job_file(given), tws=None)
        result = run(quorvex, "--no-track", project=None)
        assert result.returncode == 0, result
        processed = fake.stored(PROCESSED).decode()
        assert "db: oracle" in processed and "connectionString: given-connection" in processed, processed
        prefixes.append(branch_prefix(processed))
    assert prefixes[0] != prefixes[1] and "old" not in prefixes


@pytest.mark.parametrize("text, tws, message", [
    (job_file(), workspace("null"), "Support for null DB type is not added yet. Please contact support."),
    (job_file("    user: tester\n    db: MSSQL\n    connectionString: c\n"), None, "unsupported db type"),
    (job_file("    user: ''\n"), workspace(), "yaml validation failed: missing project user in tosca args in yaml"),
    (job_file(discovery_object=""), workspace(),
     "yaml validation failed: Discovery object not found in yaml. Please provide one of: "),
    (job_file(), None, "no tws file found"),
], ids=["workspace-type", "given-type", "user", "discovery-object", "no-workspace"])
def test_each_fault_ends_the_run_before_any_job(fake, quorvex, text, tws, message):
    script_service(fake)
    project(quorvex, text, tws=tws)
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 1, result
    assert message in result.stdout + result.stderr, result
    assert fake.requests("POST", "*/api/init") == []
