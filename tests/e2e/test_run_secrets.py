"""A whole run's use of the vault: every reference to a secret in the job file
must name a secret the vault lists (or the run's own secret file gives), the
listing falls back to the older one, and the run's secret file is stored for
the job before it is dispatched, its values never shown."""

from __future__ import annotations

import json

import pytest

from fakeservice import Response
from test_run import FAST, JOB, USER, add_to_job_file, job_file, run, script_service


NOT_FOUND = "ERR::YML::VAL     Invalid yaml content: Secret Key {} not found in vault"


def replace_in_job_file(quorvex, old: str, new: str) -> None:
    path = job_file(quorvex)
    text = path.read_text()
    assert old in text
    path.write_text(text.replace(old, new))


@pytest.mark.parametrize("place, vault, secret_file, missing", [
    pytest.param("env-value", [], "", "API_TOKEN", id="env-value"),
    pytest.param("env-name", [], "", "HEADER", id="env-name"),
    pytest.param("runner", [], "", "RUNNER_PASS", id="test-runner-command"),
    pytest.param("discovery", [], "", "LISTING", id="discovery-command"),
    pytest.param("access-token", [], "", "GIT_TOKEN", id="source-access-token"),
    # The platform names the kind of source, never a secret: it is not looked at.
    pytest.param("platform", [], "", None, id="source-platform-not-scanned"),
    pytest.param("env-value", ["OTHER", "API_TOKEN"], "", None, id="listed-in-vault"),
    pytest.param("env-value", [], "API_TOKEN=from-file\n", None, id="given-by-secret-file"),
])
def test_each_reference_to_a_secret_must_be_known(fake, quorvex, tmp_path, place, vault, secret_file, missing):
    script_service(fake)
    fake.set_vault(secrets=vault)
    quorvex.use_project("run-static")
    if place == "env-value":
        add_to_job_file(quorvex, "\nenv:\n  TOKEN: ${{ .secrets.API_TOKEN }}\n")
    elif place == "env-name":
        add_to_job_file(quorvex, "\nenv:\n  ${{ .secrets.HEADER }}: value\n")
    elif place == "access-token":
        add_to_job_file(quorvex, "\nsourcePayload:\n  accessToken: ${{ .secrets.GIT_TOKEN }}\n")
    elif place == "platform":
        add_to_job_file(quorvex, "\nsourcePayload:\n  platform: ${{ .secrets.KIND }}\n")
    elif place == "runner":
        replace_in_job_file(quorvex, "sh $test", "sh $test --password ${{.secrets.RUNNER_PASS}}")
    else:
        replace_in_job_file(quorvex, "command: type tests.txt", "command: type tests.txt ${{ .secrets.LISTING }}")
    args = []
    if secret_file:
        (tmp_path / "job.env").write_text(secret_file)
        args = ["--job-secret-file", str(tmp_path / "job.env")]
    result = run(quorvex, "--no-track", *args, project=None)
    if missing is None:
        assert result.returncode == 0, result
        assert fake.dispatched() == [JOB]
        return
    assert result.returncode == 1, result
    assert result.stderr == f"Error: {NOT_FOUND.format(missing)}\n", result
    assert fake.requests("POST", "*/api/init") == [], "a job file with an unknown secret creates no job"


@pytest.mark.parametrize("new_listing, old_listing, error", [
    pytest.param(True, None, None, id="new-listing"),
    pytest.param(False, None, None, id="older-listing-after-404"),
    pytest.param(False, Response(404, body={"message": "not found"}), "secrets not found, status code: 404",
                 id="both-404"),
])
def test_the_vault_listing_falls_back_to_the_older_one_on_404(fake, quorvex, new_listing, old_listing, error):
    script_service(fake)
    fake.set_vault(secrets=["API_TOKEN"], new_listing=new_listing)
    if old_listing is not None:
        fake.on("GET", "*/v1.0/secrets/list/*", old_listing)
    fake.add_project("p-7", "Web", "custom")
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "\nproject:\n  id: p-7\nenv:\n  TOKEN: ${{ .secrets.API_TOKEN }}\n")
    result = run(quorvex, "--no-track", project=None)

    [listing] = fake.requests("GET", "*/v1.0/all-secrets/list")
    assert listing.path == "/logistics/v1.0/all-secrets/list"
    assert listing.query == {"projectId": ["p-7"], "username": [USER]}
    older = fake.requests("GET", "*/v1.0/secrets/list/*")
    if new_listing:
        assert older == []
    else:
        assert [r.path for r in older] == [f"/logistics/v1.0/secrets/list/{USER}"]
    if error is None:
        assert result.returncode == 0, result
        assert fake.dispatched() == [JOB]
    else:
        assert result.returncode == 1, result
        assert result.stderr == f"Error: {error}\n", result
        assert fake.requests("POST", "*/api/init") == []


def cut_off(status: int) -> Response:
    return Response(status, body='{"status": "success", "da', headers={"Content-Length": "500", "Connection": "close"})


