"""A whole run's side of job creation, uploads and dispatch, against the fake
service: the job request as it reaches the service, each refusal of it with
its console text, the uploads to the pre-signed links of the answer, the
masked copy of the job file, and the dispatch with its refusals."""

from __future__ import annotations

import base64
import json
import re
import threading

import pytest

from fakeservice import Response
from harness import posix_paths, target_os
from test_run import JOB, KEY, USER, add_to_job_file, polls, run, script_service


TIMESTAMP = re.compile(r"^\d{4}-\d{2}-\d{2}T\S+    ")
REQUEST_KEYS = ["repo_name", "trigger_by", "test_type", "trigger_source", "jobID", "performance", "project",
                "differentialUpload", "storageConfig", "configPath"]
BLOB = f"quorvex-code-{JOB}.zip"


def console_lines(text: str) -> list[str]:
    """The console's lines without the time stamp that error lines begin with."""
    return [TIMESTAMP.sub("", line) for line in text.splitlines()]


def log_messages(quorvex) -> list[str]:
    return [json.loads(line)["msg"] for line in (quorvex.workdir / "quorvex-cli.log").read_text().splitlines()]


def ordered_keys(request) -> list[str]:
    return [key for key, _ in json.loads(request.body, object_pairs_hook=list)]


REPORTS = """
report: true
partialReports:
  - type: json
    location: reports/json
  - type: html
    location: reports/html
    configPath: configs/report-config.json
"""


@pytest.mark.parametrize("reports", [False, True], ids=["plain", "report-configurations"])
def test_the_job_request_carries_the_job_in_its_keys_order(fake, quorvex, reports):
    script_service(fake)
    quorvex.use_project("run-static")
    config = b'{"reporter": "html", "open": false}\n'
    if reports:
        add_to_job_file(quorvex, REPORTS)
        (quorvex.workdir / "configs").mkdir()
        (quorvex.workdir / "configs" / "report-config.json").write_bytes(config)
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result

    [request] = fake.requests("POST", "*/api/init")
    assert request.path == "/reception/api/init"
    assert request.header("Content-Type") == "application/json"
    assert request.header("Authorization") == "Basic " + base64.b64encode(f"{USER}:{KEY}".encode()).decode()
    assert ordered_keys(request) == REQUEST_KEYS, request.text()
    body = request.json()
    assert body["repo_name"] == quorvex.workdir.name and body["trigger_by"] == "QV-CLI"
    assert body["jobID"] == "", "a plain run leaves the job ID to the service"
    assert [key for key, _ in json.loads(request.body, object_pairs_hook=list)[6][1]] == ["id", "name", "type"]
    if reports:
        # Only the entry that names a configuration file is listed, by its file name.
        assert body["configPath"] == ["report-config.json"]
        assert fake.stored(f"/minio/{JOB}/reports/report-config.json") == config
        assert len(fake.requests("PUT", f"/minio/{JOB}/reports/*")) == 1
    else:
        assert body["configPath"] is None
        assert fake.requests("PUT", f"/minio/{JOB}/reports/*") == []


INIT_ERROR = "ERR::JOB::INI     Unable to create a job. "


@pytest.mark.parametrize("refusal, error, logged", [
    pytest.param(Response(401, body="Unauthorized"), INIT_ERROR + "Invalid user/key credentials", None,
                 id="unauthorized"),
    pytest.param(Response(403, body={"message": "plan limit"}), INIT_ERROR + "Forbidden access", None,
                 id="forbidden"),
    pytest.param({"jobId": "not-a-uuid"}, "invalid UUID length: 10",
                 "got invalid jobID from reception API not-a-uuid, err: invalid UUID length: 10", id="short-job-id"),
    pytest.param({"jobId": JOB[:-2] + "zz"}, "invalid UUID format",
                 f"got invalid jobID from reception API {JOB[:-2]}zz, err: invalid UUID format", id="bad-job-id"),
    pytest.param({"jobId": JOB, "error": "quota exceeded"},
                 "ERR::RESP::STRCT     Error in response struct. quota exceeded",
                 f"got invalid jobID from reception API {JOB}, err: ERR::RESP::STRCT     "
                 "Error in response struct. quota exceeded", id="error-member"),
])
def test_a_refused_job_request_ends_the_run_with_its_text(fake, quorvex, refusal, error, logged):
    script_service(fake)
    if isinstance(refusal, Response):
        fake.on("POST", "*/api/init", refusal)
    else:
        fake.set_reception(answer=refusal)
    result = run(quorvex, "--no-track")
    assert result.returncode == 1, result
    assert result.stderr == f"Error: {error}\n", result
    lines = console_lines(result.stdout)
    assert f"error    {error} - Unable to get job upload link." in lines, result
    if logged:
        assert f"error    {logged}" in lines, result
        assert any(message.endswith(logged) for message in log_messages(quorvex))
    assert fake.requests("PUT") == [] and fake.requests("POST", "*/api/dispatcher") == [], fake.requests()
    assert not (quorvex.workdir / ".updatedquorvex.yaml").exists()
    assert "Job Link" not in result.stdout, "no link to a job that was not created"


