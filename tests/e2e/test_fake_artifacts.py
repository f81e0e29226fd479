"""The fake's own answers on the artifact, report and blob endpoints: what the
client's downloads meet when a test scripts tasks, jobs, files and blobs."""

from __future__ import annotations

import json
import threading
import xml.etree.ElementTree as ElementTree

from fakeservice import Response
from test_harness import call


def body(fake, path, headers=None):
    status, _, data = call(fake, "GET", path, headers=headers)
    return status, data


def test_tasks_and_jobs_answer_under_any_prefix(fake):
    fake.artifacts.load({
        "tasks": {"t 1": {"links": ["http://x/a"], "number": 3, "path": "https://acct/artefacts/t1?sig=s"},
                  "t2": {"links": [], "links_status": 403}},
        "jobs": {"j1": {"zip": ["http://x/all.zip"], "tests": ["a"], "job_number": 7}}})
    assert body(fake, "/sentinel/v1.0/artefacts/t%201") == (200, b'{"status": "success", "data": ["http://x/a"]}')
    assert json.loads(body(fake, "/p/v1.0/task/t%201/number")[1])["data"] == 3
    assert json.loads(body(fake, "/logistics/v1.0/artefacts/t%201/path")[1])["data"].endswith("sig=s")
    assert body(fake, "/s/v1.0/artefacts/t2")[0] == 403
    assert body(fake, "/s/v1.0/task/t2/number")[0] == 404
    assert json.loads(body(fake, "/l/v1.0/artefacts/j1/user/download")[1])["data"] == ["http://x/all.zip"]
    assert json.loads(body(fake, "/s/v1.0/tests/j1")[1])["data"] == ["a"]
    assert body(fake, "/s/v1.0/job/j1/job-number") == (200, b"7")
    assert body(fake, "/s/v1.0/artefacts/unknown")[0] == 404
    # A rule still wins over the model.
    fake.on("GET", "*/v1.0/tests/j1", Response(500))
    assert body(fake, "/s/v1.0/tests/j1")[0] == 500


def test_reports_step_through_their_answers_per_type(fake):
    fake.artifacts.add_job("j1", reports={"a b": [{"status": 202}, {"status": 200, "link": "http://x/r"}]})
    path = "/l/v1.0/report/j1/download?type=a+b"
    assert body(fake, path)[0] == 202
    assert json.loads(body(fake, path)[1]) == {"status": "success", "data": "http://x/r"}
    assert json.loads(body(fake, path)[1])["data"] == "http://x/r"  # the last repeats
    assert body(fake, "/l/v1.0/report/j1/download?type=other")[0] == 404


def test_blobs_list_in_pages_and_answer_ranges(fake):
    fake.artifacts.add_blobs({f"t1/f{i}": f"blob {i}".encode() for i in range(5)} | {"t2/x": b"other"},
                             page_size=2, fail=["t1/f4"])
    names, marker = [], ""
    while True:
        status, data = body(fake, "/artefacts?restype=container&comp=list&prefix=t1" + (f"&marker={marker}" if marker else ""))
        assert status == 200
        root = ElementTree.fromstring(data)
        names += [b.findtext("Name") for b in root.iter("Blob")]
        marker = root.findtext("NextMarker")
        if not marker:
            break
    assert names == [f"t1/f{i}" for i in range(5)]
    assert body(fake, "/artefacts/t1/f3", {"Range": "bytes=2-3"}) == (206, b"ob")
    assert body(fake, "/artefacts/t1/f3") == (200, b"blob 3")
    assert body(fake, "/artefacts/t1/f4")[0] == 500


def test_overlap_counts_requests_under_way_at_once(fake):
    fake.artifacts.add_file("/files/slow", b"x", delay=0.3)
    threads = [threading.Thread(target=body, args=(fake, "/files/slow")) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    body(fake, "/files/slow")
    assert fake.artifacts.overlap("/files/*") == 3