@pytest.mark.parametrize("status, error", [
    pytest.param(200, "Error: ERR::IO::READ     Unable read from io.Reader. ", id="listing-cut-off"),
    pytest.param(500, "Error: ERR::IO::READ     Unable read from io.Reader. ", id="error-status-cut-off"),
    # A cut-off 404 is still a 404: the older listing is asked.
    pytest.param(404, None, id="404-cut-off"),
])
def test_a_listing_cut_off_is_read_not_unreachable(fake, quorvex, status, error):
    script_service(fake)
    fake.set_vault(secrets=["API_TOKEN"], new_listing=False)
    fake.on("GET", "*/v1.0/all-secrets/list", cut_off(status))
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "\nenv:\n  TOKEN: ${{ .secrets.API_TOKEN }}\n")
    result = run(quorvex, "--no-track", project=None)
    # An answer cut short did not arrive: asked for again as a missing one is,
    # five times in all.
    assert len(fake.requests("GET", "*/v1.0/all-secrets/list")) == 5
    older = fake.requests("GET", "*/v1.0/secrets/list/*")
    if error is None:
        assert result.returncode == 0, result
        assert len(older) == 1 and fake.dispatched() == [JOB]
        return
    assert result.returncode == 1, result
    assert result.stderr.startswith(error), result
    assert "ERR:HTTP:HOST" not in result.stdout + result.stderr, result
    assert older == [] and fake.requests("POST", "*/api/init") == []


SECRET_VALUES = ("pa55-Zq8vL1", "tok-7Hh2mQ")


def test_the_job_secret_file_is_stored_for_the_job_and_never_shown(fake, quorvex, tmp_path):
    script_service(fake)
    secrets = tmp_path / "job-secrets.env"
    # Written out of order: the stored value lists the names in byte order.
    secrets.write_text(f"DB_PASSWORD={SECRET_VALUES[0]}\nAPI_TOKEN={SECRET_VALUES[1]}\n")
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "\nenv:\n  TOKEN: ${{ .secrets.API_TOKEN }}\n")
    result = run(quorvex, "--no-track", "--verbose", "--job-secret-file", str(secrets), project=None)
    assert result.returncode == 0, result

    [store] = fake.requests("PUT", "*/v1.0/secrets/create")
    assert store.path == "/logistics/v1.0/secrets/create"
    assert [key for key, _ in json.loads(store.body, object_pairs_hook=list)] == [
        "orgId", "secretKey", "secretValue", "username", "type", "entityId"]
    assert fake.stored_secrets() == [{
        "orgId": "42", "secretKey": f"QV_JOBID_{JOB}",
        "secretValue": json.dumps({"API_TOKEN": SECRET_VALUES[1], "DB_PASSWORD": SECRET_VALUES[0]},
                                  separators=(",", ":")),
        "username": USER, "type": "", "entityId": JOB}]
    order = [(r.method, r.path) for r in fake.requests() if r.method in ("PUT", "POST")]
    assert order.index(("PUT", "/logistics/v1.0/secrets/create")) == \
        order.index(("POST", "/dispatcher/api/dispatcher")) - 1, "stored just before the dispatch"
    assert fake.dispatched() == [JOB]

    log = (quorvex.workdir / "quorvex-cli.log").read_text()
    assert log
    uploads = [r.body.decode("utf-8", "replace") for r in fake.requests("PUT", "/minio/*")]
    for value in SECRET_VALUES:
        for text in (result.stdout, result.stderr, log, *uploads):
            assert value not in text


@pytest.mark.parametrize("content, store, status, error", [
    pytest.param("", None, 0, None, id="empty-file-stores-nothing"),
    pytest.param("A=1\n", Response(403, body={"message": "forbidden"}), 1, "not able to set secrets",
                 id="store-refused"),
])
def test_a_secret_file_that_stores_nothing(fake, quorvex, tmp_path, content, store, status, error):
    script_service(fake)
    if store is not None:
        fake.on("PUT", "*/v1.0/secrets/create", store)
    (tmp_path / "job.env").write_text(content)
    result = run(quorvex, "--no-track", "--job-secret-file", str(tmp_path / "job.env"))
    assert result.returncode == status, result
    assert fake.stored_secrets() == []
    if error is None:
        assert fake.requests("PUT", "*/v1.0/secrets/create") == []
        assert fake.dispatched() == [JOB]
    else:
        assert result.stderr == f"Error: {error}\n", result
        assert fake.requests("POST", "*/api/dispatcher") == [], "a job whose secrets were refused is not dispatched"


@pytest.mark.parametrize("make, error", [
    pytest.param(lambda path: None, "open {}: No such file or directory", id="missing"),
    pytest.param(lambda path: path.mkdir(), "read {}: not a regular file", id="folder"),
])
def test_a_secret_file_that_cannot_be_read_fails_the_run_before_the_job_exists(fake, quorvex, tmp_path, make, error):
    script_service(fake)
    path = tmp_path / "job-secrets.env"
    make(path)
    result = run(quorvex, "--no-track", "--job-secret-file", str(path))
    assert result.returncode == 1, result
    assert result.stderr == f"Error: {error.format(path)}\n", result
    assert fake.requests("POST", "*/api/init") == [] and fake.stored_secrets() == []


def test_the_older_listing_names_the_user_as_one_path_segment(fake, quorvex):
    script_service(fake)
    user = "ops/team lead@acme?x#y"
    fake.add_account(user, "key-of-the-team", org_id=42, role="admin")
    fake.set_vault(secrets=["API_TOKEN"], new_listing=False)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "\nenv:\n  TOKEN: ${{ .secrets.API_TOKEN }}\n")
    result = quorvex("-u", user, "-k", "key-of-the-team", "--no-track", env=FAST)
    assert result.returncode == 0, result
    [new] = fake.requests("GET", "*/all-secrets/list")
    assert new.query == {"username": [user]}
    [older] = fake.requests("GET", "*/v1.0/secrets/list/*")
    assert older.path == "/logistics/v1.0/secrets/list/ops%2Fteam%20lead%40acme%3Fx%23y"
