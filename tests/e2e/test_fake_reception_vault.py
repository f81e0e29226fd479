"""The fake's job-creation, dispatch, vault and platform-catalogue endpoints:
what the client's reception, dispatch, secrets and capabilities calls meet."""

from __future__ import annotations

import json
import uuid

from test_fake_service_model import answer, auth
from test_harness import call


def test_the_job_request_hands_out_links_on_the_fake_and_the_dispatch_checks_the_upload(fake):
    fake.add_account("u", "k")
    fake.set_reception()
    assert call(fake, "POST", "/reception/api/init", body="{}", headers=auth("u", "bad"))[::2] == (401, b"Unauthorized")
    status, job = answer(fake, "POST", "/reception/api/init", json.dumps({"configPath": ["r.json"]}), auth("u", "k"))
    assert status == 200
    job_id = str(uuid.UUID(job["jobId"]))
    assert job["config"].startswith(f"{fake.url}/minio/{job_id}/{job_id}.yaml?")
    assert job["config_file"] == [f"{fake.url}/minio/{job_id}/reports/r.json?X-Amz-Signature=fake-signature"]
    assert job["blobName"] == f"quorvex-code-{job_id}.zip"

    dispatch = {"fileName": f"{job_id}.yaml", "fileSize": 4, "payloadFileName": job["blobName"]}
    status, refused = answer(fake, "POST", "/dispatcher/api/dispatcher", json.dumps(dispatch), auth("u", "k"))
    assert (status, refused) == (400, {"error": "the job file was not uploaded"})
    call(fake, "PUT", f"/minio/{job_id}/{job_id}.yaml", body="abcd")
    status, _ = answer(fake, "POST", "/dispatcher/api/dispatcher", json.dumps(dispatch), auth("u", "k"))
    assert status == 200 and fake.dispatched() == [job_id]
    status, refused = answer(fake, "POST", "/dispatcher/api/dispatcher", json.dumps({**dispatch, "fileSize": 5}),
                             auth("u", "k"))
    assert (status, refused) == (400, {"error": "file size 5 does not match 4"})


def test_the_answer_can_be_spoiled_for_refusal_tests(fake):
    fake.add_account("u", "k")
    fake.set_reception(answer={"jobId": "not-a-uuid", "error": "quota"})
    status, job = answer(fake, "POST", "/reception/api/init", "{}", auth("u", "k"))
    assert status == 200 and job["jobId"] == "not-a-uuid" and job["error"] == "quota"


def test_the_vault_lists_falls_back_stores_and_publishes_aliases(fake):
    fake.add_account("u", "k")
    assert call(fake, "GET", "/logistics/v1.0/all-secrets/list")[0] == 404  # off until configured
    fake.set_vault(secrets=["A"], aliases={"mac14": ["macos sonoma"]})
    assert answer(fake, "GET", "/logistics/v1.0/all-secrets/list?username=u", headers=auth("u", "k")) == (
        200, {"status": "success", "data": ["A"]})
    assert answer(fake, "GET", "/sentinel/v1.0/os-versions-and-platform-config", headers=auth("u", "k"))[1]["data"] == {
        "platformToOSCompatibility": {}, "platformToOSAliases": {"mac14": ["macos sonoma"]}}
    fake.set_vault(secrets=["A"], new_listing=False)
    assert call(fake, "GET", "/logistics/v1.0/all-secrets/list", headers=auth("u", "k"))[0] == 404
    assert answer(fake, "GET", "/logistics/v1.0/secrets/list/u", headers=auth("u", "k"))[1]["data"] == ["A"]
    assert answer(fake, "PUT", "/logistics/v1.0/secrets/create", json.dumps({"secretKey": "QV_JOBID_j"}),
                  auth("u", "k"))[0] == 200
    assert fake.stored_secrets() == [{"secretKey": "QV_JOBID_j"}]
    assert call(fake, "GET", "/logistics/v1.0/secrets/list/u")[0] == 401