@pytest.mark.parametrize("links", ["minio", "azure"])
def test_the_uploads_reach_their_pre_signed_links_without_the_accounts_credentials(fake, quorvex, links):
    script_service(fake)
    fake.set_reception(answer={"jobId": JOB}, links=links)
    quorvex.use_project("run-static")
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result

    prefix = f"/minio/{JOB}" if links == "minio" else f"/blob.core.windows.net/{JOB}"
    uploads = fake.requests("PUT")
    assert {u.path for u in uploads} == {f"{prefix}/{BLOB}", f"{prefix}/{JOB}.yaml", f"{prefix}/raw.yaml"}, uploads
    for upload in uploads:
        assert upload.header("Authorization") is None, upload
        assert KEY not in upload.path and KEY not in json.dumps(upload.query), upload
        signature = "X-Amz-Signature" if links == "minio" else "sig"
        assert upload.query.get(signature) == ["fake-signature"], upload.query
    assert fake.stored(f"{prefix}/{BLOB}")[:2] == b"PK"
    assert fake.stored(f"{prefix}/{JOB}.yaml") == (quorvex.workdir / ".updatedquorvex.yaml").read_bytes()
    # The job file as the user wrote it, re-encoded (it holds no secret to mask).
    raw = fake.stored(f"{prefix}/raw.yaml").decode()
    assert "testRunnerCommand: sh $test" in raw.splitlines() and "command: type tests.txt" in raw, raw
    assert fake.dispatched() == [JOB]


@pytest.mark.parametrize("upload_fails", [False, True], ids=["uploaded", "upload-fails"])
def test_the_masked_copy_goes_up_masked_and_is_removed_whatever_became_of_it(fake, quorvex, upload_fails):
    script_service(fake)
    if upload_fails:
        fake.on("PUT", f"/minio/{JOB}/raw.yaml", Response(500, body="storage is down"))
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, f"\nkey: {KEY}\n")
    result = run(quorvex, "--no-track", project=None)
    # The masked copy is a courtesy to the job's page: the job runs either way.
    assert result.returncode == 0, result
    assert fake.dispatched() == [JOB]

    [upload] = fake.requests("PUT", f"/minio/{JOB}/raw.yaml")
    assert KEY.encode() not in upload.body and b"key: '********'" in upload.body.replace(b'"', b"'"), upload.body
    # A copy left in the project would travel in the next run's payload.
    assert not (quorvex.workdir / f"mask-{JOB}.yaml").exists()
    if upload_fails:
        # Said once, with why.
        failed = "error    error while uploading configuration file " + str(quorvex.workdir / "quorvex.yaml") + ": "
        said = [line for line in console_lines(posix_paths(result.stdout)) if line.startswith(failed)]
        assert len(said) == 1 and "500" in said[0], result
    for text in (result.stdout, result.stderr, (quorvex.workdir / "quorvex-cli.log").read_text()):
        assert KEY not in text


def test_the_dispatch_names_the_processed_job_file_its_size_and_the_payload(fake, quorvex):
    script_service(fake)
    result = run(quorvex, "--no-track")
    assert result.returncode == 0, result
    [dispatch] = fake.requests("POST", "*/api/dispatcher")
    assert dispatch.path == "/dispatcher/api/dispatcher"
    assert dispatch.header("Content-Type") == "application/json"
    assert dispatch.header("Authorization") == "Basic " + base64.b64encode(f"{USER}:{KEY}".encode()).decode()
    assert ordered_keys(dispatch) == ["fileName", "fileSize", "payloadFileName"]
    processed_file = quorvex.workdir / ".updatedquorvex.yaml"
    # It holds the account's credentials: for its owner's eyes only (Windows
    # files carry no permission bits).
    if target_os() != "windows":
        assert processed_file.stat().st_mode & 0o777 == 0o600
    processed = processed_file.read_bytes()
    assert dispatch.json() == {"fileName": f"{JOB}.yaml", "fileSize": len(processed), "payloadFileName": BLOB}
    assert fake.stored(f"/minio/{JOB}/{JOB}.yaml") == processed
    assert fake.dispatched() == [JOB]


