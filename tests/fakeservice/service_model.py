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
                                         {"status": "failed"} for an unknown job.
                                         A job given later states moves on to
                                         the next one with every request; the
                                         last one stays. A job that ends after
                                         its stages stays before its last state
                                         until each of its tasks' stage lists
                                         has been read up to its last one, as a
                                         service reports a job ended only with
                                         its stages ended
    GET  .../v1.0/stage/<task id>        {"status": "success", "data": [stage,
                                         ...]}: the task's stages, moving on
                                         through their later lists like a job;
                                         404 with {"status": "failed"} for a
                                         task without stages
    GET  .../v1.0/stage/<job id>/job     the current stages of every task of the
                                         job's current state, in task order
                                         (moves nothing on); 404 with
                                         {"status": "failed"} for an unknown job
    GET  .../v2.0/stage/<stage id>/logs  the stage's log as text; 204 (no body)
                                         while the log is not ready yet; 404
                                         for a stage without a log
    PUT  .../v1.0/abort/<job id>         {"status": "success"} (basic
                                         authentication); the job takes the
                                         body's status and remark; 404 with
                                         {"status": "failed"} for an unknown job
    GET  .../v1.0/project/<project id>   {"status": "success", "data":
                                         {"id", "name", "type"}} (basic
                                         authentication); 404 with
                                         {"status": "failed", "error": ...} for
                                         an unknown project
    GET  .../v1.0/project/dummy-project-id?name=<name>&type=<type>
                                         the project of that name and type, as
                                         above (both compared exactly)
    POST .../v1.0/project                a new project from the body's "name"
                                         and "type", with the ID "project-<n>"
                                         (n counts the projects made); 400 for
                                         a body without a name. The answer is
                                         a lookup's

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
from typing import Any, Iterable, Mapping

_LOGIN = re.compile(r"(?:.*/)?api/user/token/auth")
_PREFERENCES = re.compile(r"(?:.*/)?api/org_preferences/([^/]+)")
_JOB = re.compile(r"(?:.*/)?v1\.0/job/([^/]+)")
_ABORT = re.compile(r"(?:.*/)?v1\.0/abort/([^/]+)")
_TASK_STAGES = re.compile(r"(?:.*/)?v1\.0/stage/([^/]+)")
_JOB_STAGES = re.compile(r"(?:.*/)?v1\.0/stage/([^/]+)/job")
_STAGE_LOGS = re.compile(r"(?:.*/)?v2\.0/stage/([^/]+)/logs")
_PROJECT = re.compile(r"(?:.*/)?v1\.0/project/([^/]+)")
_PROJECTS = re.compile(r"(?:.*/)?v1\.0/project")
# The ID segment of a lookup by name and type.
PROJECT_BY_NAME = "dummy-project-id"


class _Timeline:
    """Successive states of one record: each read moves on to the next state
    and the last one stays."""

    def __init__(self, states: list[Any]) -> None:
        self.states = [copy.deepcopy(state) for state in states]
        self.position = -1  # nothing read yet

    def read(self, hold_last: bool = False) -> Any:
        """The next state; with `hold_last`, one before the last at most."""
        last = len(self.states) - 1
        self.position = min(self.position + 1, max(last - 1, 0) if hold_last else last)
        return copy.deepcopy(self.states[self.position])

    def ended(self) -> bool:
        """The last state has been read."""
        return self.position == len(self.states) - 1

    def current(self) -> Any:
        """The state last read (the first before any read), left where it is."""
        return self.states[max(self.position, 0)]

    def replace_current(self, state: Any) -> None:
        """The current state changed for good: later states are dropped."""
        self.states = [state]
        self.position = 0 if self.position >= 0 else -1


