"""The fake's own answers on the service's login, organisation-preference,
job, abort, stage, stage-log and project endpoints: what the client's calls
meet when a test scripts accounts, preferences, jobs, stages, logs and
projects instead of raw answers."""

from __future__ import annotations

import base64
import http.client
import json
import subprocess
import sys
import urllib.parse

import pytest

from harness import REPO_ROOT
from fakeservice import Response
from test_harness import call


def auth(user: str, key: str) -> dict[str, str]:
    return {"Authorization": "Basic " + base64.b64encode(f"{user}:{key}".encode()).decode()}


def answer(fake, method, path, body=None, headers=None):
    status, _, data = call(fake, method, path, body=body, headers=headers)
    return status, json.loads(data)


def test_login_answers_the_account_and_refuses_others(fake):
    fake.add_account("u", "k", org_id=42, role="admin", user_id=7, name="Una", email="u@x.io", org_name="Acme")
    fake.add_account("solo", "s", org_id=None, role=None)
    login = "/krva/api/user/token/auth"
    assert answer(fake, "POST", login, json.dumps({"username": "u", "token": "k"})) == (200, {
        "Id": 7, "Name": "Una", "Email": "u@x.io", "organization": {"Id": 42, "Name": "Acme"},
        "organization_role": "admin"})
    status, user = answer(fake, "POST", login, json.dumps({"username": "solo", "token": "s"}))
    assert status == 200 and "organization" not in user and "organization_role" not in user
    for body in ({"username": "u", "token": "wrong"}, {"username": "nobody", "token": "k"}, {}):
        assert answer(fake, "POST", login, json.dumps(body))[0] == 401, body
    assert answer(fake, "POST", login, "username=u&token=k")[0] == 400
    assert [r.path for r in fake.requests()] == [login] * 6


def test_preferences_need_the_account_and_a_known_organisation(fake):
    fake.add_account("u", "k", org_id=42)
    fake.set_preferences(42, {"mobileDC": False})
    assert answer(fake, "GET", "/api/org_preferences/42", headers=auth("u", "k")) == (200, {"mobileDC": False})
    assert answer(fake, "GET", "/api/org_preferences/42", headers=auth("u", "bad"))[0] == 401
    assert answer(fake, "GET", "/api/org_preferences/42")[0] == 401
    assert answer(fake, "GET", "/api/org_preferences/43", headers=auth("u", "k"))[0] == 404


def test_job_and_abort_work_on_the_modelled_job_by_its_decoded_id(fake):
    fake.add_account("u", "k")
    job_id = "job/1?x"
    fake.add_job({"id": job_id, "status": "running", "Tasks": [{"id": "t1"}]}, execution_time="2m 3s")
    path_id = urllib.parse.quote(job_id, safe="")
    assert answer(fake, "GET", f"/sentinel/v1.0/job/{path_id}", headers=auth("u", "k")) == (200, {
        "status": "success", "data": {"id": job_id, "status": "running", "Tasks": [{"id": "t1"}]},
        "executionTime": "2m 3s"})
    abort = json.dumps({"remark": "job has been aborted by user", "status": "aborted"})
    assert answer(fake, "PUT", f"/orchestrator/v1.0/abort/{path_id}", abort, auth("u", "k")) == (
        200, {"status": "success"})
    assert fake.job(job_id)["status"] == "aborted"
    assert fake.job(job_id)["remark"] == "job has been aborted by user"
    assert answer(fake, "PUT", "/orchestrator/v1.0/abort/other", abort, auth("u", "k")) == (
        404, {"status": "failed", "message": "job other not found"})
    assert answer(fake, "GET", "/sentinel/v1.0/job/other", headers=auth("u", "k"))[1]["status"] == "failed"
    assert answer(fake, "PUT", f"/orchestrator/v1.0/abort/{path_id}", abort)[0] == 401


def test_a_scripted_rule_wins_over_the_model(fake):
    fake.add_account("u", "k")
    fake.add_job({"id": "j"})
    fake.on("PUT", "*/v1.0/abort/j", Response(404, body={"status": "success"}))
    assert answer(fake, "PUT", "/v1.0/abort/j", "{}", auth("u", "k")) == (404, {"status": "success"})
    assert "status" not in fake.job("j")