DISPATCH_ERROR = "ERR::DIS::RESP     Unable to dispatch job. "


@pytest.mark.parametrize("answer, status, error", [
    pytest.param(Response(200, body=""), 1, "ERR::JOB::DIS     Unable to create tasks invalid JSON", id="empty"),
    pytest.param(Response(200, body="<html>busy</html>"), 1, "ERR::JOB::DIS     Unable to create tasks invalid JSON",
                 id="not-json"),
    pytest.param(Response(200, body={"error": "no machines left"}), 1, DISPATCH_ERROR + "no machines left",
                 id="error-member"),
    pytest.param(Response(400, body={"error": "no machines left"}), 1, DISPATCH_ERROR + "no machines left",
                 id="refused-with-error"),
    pytest.param(Response(401, body={"message": "Unauthorized"}), 1, DISPATCH_ERROR + "non-20x status code 401",
                 id="unauthorized-without-error"),
    pytest.param(Response(401, body=""), 1, DISPATCH_ERROR + "non-20x status code 401", id="unauthorized-empty"),
    pytest.param(Response(200, body={"error": ""}), 0, None, id="empty-error"),
    pytest.param(Response(202, body={"status": "queued"}), 0, None, id="no-error-member"),
])
def test_the_dispatch_answer_decides_whether_the_job_was_dispatched(fake, quorvex, answer, status, error):
    script_service(fake, final="completed")
    fake.on("POST", "*/api/dispatcher", answer)
    result = run(quorvex)
    assert result.returncode == status, result
    if error is None:
        assert result.stderr == "", result
        assert "Job Link: " in result.stdout and polls(fake), "a dispatched job is followed"
        return
    assert result.stderr.startswith(f"Error: {error}"), result
    assert any(line.startswith(f"error    {error}") for line in console_lines(result.stdout)), result
    assert polls(fake) == [], "a job that was not dispatched is not followed"
    assert "Job Link: " not in result.stdout, result


def test_each_report_configuration_goes_to_its_own_link_by_that_links_kind(fake, quorvex):
    script_service(fake)
    signed = "X-Amz-Signature=fake-signature"
    fake.set_reception(answer={"jobId": JOB, "config_file": [
        f"{fake.url}/minio/{JOB}/reports/first.json?{signed}",
        f"{fake.url}/blob.core.windows.net/{JOB}/reports/second.json?sv=2021&sig=fake-signature"]})
    workdir = quorvex.use_project("run-static")
    for name in ("a", "b", "c"):
        (workdir / f"{name}.json").write_text(f'{{"report": "{name}"}}')
    add_to_job_file(quorvex, "\npartialReports:\n" + "".join(
        f"  - type: json\n    location: reports/{name}\n    configPath: {name}.json\n" for name in ("a", "b", "c")))
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result
    assert fake.requests("POST", "*/api/init")[0].json()["configPath"] == ["a.json", "b.json", "c.json"]

    [first] = fake.requests("PUT", f"/minio/{JOB}/reports/first.json")
    [second] = fake.requests("PUT", f"/blob.core.windows.net/{JOB}/reports/second.json")
    assert first.body == b'{"report": "a"}' and first.header("x-ms-blob-type") is None
    assert second.body == b'{"report": "b"}' and second.header("x-ms-blob-type") == "BlockBlob"
    assert len(fake.requests("PUT", "*/reports/*")) == 2, "the entry without a link is not sent anywhere"
    assert "No upload link for report configuration c.json, skipping it" in result.stdout, result
    assert fake.dispatched() == [JOB]


@pytest.mark.parametrize("refusal, error", [
    pytest.param(Response(401, body="Unauthorized"), INIT_ERROR + "Invalid user/key credentials", id="unauthorized"),
    pytest.param(Response(403, body={"message": "plan limit"}), INIT_ERROR + "Forbidden access", id="forbidden"),
])
def test_with_projects_a_refused_job_request_names_the_missing_access(fake, quorvex, refusal, error):
    script_service(fake, flags=("is_matrix_enabled",))
    fake.add_project("p-1", "Web", "custom")
    fake.on("POST", "*/api/init", refusal)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "\nproject:\n  id: p-1\n")
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 1, result
    assert result.stderr == (f"Error: error while getting job upload link: {error}. You do not have access to trigger "
                             "job in this Project, please connect with your Admin or Onboarding Team\n"), result
    assert fake.requests("PUT") == []