class ServiceModel:
    """State behind the built-in endpoints. Not locked itself: the fake calls
    it with its own lock held."""

    def __init__(self) -> None:
        self.reset()

    def reset(self) -> None:
        self.accounts: dict[str, dict[str, Any]] = {}
        self.preferences: dict[str, Any] = {}
        self.jobs: dict[str, _Timeline] = {}
        self.ends_after_stages: set[str] = set()
        self.execution_times: dict[str, str] = {}
        self.stages: dict[str, _Timeline] = {}
        self.logs: dict[str, dict[str, Any]] = {}
        self.projects: list[dict[str, Any]] = []
        self.projects_made = 0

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

    def add_job(self, job: Mapping[str, Any], execution_time: str = "",
                then: Iterable[Mapping[str, Any]] = (), ends_after_stages: bool = False) -> None:
        """A job record as the service reports it; its "id" names it. `then`
        holds its later states (whole records), one per job request after the
        first; the last one stays. With `ends_after_stages`, the last state
        waits until the stage lists of the job's tasks have all been read to
        their last ones."""
        states = [dict(job)] + [dict(state) for state in then]
        self.jobs[str(job["id"])] = _Timeline(states)
        self.execution_times[str(job["id"])] = execution_time
        if ends_after_stages:
            self.ends_after_stages.add(str(job["id"]))
        else:
            self.ends_after_stages.discard(str(job["id"]))

    def job(self, job_id: str) -> dict[str, Any] | None:
        found = self.jobs.get(job_id)
        return copy.deepcopy(found.current()) if found is not None else None

    def add_stages(self, task_id: str, stages: Iterable[Mapping[str, Any]],
                   then: Iterable[Iterable[Mapping[str, Any]]] = ()) -> None:
        """The stage list of a task and its later lists, one per stage
        request of that task after the first; the last one stays."""
        lists = [[dict(stage) for stage in stages]] + [[dict(stage) for stage in later] for later in then]
        self.stages[str(task_id)] = _Timeline(lists)

    def add_stage_log(self, stage_id: str, content: str | bytes, not_ready: int = 0) -> None:
        """The log of a stage, answered with 204 for the first `not_ready`
        requests."""
        self.logs[str(stage_id)] = {"content": content, "not_ready": int(not_ready)}

    def add_project(self, project_id: str, name: str, type: str = "default") -> None:
        """A project that the lookups find, by its ID or by name and type."""
        self.projects = [p for p in self.projects if p["id"] != str(project_id)]
        self.projects.append({"id": str(project_id), "name": name, "type": type})

    def project_list(self) -> list[dict[str, Any]]:
        """Every project known, those the client made included, in order."""
        return copy.deepcopy(self.projects)

    def load(self, spec: Mapping[str, Any]) -> None:
        """The control API's form: {"accounts": [{"user", "key", ...}],
        "preferences": {"<org>": {...}}, "jobs": [{"job": {...},
        "execution_time": "...", "then": [{...}, ...], "ends_after_stages":
        false}], "stages": [{"task": "<task id>", "stages": [...], "then":
        [[...], ...]}], "logs": [{"stage": "<stage id>", "content": "...",
        "not_ready": 0}]}."""
        for account in spec.get("accounts", []):
            account = dict(account)
            self.add_account(account.pop("user"), account.pop("key"), **account)
        for org_id, preferences in spec.get("preferences", {}).items():
            self.set_preferences(org_id, preferences)
        for entry in spec.get("jobs", []):
            self.add_job(entry["job"], entry.get("execution_time", ""), entry.get("then", ()),
                         entry.get("ends_after_stages", False))
        for entry in spec.get("stages", []):
            self.add_stages(entry["task"], entry.get("stages", []), entry.get("then", ()))
        for entry in spec.get("logs", []):
            self.add_stage_log(entry["stage"], entry.get("content", ""), entry.get("not_ready", 0))
        for entry in spec.get("projects", []):
            self.add_project(entry["id"], entry.get("name", ""), entry.get("type", "default"))

    # answering

    def answer(self, method: str, path: str, headers: Mapping[str, str], body: bytes,
               query: Mapping[str, list[str]] | None = None) -> tuple[int, Any] | None:
        """(status, body) for a request of a built-in endpoint, else None. The
        body is sent as JSON, except text (sent as it is) and None (no body)."""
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
        match = _TASK_STAGES.fullmatch(path)
        if method == "GET" and match:
            return self._authorised(headers) or self._task_stages(_segment(match))
        match = _JOB_STAGES.fullmatch(path)
        if method == "GET" and match:
            return self._authorised(headers) or self._job_stages(_segment(match))
        match = _STAGE_LOGS.fullmatch(path)
        if method == "GET" and match:
            return self._authorised(headers) or self._stage_log(_segment(match))
        match = _PROJECT.fullmatch(path)
        if method == "GET" and match:
            return self._authorised(headers) or self._project(_segment(match), query or {})
        if method == "POST" and _PROJECTS.fullmatch(path):
            return self._authorised(headers) or self._create_project(body)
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
        timeline = self.jobs.get(job_id)
        if timeline is None:
            return 404, {"status": "failed", "message": f"job {job_id} not found"}
        hold = job_id in self.ends_after_stages and not self._stages_ended(timeline)
        return 200, {"status": "success", "data": timeline.read(hold_last=hold),
                     "executionTime": self.execution_times.get(job_id, "")}

    def _stages_ended(self, timeline: _Timeline) -> bool:
        """Every task of the job's last state has had its last stage list read."""
        tasks = timeline.states[-1].get("Tasks") or []
        lists = [self.stages.get(str(task.get("id"))) for task in tasks]
        return all(stages is None or stages.ended() for stages in lists)

    def _task_stages(self, task_id: str) -> tuple[int, Any]:
        timeline = self.stages.get(task_id)
        if timeline is None:
            return 404, {"status": "failed", "message": f"no stages for task {task_id}"}
        return 200, {"status": "success", "data": timeline.read()}

    def _job_stages(self, job_id: str) -> tuple[int, Any]:
        timeline = self.jobs.get(job_id)
        if timeline is None:
            return 404, {"status": "failed", "message": f"job {job_id} not found"}
        stages: list[Any] = []
        for task in timeline.current().get("Tasks") or []:
            task_stages = self.stages.get(str(task.get("id")))
            if task_stages is not None:
                stages.extend(copy.deepcopy(task_stages.current()))
        return 200, {"status": "success", "data": stages}

    def _stage_log(self, stage_id: str) -> tuple[int, Any]:
        log = self.logs.get(stage_id)
        if log is None:
            return 404, {"message": f"no log for stage {stage_id}"}
        if log["not_ready"] > 0:
            log["not_ready"] -= 1
            return 204, None
        content = log["content"]
        return 200, content.decode("utf-8") if isinstance(content, bytes) else content

    def _abort(self, job_id: str, body: bytes) -> tuple[int, Any]:
        timeline = self.jobs.get(job_id)
        if timeline is None:
            return 404, {"status": "failed", "message": f"job {job_id} not found"}
        try:
            request = json.loads(body)
        except ValueError:
            request = None
        if not isinstance(request, dict):
            return 400, {"status": "failed", "message": "the body must be a JSON object"}
        job = copy.deepcopy(timeline.current())
        job["status"] = request.get("status", "aborted")
        job["remark"] = request.get("remark", "")
        timeline.replace_current(job)
        return 200, {"status": "success"}


    def _project(self, project_id: str, query: Mapping[str, list[str]]) -> tuple[int, Any]:
        if project_id == PROJECT_BY_NAME:
            name = query.get("name", [None])[0]
            type_ = query.get("type", [None])[0]
            found = next((p for p in self.projects if p["name"] == name and p["type"] == type_), None)
        else:
            found = next((p for p in self.projects if p["id"] == project_id), None)
        if found is None:
            return 404, {"status": "failed", "error": "project not found"}
        return 200, {"status": "success", "data": copy.deepcopy(found)}

    def _create_project(self, body: bytes) -> tuple[int, Any]:
        try:
            request = json.loads(body)
        except ValueError:
            request = None
        if not isinstance(request, dict) or not request.get("name"):
            return 400, {"status": "failed", "error": "a project needs a name"}
        self.projects_made += 1
        project = {"id": f"project-{self.projects_made}", "name": request["name"],
                   "type": request.get("type") or "default"}
        self.projects.append(project)
        return 200, {"status": "success", "data": copy.deepcopy(project)}


def _segment(match: re.Match[str]) -> str:
    return urllib.parse.unquote(match.group(1))