def test_the_model_is_scripted_through_the_control_api_and_script_files(fake, tmp_path):
    spec = {"accounts": [{"user": "u", "key": "k", "org_id": 5}], "preferences": {"5": {"TESTS_PER_TUNNEL": 3}},
            "jobs": [{"job": {"id": "j", "status": "passed"}, "execution_time": "1s"}]}
    assert call(fake, "POST", "/__fake/service", json.dumps(spec))[0] == 200
    assert answer(fake, "GET", "/api/org_preferences/5", headers=auth("u", "k")) == (200, {"TESTS_PER_TUNNEL": 3})
    assert answer(fake, "GET", "/v1.0/job/j", headers=auth("u", "k"))[1]["executionTime"] == "1s"
    assert call(fake, "DELETE", "/__fake/service")[0] == 200
    assert answer(fake, "GET", "/api/org_preferences/5", headers=auth("u", "k"))[0] == 401
    assert fake.requests() != [] and all(not r.path.startswith("/__fake/") for r in fake.requests())

    # The program form reads the same "service" section from its script.
    script = tmp_path / "script.json"
    script.write_text(json.dumps({"service": spec}))
    server = subprocess.Popen([sys.executable, str(REPO_ROOT / "tests" / "fakeservice" / "server.py"),
                               "--script", str(script)], stdout=subprocess.PIPE, text=True)
    try:
        url = urllib.parse.urlsplit(server.stdout.readline().strip())
        conn = http.client.HTTPConnection(url.hostname, url.port, timeout=5)
        conn.request("POST", "/api/user/token/auth", body=json.dumps({"username": "u", "token": "k"}))
        response = conn.getresponse()
        assert response.status == 200
        assert json.loads(response.read())["organization"]["Id"] == 5
        conn.close()
    finally:
        server.terminate()
        server.wait(5)
        server.stdout.close()


def test_a_job_moves_through_its_later_states_one_request_at_a_time(fake):
    fake.add_account("u", "k")
    fake.add_job({"id": "j", "status": "initiated"}, execution_time="5s",
                 then=[{"id": "j", "status": "running"}, {"id": "j", "status": "completed"}])
    assert fake.job("j")["status"] == "initiated"
    seen = [answer(fake, "GET", "/sentinel/v1.0/job/j", headers=auth("u", "k"))[1]["data"]["status"]
            for _ in range(4)]
    assert seen == ["initiated", "running", "completed", "completed"]
    assert fake.job("j")["status"] == "completed"

    # An abort replaces the current state and drops the later ones.
    fake.add_job({"id": "k", "status": "running"}, then=[{"id": "k", "status": "completed"}])
    abort = json.dumps({"remark": "job has been aborted by user", "status": "aborted"})
    assert answer(fake, "PUT", "/orchestrator/v1.0/abort/k", abort, auth("u", "k"))[0] == 200
    for _ in range(2):
        assert answer(fake, "GET", "/v1.0/job/k", headers=auth("u", "k"))[1]["data"]["status"] == "aborted"


def test_a_job_that_ends_after_its_stages_completes_only_once_they_were_read_to_the_end(fake):
    fake.add_account("u", "k")
    tasks = [{"id": "t1"}, {"id": "t2"}]
    fake.add_job({"id": "j", "status": "running", "Tasks": tasks},
                 then=[{"id": "j", "status": "completed", "Tasks": tasks}], ends_after_stages=True)
    fake.add_stages("t1", [{"id": "a", "status": "running"}], then=[[{"id": "a", "status": "passed"}]])
    fake.add_stages("t2", [{"id": "b", "status": "passed"}])

    def job() -> str:
        return answer(fake, "GET", "/v1.0/job/j", headers=auth("u", "k"))[1]["data"]["status"]

    def stages(task: str) -> list:
        return answer(fake, "GET", f"/v1.0/stage/{task}", headers=auth("u", "k"))[1]["data"]

    assert [job(), job()] == ["running", "running"]
    assert stages("t1")[0]["status"] == "running" and stages("t2")[0]["status"] == "passed"
    assert job() == "running", "t1's last list is not read yet"
    assert stages("t1")[0]["status"] == "passed"
    assert [job(), job()] == ["completed", "completed"]


