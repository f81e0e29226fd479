"""Espresso and XCUI jobs from job file to the processed job file the
service stores: the packages uploaded side by side, the Espresso discovery
on a device with its poll, the XCUI app URLs and test listing with the job's
filters and shards, and the failures of each."""

from __future__ import annotations

import base64
import json

import pytest

from fakeservice import Response
from test_run import JOB, KEY, USER, run, script_service

PROCESSED = f"/minio/{JOB}/{JOB}.yaml"
UPLOAD = "*/app/upload/realDevice"
BUILD = "*/framework/v1/espresso/build"
POLL = "*/v1.0/espresso/tests/*"
LISTING = "*/v1.0/xcui/tests"
LISTING_KEY = "Lk_0123456789abcdefghij-"
FAST = {"JQW_ESPRESSOPOLLINTERVAL": "10"}

ESPRESSO = """version: "0.2"
runson: android
concurrency: 5
framework:
  name: android/espresso
  args:
    appPath: app.apk
    testSuitePath: suite/tests.apk
    devices: [Pixel 7-13]
"""

XCUI = """version: "0.2"
runson: ios
concurrency: 2
framework:
  name: ios/xcui
  args:
    appPath: app.ipa
    testSuitePath: suite.zip
    xcTestPlanPath: plans/smoke.xctestplan
    devices: [iPhone 14-16]
"""


def project(quorvex, text: str) -> None:
    quorvex.use_project("run-static")
    (quorvex.workdir / "quorvex.yaml").write_text(text)
    (quorvex.workdir / "suite").mkdir()
    (quorvex.workdir / "plans").mkdir()
    for name in ("app.apk", "suite/tests.apk", "app.ipa", "suite.zip", "plans/smoke.xctestplan"):
        (quorvex.workdir / name).write_text(name)


def form_types(fake, path: str = UPLOAD) -> dict[str, str]:
    """File name to upload type, of every upload to the path."""
    out = {}
    for request in fake.requests("POST", path):
        parts = {part.name: part for part in request.form()}
        out[parts["appFile"].filename] = parts["type"].content.decode()
    return out


def test_espresso_uploads_both_packages_and_the_poll_lowers_the_concurrency(fake, quorvex):
    script_service(fake)
    fake.set_devices(espresso_tests=["com.shop.Login#ok", "com.shop.Login#bad", "com.shop.Cart#add"], not_ready=2)
    project(quorvex, ESPRESSO + "    filters:\n      attributes:\n        - type: class\n          values: [com.shop.Login]\n")
    result = run(quorvex, "--no-track", project=None, env=FAST)
    assert result.returncode == 0, result

    assert form_types(fake) == {"app.apk": "espresso-android", "tests.apk": "espresso-android"}
    [build] = fake.requests("POST", BUILD)
    body = json.loads(build.body)
    assert list(body) == ["app", "testSuite", "device", "concurrency", "orchestrationRequired", "shardIndex", "jobId",
                          "taskId", "discovery", "filters"], body
    assert {body["app"], body["testSuite"]} == {"qz://app1", "qz://app2"}
    assert body["filters"] == {"class": ["com.shop.Login"]} and body["device"] == [".*"], body
    assert build.header("Authorization") == "Basic " + base64.b64encode(f"{USER}:{KEY}".encode()).decode()
    polls = fake.requests("GET", POLL)
    assert len(polls) == 3 and all(p.path.endswith("/" + body["jobId"]) for p in polls), polls

    processed = fake.stored(PROCESSED).decode()
    for line in ["testType: android/espresso", "concurrency: 3", "triggerMode: true", "platform: realDevice"]:
        assert line in processed, (line, processed)
    assert "appId: qz://app" in processed and "testSuiteAppId: qz://app" in processed, processed
    assert "reducedFilters:" in processed, processed
    assert "Concurrency 5 is overwritten by 3" in result.stdout, result


def test_espresso_shards_are_not_discovered(fake, quorvex):
    script_service(fake)
    fake.set_devices(espresso_tests=["x"])
    project(quorvex, ESPRESSO + "    shards:\n      mappings:\n        - name: one\n          strategy: CLASS\n"
                                "          values: [com.shop.Login]\n")
    result = run(quorvex, "--no-track", project=None, env=FAST)
    assert result.returncode == 0, result
    assert fake.requests("POST", BUILD) == []
    assert "CLASS:" in fake.stored(PROCESSED).decode()


@pytest.mark.parametrize("scripted, message", [
    ({"build": {"status": ["FAILED"]}}, "failed to extract test cases"),
    ({"espresso_tests": []}, "no test cases found"),
    # The service answered: the refusal is named by its status, and the
    # connection is not blamed.
    ("refused-poll", "ERR::HTTP::RESP     non-20x status code 404"),
], ids=["failed-build", "no-tests", "refused-poll"])
def test_espresso_discovery_failures_end_the_run_before_any_job(fake, quorvex, scripted, message):
    script_service(fake)
    if scripted == "refused-poll":
        fake.set_devices(espresso_tests=["x"])
        fake.on("GET", POLL, Response(404, body={"status": "failed"}), match="glob")
    else:
        fake.set_devices(**scripted)
    project(quorvex, ESPRESSO)
    result = run(quorvex, "--no-track", project=None, env=FAST)
    assert result.returncode == 1, result
    assert message in result.stdout + result.stderr, result
    assert fake.requests("POST", "*/api/init") == []
    if scripted == "refused-poll":
        assert len(fake.requests("GET", POLL)) == 1


