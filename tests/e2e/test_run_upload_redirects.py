"""Whole runs whose storage uploads are answered with a redirect. An upload
lands where its link points or says it failed: a 301, 302 or 303 (a proxy or
captive portal sending a PUT to its login page) would turn it into a GET that
stores nothing, and a 307 or 308 to another origin would send the processed
job file's resolved values to a second host; both fail, naming the answer's
status and target, and nothing is sent to the target. A 307 to the link's own
origin is followed with the body."""

from __future__ import annotations

from typing import Callable

import pytest

from harness import posix_paths
from test_run import JOB, run, script_service
# Another origin: the same machine on another port.
from test_run_downloads import foreign  # noqa: F401  (a fixture)

BLOB = f"quorvex-code-{JOB}.zip"
UPLOADS = {
    "archive": f"/minio/{JOB}/{BLOB}",
    "processed job file": f"/minio/{JOB}/{JOB}.yaml",
    "masked copy": f"/minio/{JOB}/raw.yaml",
}
# Where the redirect of each status leads: a login page at the link's own
# origin, or another origin.
REDIRECTS = [(301, "portal"), (302, "portal"), (303, "portal"), (307, "foreign"), (308, "foreign")]
PORTAL = "/portal/login?next=upload"


def redirected(fake, foreign, upload: str, status: int, where: str) -> tuple[str, Callable[[], list]]:
    """Scripts the redirect of one upload: the text that names its target in
    the failure, and a function listing what reached the target."""
    if where == "portal":
        fake.redirect("PUT", UPLOADS[upload], status, PORTAL)
        return (f"the answer (status {status}) redirects to {fake.url}{PORTAL}, where the request would go as a GET "
                "without its body; it is not followed"), lambda: fake.requests(path="/portal/*")
    fake.redirect("PUT", UPLOADS[upload], status, foreign.url + "/bucket/upload")
    return (f"the answer (status {status}) redirects to another origin, {foreign.url}; the request's body is not "
            "sent there"), foreign.requests


def said(quorvex, result) -> str:
    return result.stdout + result.stderr + (quorvex.workdir / "quorvex-cli.log").read_text()


@pytest.mark.parametrize("status, where", REDIRECTS, ids=[f"{s}-{w}" for s, w in REDIRECTS])
@pytest.mark.parametrize("upload", ["archive", "processed job file"])
def test_an_upload_whose_redirect_would_lose_its_body_ends_the_run_before_the_dispatch(fake, quorvex, foreign, upload,
                                                                                      status, where):
    script_service(fake)
    named, at_target = redirected(fake, foreign, upload, status, where)
    result = run(quorvex, "--no-track")

    assert result.returncode == 1, result
    text = said(quorvex, result)
    assert named in text, result
    assert "ERR::HTTP::RDR" in result.stderr and "The request to storage :: " in result.stderr, result
    assert "uploaded successfully" not in text, result
    assert at_target() == [], "nothing reaches the redirect's target"
    assert len(fake.requests("PUT", UPLOADS[upload])) == 1, "the upload is not sent again"
    assert fake.requests("POST", "*/api/dispatcher") == [], "a job without its upload is not dispatched"


@pytest.mark.parametrize("status, where", REDIRECTS, ids=[f"{s}-{w}" for s, w in REDIRECTS])
def test_a_masked_copy_whose_redirect_would_lose_it_is_logged_as_failed_and_the_run_goes_on(fake, quorvex, foreign,
                                                                                           status, where):
    script_service(fake)
    named, at_target = redirected(fake, foreign, "masked copy", status, where)
    result = run(quorvex, "--no-track")

    # The masked copy is a courtesy to the job's page: the job runs either way.
    assert result.returncode == 0, result
    assert fake.dispatched() == [JOB]
    assert at_target() == [], "nothing reaches the redirect's target"
    assert len(fake.requests("PUT", UPLOADS["masked copy"])) == 1, "the upload is not sent again"
    # Its failure is logged with why: the answer's status and target.
    failed = [line for line in posix_paths(said(quorvex, result)).splitlines()
              if "error while uploading configuration file " + str(quorvex.workdir / "quorvex.yaml") in line]
    assert failed and all(named in line for line in failed), failed
    assert not (quorvex.workdir / f"mask-{JOB}.yaml").exists()


@pytest.mark.parametrize("upload", list(UPLOADS))
def test_a_307_to_the_links_own_origin_is_followed_with_the_body(fake, quorvex, upload):
    script_service(fake)
    path = UPLOADS[upload]
    # The same place with another query: the store takes it there.
    fake.redirect("PUT", path, 307, path + "?X-Amz-Signature=fake-signature&moved=1", times=1)
    result = run(quorvex, "--no-track")

    assert result.returncode == 0, result
    first, again = fake.requests("PUT", path)
    assert again.query.get("moved") == ["1"], again
    assert again.body == first.body and first.body, "the body goes again, whole"
    assert fake.stored(path) == first.body
    assert fake.dispatched() == [JOB]
    assert "error while uploading" not in said(quorvex, result), result
