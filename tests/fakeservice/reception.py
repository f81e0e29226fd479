"""The reception and dispatch side of the fake service: job creation with its
pre-signed upload links, and the dispatch of a created job. Off until a test
turns it on (FakeService.set_reception, or POST /__fake/reception), so that
suites that script these paths with rules are not affected.

    POST .../api/init        the job request (basic authentication naming an
                             account of the service model, else 401 with the
                             text body "Unauthorized"). 200 with a new job:
                             {"jobId", "code", "config", "cucumber_context",
                             "raw_yaml", "analyze_result", "config_file" (one
                             link per entry of the body's configPath),
                             "git_diff", "blobName", "projectDetails",
                             "differentialUpload": false}. The links are
                             pre-signed S3-style links on the fake itself,
                             under /minio/<job id>/..., so that uploads to
                             them are plain PUTs that the fake stores.
    POST .../api/dispatcher  {"fileName": "<job id>.yaml", "fileSize",
                             "payloadFileName"} (basic authentication). 200
                             {"status": "dispatched"} when the job exists and
                             its processed job file was uploaded with that
                             size; else 400 with {"error": <why>}.

The settings (`configure`): `answer` (members merged over every job answer,
e.g. {"jobId": "not-a-uuid"} or {"error": "quota exceeded"}), `links`
("minio" or "azure": links whose text names the Azure block store instead).
"""

from __future__ import annotations

import base64
import json
import re
import uuid
from typing import Any, Callable, Mapping

_INIT = re.compile(r"(?:.*/)?api/init")
_DISPATCH = re.compile(r"(?:.*/)?api/dispatcher")
SIGNATURE = "X-Amz-Signature=fake-signature"


class Reception:
    """State of the job and dispatch endpoints. Not locked itself: the fake
    calls it with its own lock held."""

    def __init__(self) -> None:
        self.reset()

    def reset(self) -> None:
        self.enabled = False
        self.answer_overrides: dict[str, Any] = {}
        self.links = "minio"
        self.jobs: dict[str, dict[str, Any]] = {}
        self.dispatched: list[str] = []

    def configure(self, spec: Mapping[str, Any]) -> None:
        self.enabled = True
        self.answer_overrides = dict(spec.get("answer", {}))
        self.links = spec.get("links", "minio")

    def answer(self, method: str, path: str, headers: Mapping[str, str], body: bytes,
               authorised: Callable[[Mapping[str, str]], bool],
               stored: Mapping[str, bytes]) -> tuple[int, Any] | None:
        if not self.enabled or method != "POST":
            return None
        if _INIT.fullmatch(path):
            if not authorised(headers):
                return 401, "Unauthorized"
            return self._init(path, headers, body)
        if _DISPATCH.fullmatch(path):
            if not authorised(headers):
                return 401, {"error": "Unauthorized"}
            return self._dispatch(body, stored)
        return None

    def link_path(self, job_id: str, name: str) -> str:
        """The path (on the fake) of a job's upload link named `name`."""
        if self.links == "azure":
            return f"/blob.core.windows.net/{job_id}/{name}"
        return f"/minio/{job_id}/{name}"

    def _link(self, host: str, job_id: str, name: str) -> str:
        query = "sv=2021&sig=fake-signature" if self.links == "azure" else SIGNATURE
        return f"http://{host}{self.link_path(job_id, name)}?{query}"

    def _init(self, path: str, headers: Mapping[str, str], body: bytes) -> tuple[int, Any]:
        try:
            request = json.loads(body)
        except ValueError:
            request = None
        if not isinstance(request, dict):
            return 400, {"error": "the body must be a JSON object"}
        host = next((v for k, v in headers.items() if k.lower() == "host"), "127.0.0.1")
        # A test that names the job ID gets its links and its dispatch under
        # that ID, so that the service model's job of that ID is the one run.
        job_id = str(self.answer_overrides.get("jobId") or uuid.uuid4())
        blob = f"quorvex-code-{job_id}.zip"
        config_files = request.get("configPath") or []
        answer: dict[str, Any] = {
            "jobId": job_id,
            "code": self._link(host, job_id, blob),
            "config": self._link(host, job_id, f"{job_id}.yaml"),
            "cucumber_context": self._link(host, job_id, "cucumber_context.json"),
            "raw_yaml": self._link(host, job_id, "raw.yaml"),
            "analyze_result": self._link(host, job_id, "analyze_result.json"),
            "config_file": [self._link(host, job_id, f"reports/{name}") for name in config_files],
            "git_diff": "",
            "blobName": blob,
            "projectDetails": {"id": (request.get("project") or {}).get("id", ""),
                               "name": (request.get("project") or {}).get("name", "")},
            "differentialUpload": False,
        }
        answer.update(self.answer_overrides)
        self.jobs[job_id] = {"request": request, "answer": answer}
        return 200, answer

    def _dispatch(self, body: bytes, stored: Mapping[str, bytes]) -> tuple[int, Any]:
        try:
            request = json.loads(body)
        except ValueError:
            request = None
        if not isinstance(request, dict):
            return 400, {"error": "the body must be a JSON object"}
        job_id = str(request.get("fileName", "")).removesuffix(".yaml")
        if job_id not in self.jobs:
            return 400, {"error": f"unknown job {job_id}"}
        uploaded = stored.get(self.link_path(job_id, f"{job_id}.yaml"))
        if uploaded is None:
            return 400, {"error": "the job file was not uploaded"}
        if request.get("fileSize") != len(uploaded):
            return 400, {"error": f"file size {request.get('fileSize')} does not match {len(uploaded)}"}
        self.dispatched.append(job_id)
        return 200, {"status": "dispatched"}


def basic_user(headers: Mapping[str, str]) -> tuple[str, str] | None:
    """The user and key of a basic authentication header, or None."""
    value = next((v for k, v in headers.items() if k.lower() == "authorization"), "")
    if not value.startswith("Basic "):
        return None
    try:
        user, _, key = base64.b64decode(value[6:]).decode("utf-8").partition(":")
    except (ValueError, UnicodeDecodeError):
        return None
    return user, key
