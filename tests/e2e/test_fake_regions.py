"""The fake's region-queue and operating-system catalogues (regions.py): off
until a test gives them, then answered with basic authentication only."""

from __future__ import annotations

import json

from test_fake_service_model import answer, auth
from test_harness import call

QUEUES = "/sentinel/v1.0/queues/infra"
OS_LIST = "/sentinel/v1.0/os-versions-and-platform-config"


def test_catalogues_are_off_until_given(fake):
    assert call(fake, "GET", QUEUES, headers=auth("u", "k"))[0] == 404
    assert call(fake, "GET", OS_LIST, headers=auth("u", "k"))[0] == 404


def test_catalogues_answer_what_was_given_with_basic_authentication(fake):
    queues = {"azure": {"eastus": {"linux": "q.fifo", "storage": "st"}}}
    fake.set_regions(queues=queues, os={"web": ["ubuntu-22"], "mobile": ["android14"]})
    assert answer(fake, "GET", QUEUES, headers=auth("u", "k")) == (200, {"message": "ok", "data": queues})
    assert answer(fake, "GET", OS_LIST, headers=auth("u", "k")) == (200, {"status": "success", "data": {
        "platformToOSCompatibility": {"web": ["ubuntu-22"], "mobile": ["android14"]}, "platformToOSAliases": {}}})
    assert answer(fake, "GET", QUEUES) == (401, {"message": "Unauthorized"})
    assert answer(fake, "GET", OS_LIST) == (401, {"message": "Unauthorized"})


def test_a_null_catalogue_and_the_control_api(fake):
    fake.set_regions(queues=None)
    assert answer(fake, "GET", QUEUES, headers=auth("u", "k")) == (200, {"message": "ok", "data": None})
    assert call(fake, "DELETE", "/__fake/regions")[0] == 200
    assert call(fake, "GET", QUEUES, headers=auth("u", "k"))[0] == 404
    assert call(fake, "POST", "/__fake/regions", body=json.dumps({"os": {"p": ["x"]}}))[0] == 200
    assert answer(fake, "GET", OS_LIST, headers=auth("u", "k"))[1]["data"]["platformToOSCompatibility"] == {"p": ["x"]}