def test_stages_of_a_task_and_of_a_job(fake):
    fake.add_account("u", "k")
    fake.add_job({"id": "job/1", "status": "running", "Tasks": [{"id": "t 2"}, {"id": "t1"}, {"id": "quiet"}]})
    first = [{"id": "s1", "task": "t1", "status": "in-progress"}]
    later = [{"id": "s1", "task": "t1", "status": "completed", "link": "l1"}]
    fake.add_stages("t1", first, then=[later])
    fake.add_stages("t 2", [{"id": "s2", "task": "t 2", "status": "passed"}])
    task = "/sentinel/v1.0/stage/t1"
    # The job's stage list shows each task's current list and moves nothing on.
    assert answer(fake, "GET", "/sentinel/v1.0/stage/job%2F1/job", headers=auth("u", "k")) == (200, {
        "status": "success", "data": [{"id": "s2", "task": "t 2", "status": "passed"}] + first})
    assert answer(fake, "GET", task, headers=auth("u", "k")) == (200, {"status": "success", "data": first})
    assert answer(fake, "GET", task, headers=auth("u", "k")) == (200, {"status": "success", "data": later})
    assert answer(fake, "GET", task, headers=auth("u", "k"))[1]["data"] == later
    assert answer(fake, "GET", "/v1.0/stage/t%202", headers=auth("u", "k"))[1]["data"][0]["id"] == "s2"
    assert answer(fake, "GET", "/v1.0/stage/job%2F1/job", headers=auth("u", "k"))[1]["data"][1:] == later
    assert answer(fake, "GET", "/v1.0/stage/quiet", headers=auth("u", "k")) == (404, {
        "status": "failed", "message": "no stages for task quiet"})
    assert answer(fake, "GET", "/v1.0/stage/other/job", headers=auth("u", "k"))[1]["status"] == "failed"
    assert answer(fake, "GET", task)[0] == 401


def test_a_stage_log_is_text_after_its_not_ready_answers(fake):
    fake.add_account("u", "k")
    fake.add_stage_log("s1", "line 1\nline 2\n", not_ready=2)
    path = "/logistics/v2.0/stage/s1/logs"
    assert call(fake, "GET", path)[0] == 401
    for _ in range(2):
        status, _, body = call(fake, "GET", path, headers=auth("u", "k"))
        assert (status, body) == (204, b"")
    for _ in range(2):
        status, _, body = call(fake, "GET", path, headers=auth("u", "k"))
        assert (status, body) == (200, b"line 1\nline 2\n")
    assert call(fake, "GET", "/v2.0/stage/nothing/logs", headers=auth("u", "k"))[0] == 404


def test_jobs_stages_and_logs_through_the_control_api(fake):
    spec = {"accounts": [{"user": "u", "key": "k"}],
            "jobs": [{"job": {"id": "j", "status": "running"}, "then": [{"id": "j", "status": "passed"}]}],
            "stages": [{"task": "t", "stages": [], "then": [[{"id": "s"}]]}],
            "logs": [{"stage": "s", "content": "text", "not_ready": 1}]}
    assert call(fake, "POST", "/__fake/service", json.dumps(spec))[0] == 200
    assert [answer(fake, "GET", "/v1.0/job/j", headers=auth("u", "k"))[1]["data"]["status"]
            for _ in range(2)] == ["running", "passed"]
    assert [answer(fake, "GET", "/v1.0/stage/t", headers=auth("u", "k"))[1]["data"]
            for _ in range(2)] == [[], [{"id": "s"}]]
    assert [call(fake, "GET", "/v2.0/stage/s/logs", headers=auth("u", "k"))[0] for _ in range(2)] == [204, 200]


def test_projects_are_found_by_id_or_by_name_and_type_and_created(fake):
    fake.add_account("u", "k")
    fake.add_project("p/1", "Web", "custom")
    headers = auth("u", "k")
    found = {"status": "success", "data": {"id": "p/1", "name": "Web", "type": "custom"}}
    assert answer(fake, "GET", "/sentinel/v1.0/project/p%2F1", headers=headers) == (200, found)
    by_name = "/sentinel/v1.0/project/dummy-project-id?name=Web&type=custom"
    assert answer(fake, "GET", by_name, headers=headers) == (200, found)
    assert answer(fake, "GET", by_name.replace("custom", "default"), headers=headers)[0] == 404
    assert answer(fake, "GET", "/sentinel/v1.0/project/p-2", headers=headers)[0] == 404
    assert answer(fake, "GET", "/sentinel/v1.0/project/p%2F1")[0] == 401

    made = answer(fake, "POST", "/logistics/v1.0/project", json.dumps({"name": "Api", "type": "default"}), headers)
    assert made == (200, {"status": "success", "data": {"id": "project-1", "name": "Api", "type": "default"}})
    assert answer(fake, "POST", "/logistics/v1.0/project", json.dumps({"type": "default"}), headers)[0] == 400
    assert [p["id"] for p in fake.projects()] == ["p/1", "project-1"]
    assert answer(fake, "GET", "/sentinel/v1.0/project/dummy-project-id?name=Api&type=default",
                  headers=headers)[1]["data"]["id"] == "project-1"

    # A rule scripts a failure over the model.
    fake.on("GET", "*/v1.0/project/*", Response(500, body="<html>oops</html>"))
    assert call(fake, "GET", "/sentinel/v1.0/project/p%2F1", headers=headers)[0] == 500
