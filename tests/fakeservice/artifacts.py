"""The artifact, report and blob side of the fake service: a small model of
what the client downloads after a job, answered whenever no rule answers.

    GET .../v1.0/artefacts/<task>               {"status": "success", "data": [link, ...]}
    GET .../v1.0/task/<task>/number             {"status": "success", "data": n}
    GET .../v1.0/artefacts/<task>/path          {"status": "success", "data": container link}
    GET .../v1.0/artefacts/<job>/user/download  {"status": "success", "data": [zip link, ...]}
    GET .../v1.0/tests/<job>                    {"status": "success", "data": [test id, ...]}
    GET .../v1.0/job/<job>/job-number           n (a bare integer)
    GET .../v1.0/report/<job>/download?type=T   the type's next answer: 202, or 200 with
                                                {"status": "success", "data": link}
    GET .../mobile-automation/api/v1/sessions/<test>/log/<kind>
                                                the test's log of that kind
    GET .../mobile-automation/api/v1/framework/jobs/<job>/report/
                                                the job's JUnit report
    GET /artefacts?restype=container&comp=list&prefix=P[&marker=M]
                                                a page of the blob listing (XML)
    GET /artefacts/<blob>                       the blob, or the bytes a Range names (206)
    GET <path of add_file>                      the file's bytes

A task, job or test the model does not know gets 404 with {"status": "failed"};
each entry may also name its own status ("links_status": 500, ...). Every
request's start and end are kept, so a test can ask how many requests to a
path were under way at once (overlap).
"""

from __future__ import annotations

import base64
import contextlib
import fnmatch
import re
import threading
import time
import urllib.parse
from typing import Any, Callable, Iterator, Mapping
from xml.sax.saxutils import escape

_LINKS = re.compile(r"(?:.*/)?v1\.0/artefacts/([^/]+)")
_NUMBER = re.compile(r"(?:.*/)?v1\.0/task/([^/]+)/number")
_PATH = re.compile(r"(?:.*/)?v1\.0/artefacts/([^/]+)/path")
_ZIP = re.compile(r"(?:.*/)?v1\.0/artefacts/([^/]+)/user/download")
_TESTS = re.compile(r"(?:.*/)?v1\.0/tests/([^/]+)")
_JOB_NUMBER = re.compile(r"(?:.*/)?v1\.0/job/([^/]+)/job-number")
_REPORT = re.compile(r"(?:.*/)?v1\.0/report/([^/]+)/download")
_SESSION_LOG = re.compile(r"(?:.*/)?mobile-automation/api/v1/sessions/([^/]+)/log/([^/]+)")
_JUNIT = re.compile(r"(?:.*/)?mobile-automation/api/v1/framework/jobs/([^/]+)/report/?")
_CONTAINER = "/artefacts"

FAILED = {"status": "failed"}


def _ok(data: Any) -> dict[str, Any]:
    return {"status": "success", "data": data}


