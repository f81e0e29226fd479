"""The job inputs that the fake service takes beside a job: the digest of a
project's previous upload, the git information of a run and the job-created
notification.

    POST .../v1.0/job/<job id>/gitinfo   the run's git record (basic
                                         authentication); 200 with
                                         {"status": "success"}, 400 for a body
                                         that is no JSON object
    POST .../v1.0/xkq/event              a notification event (basic
                                         authentication); 200 with
                                         {"status": "success"}

Without basic authentication both answer 401. A scripted rule wins over them
(a refusing or slow answer is scripted with FakeService.on).

The digest that a differential upload is compared against is served as any
file is (serve_file, or a rule with the bytes): digest_archive builds it from
a folder, or digest_archive_of from records, with xxh64 below as the
reference hash (XXH64, seed 0).
"""

from __future__ import annotations

import io
import json
import os
import re
import zipfile
from typing import Any, Iterable, Mapping

_GIT_INFO = re.compile(r".*/v1\.0/job/[^/]+/gitinfo")
_XKQ_EVENT = re.compile(r".*/v1\.0/xkq/event")

_P1 = 0x9E3779B185EBCA87
_P2 = 0xC2B2AE3D27D4EB4F
_P3 = 0x165667B19E3779F9
_P4 = 0x85EBCA77C2B2AE63
_P5 = 0x27D4EB2F165667C5
_MASK = (1 << 64) - 1


def _rotl(x: int, r: int) -> int:
    return ((x << r) | (x >> (64 - r))) & _MASK


def _round(acc: int, lane: int) -> int:
    acc = (acc + lane * _P2) & _MASK
    return (_rotl(acc, 31) * _P1) & _MASK


def _merge(acc: int, val: int) -> int:
    acc ^= _round(0, val)
    return (acc * _P1 + _P4) & _MASK


def xxh64(data: bytes, seed: int = 0) -> int:
    """XXH64 of data (the reference algorithm, in plain Python)."""
    n = len(data)
    i = 0
    if n >= 32:
        v1 = (seed + _P1 + _P2) & _MASK
        v2 = (seed + _P2) & _MASK
        v3 = seed & _MASK
        v4 = (seed - _P1) & _MASK
        while i + 32 <= n:
            v1 = _round(v1, int.from_bytes(data[i:i + 8], "little"))
            v2 = _round(v2, int.from_bytes(data[i + 8:i + 16], "little"))
            v3 = _round(v3, int.from_bytes(data[i + 16:i + 24], "little"))
            v4 = _round(v4, int.from_bytes(data[i + 24:i + 32], "little"))
            i += 32
        h = (_rotl(v1, 1) + _rotl(v2, 7) + _rotl(v3, 12) + _rotl(v4, 18)) & _MASK
        for v in (v1, v2, v3, v4):
            h = _merge(h, v)
    else:
        h = (seed + _P5) & _MASK
    h = (h + n) & _MASK
    while i + 8 <= n:
        h ^= _round(0, int.from_bytes(data[i:i + 8], "little"))
        h = (_rotl(h, 27) * _P1 + _P4) & _MASK
        i += 8
    if i + 4 <= n:
        h ^= (int.from_bytes(data[i:i + 4], "little") * _P1) & _MASK
        h = (_rotl(h, 23) * _P2 + _P3) & _MASK
        i += 4
    while i < n:
        h ^= (data[i] * _P5) & _MASK
        h = (_rotl(h, 11) * _P1) & _MASK
        i += 1
    h ^= h >> 33
    h = (h * _P2) & _MASK
    h ^= h >> 29
    h = (h * _P3) & _MASK
    h ^= h >> 32
    return h


def digest_records(folder: str | os.PathLike, skip: Iterable[str] = ()) -> list[dict[str, Any]]:
    """One record per file and folder below folder (relative "/" paths),
    leaving out the relative paths in skip and everything below them."""
    skipped = set(skip)
    records: list[dict[str, Any]] = []
    for dirpath, dirnames, filenames in os.walk(folder):
        rel_dir = os.path.relpath(dirpath, folder).replace(os.sep, "/")
        rel_dir = "" if rel_dir == "." else rel_dir
        kept = []
        for name in sorted(dirnames):
            rel = f"{rel_dir}/{name}" if rel_dir else name
            if rel in skipped:
                continue
            kept.append(name)
            records.append({"Digest": 0, "Size": 0, "filePath": rel, "isDir": True})
        dirnames[:] = kept
        for name in sorted(filenames):
            rel = f"{rel_dir}/{name}" if rel_dir else name
            if rel in skipped:
                continue
            with open(os.path.join(dirpath, name), "rb") as f:
                data = f.read()
            records.append({"Digest": xxh64(data), "Size": len(data), "filePath": rel, "isDir": False})
    return records


def digest_archive_of(records: Iterable[Mapping[str, Any]], entry_name: str = "digest.json",
                      base_path: str = "base") -> bytes:
    """A digest archive: a zip whose one entry holds {"data": records,
    "basePath": base_path}."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(entry_name, json.dumps({"data": list(records), "basePath": base_path}))
    return out.getvalue()


def digest_archive(folder: str | os.PathLike, skip: Iterable[str] = ()) -> bytes:
    """The digest archive of a folder as an upload of it would leave it."""
    return digest_archive_of(digest_records(folder, skip))


class JobInputs:
    """The built-in answers of the git-information and notification
    endpoints. The caller holds the fake's lock."""

    def answer(self, method: str, path: str, headers: Mapping[str, str], body: bytes) -> tuple[int, Any] | None:
        if method != "POST" or not (_GIT_INFO.fullmatch(path) or _XKQ_EVENT.fullmatch(path)):
            return None
        auth = next((v for k, v in headers.items() if k.lower() == "authorization"), "")
        if not auth.startswith("Basic "):
            return 401, {"message": "Unauthorized"}
        if _GIT_INFO.fullmatch(path):
            try:
                record = json.loads(body or b"null")
            except ValueError:
                record = None
            if not isinstance(record, dict):
                return 400, {"status": "failed", "message": "the body is no git record"}
        return 200, {"status": "success"}
