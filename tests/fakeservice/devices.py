"""The device side of the fake service: the Espresso test discovery (a build
request, then the orchestrator's list once it is ready), the download URL of
a stored app and the XCUI test listing. Off until a test turns it on
(FakeService.set_devices, or POST /__fake/devices); a rule still wins.

    POST .../framework/v1/espresso/build   the discovery request (basic
                             authentication naming an account, else 401). 200
                             {"status": ["success"], "buildId": ["b<n>"],
                             "message": []}, or `build` merged over it; the
                             body is kept (`espresso_builds`).
    GET .../v1.0/espresso/tests/<job id>    204 without a body for the first
                             `not_ready` polls of a job that a build request
                             named, then 200 {"status": "success", "data":
                             "<JSON text of {"tests": espresso_tests, "error":
                             poll_error}>"}; 404 {"status": "failed"} for a job
                             no build request named.
    GET .../app/<id>/url     {"url": "<fake>/apps/<id>"} (basic authentication
                             naming an account, else 401).
    GET .../v1.0/xcui/tests  the test listing: basic authentication as "qzuser"
                             with `xcui_key` (else 401), a JSON body with "url"
                             and "testId"; 200 {"test_args": xcui_tests}.

Settings (`configure`): espresso_tests, not_ready, build, poll_error,
xcui_key, xcui_tests.
"""

from __future__ import annotations

import json
import re
from typing import Any, Callable, Mapping

try:
    from .reception import basic_user
except ImportError:  # run as a program, beside it
    from reception import basic_user

_BUILD = re.compile(r"(?:.*/)?framework/v1/espresso/build")
_POLL = re.compile(r"(?:.*/)?v1\.0/espresso/tests/([^/]+)")
_APP_URL = re.compile(r"(?:.*/)?app/([^/]+)/url")
_LISTING = re.compile(r"(?:.*/)?v1\.0/xcui/tests")
LISTING_USER = "qzuser"


class DeviceServices:
    """State of the device endpoints. Not locked itself: the fake calls it
    with its own lock held."""

    def __init__(self) -> None:
        self.reset()

    def reset(self) -> None:
        self.enabled = False
        self.spec: dict[str, Any] = {}
        self.builds: list[Any] = []
        self.polls: dict[str, int] = {}

    def configure(self, spec: Mapping[str, Any]) -> None:
        self.enabled = True
        self.spec = dict(spec)

    def answer(self, method: str, path: str, headers: Mapping[str, str], body: bytes,
               authorised: Callable[[Mapping[str, str]], bool], base_url: str) -> tuple[int, Any] | None:
        if not self.enabled:
            return None
        if method == "POST" and _BUILD.fullmatch(path):
            if not authorised(headers):
                return 401, {"message": "Unauthorized"}
            try:
                request = json.loads(body)
            except ValueError:
                return 400, {"message": "not JSON"}
            self.builds.append(request)
            if isinstance(request, dict) and isinstance(request.get("jobId"), str):
                self.polls.setdefault(request["jobId"], 0)
            reply = {"status": ["success"], "buildId": [f"b{len(self.builds)}"], "message": []}
            reply.update(self.spec.get("build", {}))
            return 200, reply
        poll = _POLL.fullmatch(path)
        if method == "GET" and poll:
            job_id = poll.group(1)
            if job_id not in self.polls:
                return 404, {"status": "failed"}
            self.polls[job_id] += 1
            if self.polls[job_id] <= int(self.spec.get("not_ready", 0)):
                return 204, b""
            data = {"tests": self.spec.get("espresso_tests", []), "error": self.spec.get("poll_error", "")}
            return 200, {"status": "success", "data": json.dumps(data)}
        app = _APP_URL.fullmatch(path)
        if method == "GET" and app:
            if not authorised(headers):
                return 401, {"message": "Unauthorized"}
            return 200, {"url": f"{base_url}/apps/{app.group(1)}"}
        if method == "GET" and _LISTING.fullmatch(path):
            if basic_user(headers) != (LISTING_USER, self.spec.get("xcui_key")):
                return 401, {"error": "Unauthorized"}
            try:
                request = json.loads(body)
            except ValueError:
                return 400, {"error": "not JSON"}
            if not isinstance(request, dict) or not request.get("url") or not request.get("testId"):
                return 400, {"error": "url and testId are required"}
            return 200, {"test_args": self.spec.get("xcui_tests", [])}
        return None