class ArtifactService:
    """The model; the fake service holds one and calls answer() with its lock
    held. Answers are (status, body, headers, delay)."""

    def __init__(self) -> None:
        self.reset()

    def reset(self) -> None:
        self.tasks: dict[str, dict[str, Any]] = {}
        self.jobs: dict[str, dict[str, Any]] = {}
        self.files: dict[str, dict[str, Any]] = {}
        self.logs: dict[tuple[str, str], dict[str, Any]] = {}
        self.blobs: dict[str, bytes] = {}
        self.blob_options: dict[str, Any] = {"page_size": 1000, "fail_page": None, "fail": [], "delay": 0.0}
        self._report_steps: dict[tuple[str, str], int] = {}
        self._spans: list[tuple[str, float, float]] = []
        self._spans_lock = threading.Lock()

    # loading

    def load(self, spec: Mapping[str, Any]) -> None:
        """{"tasks": {id: {...}}, "jobs": {id: {...}}, "files": {path: {...}},
        "logs": [{"test", "kind", "content", "status"}], "blobs": {name: text},
        a file's content given as text or as "content_b64",
        "blob_options": {...}} in the forms add_task, add_artifact_job,
        add_file, add_session_log, add_blobs take."""
        for task_id, task in spec.get("tasks", {}).items():
            self.add_task(task_id, **task)
        for job_id, job in spec.get("jobs", {}).items():
            self.add_job(job_id, **job)
        for path, entry in spec.get("files", {}).items():
            content = base64.b64decode(entry["content_b64"]) if "content_b64" in entry else entry.get("content", "")
            self.add_file(path, content.encode() if isinstance(content, str) else content,
                          status=entry.get("status", 200), delay=entry.get("delay", 0.0),
                          redirect=entry.get("redirect"))
        for log in spec.get("logs", []):
            self.add_session_log(log["test"], log["kind"], log.get("content", ""), log.get("status", 200))
        if "blobs" in spec:
            self.add_blobs({k: v.encode() if isinstance(v, str) else v for k, v in spec["blobs"].items()},
                           **spec.get("blob_options", {}))

    def add_task(self, task_id: str, **entry: Any) -> None:
        """links (list or None), links_status; number (None: 404),
        number_status; path (container link or None), path_status."""
        self.tasks.setdefault(task_id, {}).update(entry)

    def add_job(self, job_id: str, **entry: Any) -> None:
        """zip (links), zip_status; tests (ids), tests_status; job_number;
        reports ({type: [{"status": 202} | {"status": 200, "link": L}, ...]},
        each list answered in order, the last repeating); junit (bytes or
        text), junit_status."""
        self.jobs.setdefault(job_id, {}).update(entry)

    def add_file(self, path: str, content: bytes, status: int = 200, delay: float = 0.0,
                 redirect: str | None = None) -> None:
        """A downloadable file; redirect answers 302 to that URL instead."""
        self.files[path] = {"content": content, "status": status, "delay": delay, "redirect": redirect}

    def add_session_log(self, test: str, kind: str, content: bytes | str, status: int = 200) -> None:
        self.logs[(test, kind)] = {"content": content, "status": status}

    def add_blobs(self, blobs: Mapping[str, bytes], page_size: int = 1000, fail_page: int | None = None,
                  fail: list[str] | tuple[str, ...] = (), delay: float = 0.0) -> None:
        """Blobs of the container "artefacts"; fail_page (1-based) answers
        500; blobs named in fail answer 500; delay holds every blob read."""
        self.blobs.update(blobs)
        self.blob_options = {"page_size": page_size, "fail_page": fail_page, "fail": list(fail), "delay": delay}

    # what happened

    @contextlib.contextmanager
    def in_flight(self, path: str) -> Iterator[Callable[[], None]]:
        """A request's span. It ends when the answer is about to be written
        (the callable yielded), or at the latest on leaving the block: a
        client that has its answer may start its next request before this
        thread gets on, and that must not count as one more at once."""
        start = time.monotonic()
        ended = False

        def end() -> None:
            nonlocal ended
            if ended:
                return
            ended = True
            with self._spans_lock:
                self._spans.append((path, start, time.monotonic()))

        try:
            yield end
        finally:
            end()

    def overlap(self, pattern: str) -> int:
        """The most requests to paths matching the glob that were under way
        at one moment."""
        with self._spans_lock:
            spans = [(s, e) for p, s, e in self._spans if fnmatch.fnmatchcase(p, pattern)]
        events = sorted([(s, 1) for s, _ in spans] + [(e, -1) for _, e in spans], key=lambda x: (x[0], x[1]))
        most = current = 0
        for _, step in events:
            current += step
            most = max(most, current)
        return most

    # answering

    def answer(self, method: str, path: str, query: Mapping[str, list[str]],
               headers: Mapping[str, str]) -> tuple[int, Any, dict[str, str], float] | None:
        if method not in ("GET", "HEAD"):
            return None
        decoded = urllib.parse.unquote(path)
        if decoded in self.files:
            entry = self.files[decoded]
            if entry["redirect"]:
                return 302, b"", {"Location": entry["redirect"]}, entry["delay"]
            return entry["status"], entry["content"], {"Content-Type": "application/octet-stream"}, entry["delay"]
        if path == _CONTAINER and query.get("comp") == ["list"] and self.blobs:
            return self._listing(query)
        if path.startswith(_CONTAINER + "/") and self.blobs:
            return self._blob(urllib.parse.unquote(path[len(_CONTAINER) + 1:]), headers)
        for pattern, handler in ((_NUMBER, self._number), (_PATH, self._path), (_ZIP, self._zip),
                                 (_LINKS, self._links), (_TESTS, self._tests), (_JOB_NUMBER, self._job_number),
                                 (_SESSION_LOG, self._session_log), (_JUNIT, self._junit)):
            match = pattern.fullmatch(path)
            if match:
                groups = [urllib.parse.unquote(g) for g in match.groups()]
                found = handler(*groups)
                if found is not None:
                    return found
                return None
        match = _REPORT.fullmatch(path)
        if match:
            return self._report(urllib.parse.unquote(match.group(1)), query.get("type", [""])[0])
        return None

    def _json(self, status: int, body: Any) -> tuple[int, Any, dict[str, str], float]:
        return status, body, {}, 0.0

    def _links(self, task_id: str):
        task = self.tasks.get(task_id)
        if task is None or task.get("links") is None:
            return None if task is None else self._json(404, FAILED)
        return self._json(task.get("links_status", 200), _ok(task["links"]))

    def _number(self, task_id: str):
        task = self.tasks.get(task_id)
        if task is None:
            return None
        if task.get("number") is None:
            return self._json(404, FAILED)
        return self._json(task.get("number_status", 200), _ok(task["number"]))

    def _path(self, task_id: str):
        task = self.tasks.get(task_id)
        if task is None or "path" not in task:
            return None
        return self._json(task.get("path_status", 200), _ok(task["path"]))

    def _zip(self, job_id: str):
        job = self.jobs.get(job_id)
        if job is None or "zip" not in job:
            return None
        return self._json(job.get("zip_status", 200), _ok(job["zip"]))

    def _tests(self, job_id: str):
        job = self.jobs.get(job_id)
        if job is None or "tests" not in job:
            return None
        return self._json(job.get("tests_status", 200), _ok(job["tests"]))

    def _job_number(self, job_id: str):
        job = self.jobs.get(job_id)
        if job is None or "job_number" not in job:
            return None
        return self._json(200, job["job_number"])

    def _report(self, job_id: str, report_type: str):
        job = self.jobs.get(job_id)
        steps = (job or {}).get("reports", {}).get(report_type)
        if not steps:
            return self._json(404, FAILED)
        key = (job_id, report_type)
        index = min(self._report_steps.get(key, 0), len(steps) - 1)
        self._report_steps[key] = index + 1
        step = steps[index]
        status = step.get("status", 200)
        if status == 202:
            return self._json(202, {"status": "processing"})
        return self._json(status, _ok(step.get("link", "")))

    def _session_log(self, test: str, kind: str):
        log = self.logs.get((test, kind))
        if log is None:
            return self._json(404, {"message": "no such log"})
        content = log["content"]
        return log["status"], content.encode() if isinstance(content, str) else content, {}, 0.0

    def _junit(self, job_id: str):
        job = self.jobs.get(job_id)
        if job is None or "junit" not in job:
            return None
        content = job["junit"]
        return (job.get("junit_status", 200), content.encode() if isinstance(content, str) else content,
                {"Content-Type": "application/xml"}, 0.0)

    def _listing(self, query: Mapping[str, list[str]]):
        prefix = query.get("prefix", [""])[0]
        marker = query.get("marker", [""])[0]
        names = sorted(n for n in self.blobs if n.startswith(prefix))
        start = int(marker) if marker else 0
        size = self.blob_options["page_size"]
        page_number = start // size + 1
        if self.blob_options["fail_page"] == page_number:
            return 500, "InternalError", {}, 0.0
        page = names[start:start + size]
        next_marker = str(start + size) if start + size < len(names) else ""
        items = "".join(
            f"<Blob><Name>{escape(n)}</Name><Properties><Content-Length>{len(self.blobs[n])}"
            f"</Content-Length></Properties></Blob>" for n in page)
        xml = (f'<?xml version="1.0" encoding="utf-8"?><EnumerationResults ContainerName="artefacts">'
               f"<Prefix>{escape(prefix)}</Prefix><Blobs>{items}</Blobs><NextMarker>{next_marker}</NextMarker>"
               f"</EnumerationResults>")
        return 200, xml.encode(), {"Content-Type": "application/xml"}, 0.0

    def _blob(self, name: str, headers: Mapping[str, str]):
        if name not in self.blobs:
            return 404, "BlobNotFound", {}, 0.0
        delay = self.blob_options["delay"]
        if name in self.blob_options["fail"]:
            return 500, "InternalError", {}, delay
        data = self.blobs[name]
        wanted = next((v for k, v in headers.items() if k.lower() == "range"), "")
        match = re.fullmatch(r"bytes=(\d+)-(\d+)", wanted)
        if match:
            first, last = int(match.group(1)), min(int(match.group(2)), len(data) - 1)
            return (206, data[first:last + 1],
                    {"Content-Range": f"bytes {first}-{last}/{len(data)}"}, delay)
        return 200, data, {}, delay
