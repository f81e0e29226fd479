"""The loopback fake of the remote service; see server.py."""

from .server import (
    CONTROL_PREFIX,
    ENVIRONMENTS,
    EVENT_STREAM_TYPE,
    FakeService,
    RecordedRequest,
    Response,
    Rule,
    fake_executable,
    read_invocations,
    sha256_line,
    shell_script,
    sse_event,
    write_executable,
    write_hosts_file,
)

__all__ = [
    "CONTROL_PREFIX",
    "ENVIRONMENTS",
    "EVENT_STREAM_TYPE",
    "FakeService",
    "RecordedRequest",
    "Response",
    "Rule",
    "fake_executable",
    "read_invocations",
    "sha256_line",
    "shell_script",
    "sse_event",
    "write_executable",
    "write_hosts_file",
]
