"""The fake's answers on the git-information and notification endpoints, and
the digest archives it serves for differential uploads."""

from __future__ import annotations

import base64
import io
import json
import zipfile

from fakeservice import Response, digest_archive, digest_records, xxh64
from test_harness import call

AUTH = {"Authorization": "Basic " + base64.b64encode(b"u:k").decode()}


def test_git_info_and_notification_need_basic_auth_and_a_record(fake):
    record = json.dumps({"pwd": "/p", "diff": ""})
    assert call(fake, "POST", "/sentinel/v1.0/job/j1/gitinfo", body=record, headers=AUTH)[0] == 200
    assert call(fake, "POST", "/sentinel/v1.0/job/j1/gitinfo", body=record)[0] == 401
    assert call(fake, "POST", "/sentinel/v1.0/job/j1/gitinfo", body="[]", headers=AUTH)[0] == 400
    assert call(fake, "POST", "/o/v1.0/xkq/event", body="{}", headers=AUTH)[0] == 200
    assert call(fake, "POST", "/o/v1.0/xkq/event", body="{}")[0] == 401
    fake.on("POST", "*/xkq/event", Response(500))
    assert call(fake, "POST", "/o/v1.0/xkq/event", body="{}", headers=AUTH)[0] == 500
    assert [r.path for r in fake.requests("POST")][:1] == ["/sentinel/v1.0/job/j1/gitinfo"]


def test_digest_archive_lists_every_file_and_folder_with_the_reference_hash(tmp_path):
    (tmp_path / "src" / "deep").mkdir(parents=True)
    (tmp_path / "src" / "a.txt").write_bytes(b"hello")
    (tmp_path / "src" / "deep" / "b.bin").write_bytes(bytes(range(256)) * 3)
    (tmp_path / "skipped").mkdir()
    (tmp_path / "skipped" / "c").write_text("c")

    assert xxh64(b"") == 0xEF46DB3751D8E999 and xxh64(b"a") == 0xD24EC4F1A98C6E5B
    with zipfile.ZipFile(io.BytesIO(digest_archive(tmp_path, skip=["skipped"]))) as z:
        document = json.loads(z.read(z.infolist()[0]))
    by_path = {r["filePath"]: r for r in document["data"]}
    assert sorted(by_path) == ["src", "src/a.txt", "src/deep", "src/deep/b.bin"]
    assert by_path["src"]["isDir"] is True
    assert by_path["src/a.txt"] == {"Digest": xxh64(b"hello"), "Size": 5, "filePath": "src/a.txt", "isDir": False}
    assert by_path["src/deep/b.bin"]["Size"] == 768
    assert digest_records(tmp_path / "src")[0]["filePath"] == "deep"