def test_espresso_refuses_a_package_outside_the_project(fake, quorvex):
    script_service(fake)
    fake.set_devices(espresso_tests=["x"])
    project(quorvex, ESPRESSO.replace("appPath: app.apk", "appPath: ../elsewhere.apk"))
    (quorvex.workdir.parent / "elsewhere.apk").write_text("x")
    result = run(quorvex, "--no-track", project=None, env=FAST)
    assert result.returncode == 1, result
    assert "leads out of the target directory" in result.stdout + result.stderr, result
    assert "elsewhere.apk" not in form_types(fake)


def test_xcui_uploads_lists_and_filters_the_tests(fake, quorvex):
    script_service(fake)
    fake.set_devices(xcui_key=LISTING_KEY, xcui_tests=["LoginTests.testA", "LoginTests.testB", "CartTests.testC"])
    project(quorvex, XCUI + "    filters:\n      attributes:\n        - type: className\n          values: [LoginTests]\n"
                            "        - type: testName\n          values: [LoginTests/testA, CartTests/testC]\n")
    result = run(quorvex, "--no-track", project=None, env={"JQW_XCUI_LISTING_KEY": LISTING_KEY})
    assert result.returncode == 0, result

    assert form_types(fake) == {"app.ipa": "xcuit-ios", "suite.zip": "xcuit-ios"}
    assert form_types(fake, "*/app/xctestplan") == {"smoke.xctestplan": "xctestplan"}
    processed = fake.stored(PROCESSED).decode()
    suite = next(line.split(": ")[1] for line in processed.splitlines() if "testSuiteAppId:" in line)
    plan = next(line.split(": ")[1] for line in processed.splitlines() if "xcTestPlanId:" in line)
    url_calls = [r.path.rsplit("/app/", 1)[1] for r in fake.requests("GET", "*/app/*/url")]
    assert url_calls == [suite[len("qz://"):] + "/url", plan[len("qz://"):] + "/url"], url_calls
    [listing] = fake.requests("GET", LISTING)
    assert json.loads(listing.body) == {"url": f"{fake.url}/apps/{suite[5:]}", "testId": suite,
                                        "xctestplanUrl": f"{fake.url}/apps/{plan[5:]}"}
    assert listing.header("Authorization") == "Basic " + base64.b64encode(
        f"qzuser:{LISTING_KEY}".encode()).decode()
    assert "- LoginTests/testA\n" in processed and "- LoginTests/testB\n" in processed, processed
    assert "- CartTests/testC\n" in processed and "testType: ios/xcui" in processed, processed
    log = (quorvex.workdir / "quorvex-cli.log").read_text()
    assert LISTING_KEY not in log + result.stdout + result.stderr


def test_xcui_shards_are_checked_against_the_listing(fake, quorvex):
    script_service(fake)
    fake.set_devices(xcui_key=LISTING_KEY, xcui_tests=["LoginTests.testA", "CartTests.testC"])
    project(quorvex, XCUI + "    shards:\n      mappings:\n        - name: one\n"
                            "          values: [LoginTests/testA, Missing/testZ]\n        - name: two\n"
                            "          values: [Gone/testY]\n")
    result = run(quorvex, "--no-track", project=None, env={"JQW_XCUI_LISTING_KEY": LISTING_KEY})
    assert result.returncode == 0, result
    processed = fake.stored(PROCESSED).decode()
    assert "Missing/testZ" not in processed and "Gone/testY" not in processed, processed
    assert "name: one" in processed and "name: two" not in processed, processed
    assert 'Skipping undiscovered test "Missing/testZ" in shard one' in result.stdout, result


@pytest.mark.parametrize("key, tests, message", [
    (None, ["A.b"], "xcui test-listing key not configured"),
    (LISTING_KEY, [], "no tests found. Please recheck your test suite or contact support"),
], ids=["no-key", "empty-listing"])
def test_xcui_listing_failures_end_the_run_before_any_job(fake, quorvex, key, tests, message):
    script_service(fake)
    fake.set_devices(xcui_key=LISTING_KEY, xcui_tests=tests)
    project(quorvex, XCUI)
    result = run(quorvex, "--no-track", project=None, env={"JQW_XCUI_LISTING_KEY": key})
    assert result.returncode == 1, result
    assert message in result.stdout + result.stderr, result
    assert fake.requests("POST", "*/api/init") == []
    if key is None:
        assert fake.requests("GET", LISTING) == [] and fake.requests("GET", "*/app/*/url") == []
        # Refused before any upload: the app, the test suite and the plan stay home.
        assert form_types(fake) == {} and form_types(fake, "*/app/xctestplan") == {}