@pytest.mark.parametrize("planted", [".updatedquorvex.yaml", f"mask-{JOB}.yaml"])
def test_a_link_planted_at_a_written_files_name_is_replaced_not_followed(fake, quorvex, tmp_path, planted):
    script_service(fake)
    # The masked copy is looked at while its upload is held: it goes after.
    fake.on("PUT", f"/minio/{JOB}/raw.yaml", Response(hold="raw", own=True))
    workdir = quorvex.use_project("run-static")
    outside = tmp_path / "outside.txt"
    outside.write_text("not the client's")
    (workdir / planted).symlink_to(outside)
    written = workdir / planted
    seen = {}

    def look_then_release() -> None:
        try:
            fake.wait_held("raw", timeout=60)
            seen["link"] = written.is_symlink()
            seen["mode"] = written.stat().st_mode & 0o777
        finally:
            fake.release("raw")

    looker = threading.Thread(target=look_then_release)
    looker.start()
    result = run(quorvex, "--no-track", project=None)
    looker.join()
    assert result.returncode == 0, result
    assert outside.read_text() == "not the client's"
    assert seen["link"] is False, seen
    if target_os() != "windows":
        assert seen["mode"] == 0o600, seen


@pytest.mark.parametrize("entries, older_shape", [(1, True), (2, False)], ids=["one-entry", "two-entries"])
def test_a_single_runtime_or_report_entry_goes_up_in_the_older_shape(fake, quorvex, entries, older_shape):
    script_service(fake)
    quorvex.use_project("run-static")
    runtimes = [("node", "18"), ("java", "17")][:entries]
    reports = [("json", "r/a"), ("html", "r/b")][:entries]
    add_to_job_file(quorvex, "\nruntime:\n" + "".join(f"  - language: {lang}\n    version: '{v}'\n" for lang, v in runtimes)
                    + "partialReports:\n" + "".join(f"  - type: {t}\n    location: {loc}\n" for t, loc in reports))
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result
    text = fake.stored(f"/minio/{JOB}/{JOB}.yaml").decode()
    runtime = re.search(r"^runtime:\n((?: +.*\n)+)", text, re.M).group(1)
    partial = re.search(r"^partialReports:\n((?: +.*\n)+)", text, re.M).group(1)
    if older_shape:
        assert re.search(r"^ +language: node$", runtime, re.M) and "- " not in runtime, text
        assert re.search(r"^ +location: r/a$", partial, re.M) and not partial.lstrip().startswith("- "), text
    else:
        assert re.findall(r"^ +- language: (\w+)$", runtime, re.M) == ["node", "java"], text
        assert re.findall(r"^ +- type: (\w+)$", partial, re.M) == ["json", "html"], text


def test_without_a_raw_link_the_job_file_as_written_is_not_sent(fake, quorvex):
    script_service(fake)
    fake.set_reception(answer={"jobId": JOB, "raw_yaml": ""})
    result = run(quorvex, "--no-track")
    assert result.returncode == 0, result
    assert fake.requests("PUT", "*/raw.yaml") == []
    assert not list(quorvex.workdir.glob("mask-*.yaml"))
    assert fake.dispatched() == [JOB]


@pytest.mark.parametrize("path, error", [
    ("/reception/api/init",
     "ERR::JOB::INI     Unable to create a job. The job request reached the service, which answered 503 Service "
     "Unavailable: a job may have been created. It was not sent again."),
    ("/dispatcher/api/dispatcher",
     "ERR::DIS::RESP     Unable to dispatch job. non-20x status code 503    The dispatch reached the service, which "
     "answered 503 Service Unavailable: the job may have been dispatched ({link}). It was not sent again."),
], ids=["job-request", "dispatch"])
def test_a_failing_service_that_had_the_request_is_not_asked_again_and_says_what_may_exist(fake, quorvex, path, error):
    script_service(fake)
    # Retry-After 0 would keep the client's waits between attempts short.
    fake.on("POST", path, Response(503, body="busy", headers={"Retry-After": "0"}))
    result = run(quorvex, "--no-track")
    assert result.returncode == 1, result
    link = f"{fake.url}/quorvex/task?jobId={JOB}"
    assert result.stderr == "Error: " + error.replace("{link}", link) + "\n", result
    assert len(fake.requests("POST", path)) == 1, "a second request could make a second job or dispatch"
    assert fake.dispatched() == [] and polls(fake) == []
