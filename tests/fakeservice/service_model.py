"""The service's own endpoints that the fake answers by itself, from a small
model of accounts, organisation preferences and jobs:

    POST .../api/user/token/auth         the login: {"username", "token"} in the
                                         body, no basic authentication; 200 with
                                         the user record, 401 for unknown
                                         credentials, 400 for a body that is no
                                         such object
    GET  .../api/org_preferences/<org>   the organisation's preferences (basic
                                         authentication); 404 when it has none
    GET  .../v1.0/job/<job id>           {"status": "success", "data": job,
                                         "executionTime": text} (basic
                                         authentication); 404 with
                                         {"status": "failed"} for an unknown job
    PUT  .../v1.0/abort/<job id>         {"status": "success"} (basic
                                         authentication); the job takes the
                                         body's status and remark; 404 with
                                         {"status": "failed"} for an unknown job

Any prefix may come before these paths (the hosts file decides it). IDs in
paths are percent-decoded, so an ID sent as one encoded segment is found.
Requests with basic authentication that names no account get 401. A scripted
rule (FakeService.on) always wins over the model.
"""

from __future__ import annotations

import base64
import copy
import json
import re
import urllib.parse
from typing import Any, Mapping

_LOGIN = re.compile(r"(?:.*/)?api/user/token/auth")
_PREFERENCES = re.compile(r"(?:.*/)?api/org_preferences/([^/]+)")
_JOB = re.compile(r"(?:.*/)?v1\.0/job/([^/]+)")
_ABORT = re.compile(r"(?:.*/)?v1\.0/abort/([^/]+)")


class ServiceModel:
    """State behind the built-in endpoints. Not locked itself: the fake calls
    it with its own lock held."""

    def __init__(self) -> None:
        self.reset()

    def reset(self) -> None:
        self.accounts: dict[str, dict[str, Any]] = {}
        self.preferences: dict[str, Any] = {}
        self.jobs: dict[str, dict[str, Any]] = {}
        self.execution_times: dict[str, str] = {}

    # scripting

    def add_account(self, user: str, key: str, org_id: int | None = 1, role: str | None = "admin",
                    user_id: int = 1, name: str = "", email: str = "", org_name: str = "") -> None:
        """An account that can log in; org_id None leaves the organisation
        out of the login answer, role None the role."""
        self.accounts[user] = {"key": key, "org_id": org_id, "role": role, "id": user_id,
                               "name": name or user, "email": email or f"{user}@example.com",
                               "org_name": org_name or f"org-{org_id}"}

    def set_preferences(self, org_id: int | str, preferences: Any) -> None:
        """The preferences answer of an organisation (any JSON value)."""
        self.preferences[str(org_id)] = preferences

    def add_job(self, job: Mapping[str, Any], execution_time: str = "") -> None:
        """A job record as the service reports it; its "id" names it."""
        self.jobs[str(job["id"])] = copy.deepcopy(dict(job))
        self.execution_times[str(job["id"])] = execution_time

    def job(self, job_id: str) -> dict[str, Any] | None:
        found = self.jobs.get(job_id)
        return copy.deepcopy(found) if found is not None else None

    def load(self, spec: Mapping[str, Any]) -> None:
        """The control API's form: {"accounts": [{"user", "key", ...}],
        "preferences": {"<org>": {...}}, "jobs": [{"job": {...},
        "execution_time": "..."}]}."""
        for account in spec.get("accounts", []):
            account = dict(account)
            self.add_account(account.pop("user"), account.pop("key"), **account)
        for org_id, preferences in spec.get("preferences", {}).items():
            self.set_preferences(org_id, preferences)
        for entry in spec.get("jobs", []):
            self.add_job(entry["job"], entry.get("execution_time", ""))

    # answering

    def answer(self, method: str, path: str, headers: Mapping[str, str], body: bytes
               ) -> tuple[int, Any] | None:
        """(status, JSON body) for a request of a built-in endpoint, else None."""
        if method == "POST" and _LOGIN.fullmatch(path):
            return self._login(body)
        match = _PREFERENCES.fullmatch(path)
        if method == "GET" and match:
            return self._authorised(headers) or self._preferences(_segment(match))
        match = _JOB.fullmatch(path)
        if method == "GET" and match:
            return self._authorised(headers) or self._job(_segment(match))
        match = _ABORT.fullmatch(path)
        if method == "PUT" and match:
            return self._authorised(headers) or self._abort(_segment(match), body)
        return None

    def _login(self, body: bytes) -> tuple[int, Any]:
        try:
            request = json.loads(body)
        except ValueError:
            request = None
        if not isinstance(request, dict):
            return 400, {"message": "the body must be a JSON object"}
        account = self.accounts.get(str(request.get("username")))
        if account is None or account["key"] != request.get("token"):
            return 401, {"message": "Unauthorized"}
        user: dict[str, Any] = {"Id": account["id"], "Name": account["name"], "Email": account["email"]}
        if account["org_id"] is not None:
            user["organization"] = {"Id": account["org_id"], "Name": account["org_name"]}
        if account["role"] is not None:
            user["organization_role"] = account["role"]
        return 200, user

    def _authorised(self, headers: Mapping[str, str]) -> tuple[int, Any] | None:
        """None when the basic authentication names an account, else the 401."""
        value = next((v for k, v in headers.items() if k.lower() == "authorization"), "")
        if value.startswith("Basic "):
            try:
                user, _, key = base64.b64decode(value[6:]).decode("utf-8").partition(":")
            except (ValueError, UnicodeDecodeError):
                user, key = "", None
            account = self.accounts.get(user)
            if account is not None and account["key"] == key:
                return None
        return 401, {"status": "failed", "message": "Unauthorized"}

    def _preferences(self, org_id: str) -> tuple[int, Any]:
        if org_id not in self.preferences:
            return 404, {"message": f"no preferences for organisation {org_id}"}
        return 200, self.preferences[org_id]

    def _job(self, job_id: str) -> tuple[int, Any]:
        job = self.jobs.get(job_id)
        if job is None:
            return 404, {"status": "failed", "message": f"job {job_id} not found"}
        return 200, {"status": "success", "data": job, "executionTime": self.execution_times.get(job_id, "")}

    def _abort(self, job_id: str, body: bytes) -> tuple[int, Any]:
        job = self.jobs.get(job_id)
        if job is None:
            return 404, {"status": "failed", "message": f"job {job_id} not found"}
        try:
            request = json.loads(body)
        except ValueError:
            request = None
        if not isinstance(request, dict):
            return 400, {"status": "failed", "message": "the body must be a JSON object"}
        job["status"] = request.get("status", "aborted")
        job["remark"] = request.get("remark", "")
        return 200, {"status": "success"}


def _segment(match: re.Match[str]) -> str:
    return urllib.parse.unquote(match.group(1))
