"""The service's server-events stream, as the fake serves it.

The client opens GET <XKQ_HOST>/api/v1/sse/quorvex and reads job events from
it. Tests script each connection with a rule on that path; these helpers
build the events and the answers:

    fake.on("GET", SSE_PATH_GLOB,
            event_stream([connection_event(), job_event("job-1", "running")], hold_open="stream-1"),
            event_stream([stage_event("job-1", "s1", "completed", link="l")], drop_mid_event=True),
            match="glob")
    ...
    fake.release("stream-1")   # the first connection's stream ends

Successive connections take the rule's answers in order (the last repeats);
a stream held open keeps its connection until the test releases it (or the
fake stops); one that drops in the middle of an event sends the first half
of one more event and closes the connection without ending the body.
"""

from __future__ import annotations

from typing import Any, Iterable

try:
    from .server import Response, sse_event
except ImportError:  # run as a program, beside it
    from server import Response, sse_event

SSE_PATH = "/api/v1/sse/quorvex"
SSE_PATH_GLOB = "*" + SSE_PATH


def connection_event() -> str:
    """The event by which the service confirms an open stream."""
    return sse_event({"message": "connected"}, event="connection")


def job_event(job_id: str, status: str, event: str = "JOB_UPDATED", **extra: Any) -> str:
    """A job event ("JOB_UPDATED", or "TASK_UPDATED" with event=...)."""
    return sse_event({"jobId": job_id, "status": status, **extra}, event=event)


def tasks_created_event(job_id: str, task_ids: Iterable[str]) -> str:
    return sse_event({"jobId": job_id, "taskIDs": list(task_ids)}, event="TASK_CREATED")


def stage_event(job_id: str, stage_id: str, status: str, task_id: str = "task-1", stage_type: str = "scenario",
                name: str | None = None, link: str = "", retry: int = 0, task_number: int = 1,
                started_at: str = "2024-05-01T10:00:00Z", updated_at: str = "2024-05-01T10:00:02Z",
                **extra: Any) -> str:
    return sse_event({"jobId": job_id, "stageId": stage_id, "taskId": task_id, "stageType": stage_type,
                      "status": status, "name": name or stage_id, "link": link, "retry": retry,
                      "taskNumber": task_number, "started_at": started_at, "updated_at": updated_at, **extra},
                     event="STAGE_UPDATED")


def event_stream(events: Iterable[Any], delay: float = 0.0, hold_open: str | None = None,
                 drop_mid_event: bool = False, **kwargs: Any) -> Response:
    """One connection's answer: the events (texts from the helpers above, or
    data values), delay seconds apart; then held open until release(hold_open),
    or cut off in the middle of one more event, or ended."""
    chunks = [e if isinstance(e, str) else sse_event(e) for e in events]
    if drop_mid_event:
        chunks.append('event: JOB_UPDATED\ndata: {"jobId": "cut-off", "sta')
    return Response.events(chunks, delay=delay, hold_open=hold_open, drop_end=drop_mid_event, **kwargs)

