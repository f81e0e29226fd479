"""Every boundary the client has with the outside is bounded: answers that
never end or announce gigabytes, request bodies and slow peers at the local
servers, service text that would drive the terminal or name a file, paths
that leave the project through a link. Peak memory is the measured process's
own, as wait4 gives it when the process is reaped."""

from __future__ import annotations

import os
import platform
import re
import signal
import socket
import threading
import time

import pytest

from fakeservice import (SSE_PATH_GLOB, Response, connection_event, event_stream, job_event, read_tunnel_events,
                         reserved_port, stage_event)
from harness import alive, built_version, memory_bound, wait_until
from test_run import JOB, add_to_job_file, finish, run, script_service, start, step
from test_serve import Server
from test_run_validation import CREDENTIALS, JMX, LINUX, V01, no_job_created
from test_run_validation import script_service as validation_service
from test_serve import script_service as serve_service

CI = {"CI": "true"}
MIB = 1 << 20
MEASURED = pytest.mark.posix_only(reason="the process measured under wine is wine's own, whose memory comes on top")
# What a bounded process may hold at its peak.
PEAK_BOUND = memory_bound(100)
CONTROL = re.compile(r"[\x00-\x1f\x7f\x80-\x9f]")


# --- answers the client buffers ----------------------------------------------

@MEASURED
def test_an_endless_feature_flag_answer_is_cut_off_and_the_command_goes_on(quorvex, fake):
    fake.on("GET", "*/v1.0/featureflags",
            Response(endless='{"data": ["x", ', headers={"Content-Type": "application/json"}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": built_version()}))
    # Without the cap the answer grows the client by gigabytes a minute: the
    # time-out only ends a run that would never end.
    result = quorvex("update", "-u", "u", "-k", "k", env=CI, timeout=60)
    assert result.returncode == 0, result
    assert "Unable to fetch feature flags from API:" in result.stderr, result
    assert "the answer is larger than the 64 MiB allowed" in result.stderr, result
    assert len(fake.requests("GET", "*/v1.0/featureflags")) == 1, "an oversized answer is not asked for again"
    assert result.peak_memory < PEAK_BOUND, result.peak_memory


@MEASURED
def test_a_job_poll_announcing_two_gigabytes_ends_tracking_with_exit_1(quorvex, fake):
    script_service(fake, running_for=1000)
    fake.on("GET", f"*/v1.0/job/{JOB}", Response(endless="{", headers={"Content-Length": str(2 << 30)}))
    result = run(quorvex, timeout=60)
    assert result.returncode == 1, result
    assert "the answer announces 2147483648 bytes, more than the 64 MiB allowed" in result.stdout + result.stderr, \
        result
    assert len(fake.requests("GET", f"*/v1.0/job/{JOB}")) == 1, "the poll is not sent again"
    assert result.peak_memory < PEAK_BOUND, result.peak_memory


# --- the local server: bodies and slow peers ---------------------------------

def raw_request(port: int, head: bytes, body_bytes: int = 0, chunked: bool = False) -> bytes:
    """Sends `head` and then, from a second thread, up to body_bytes of body
    (raw or in chunks) while the answer is read; the answer's bytes."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=60)
    sock.sendall(head)

    def pump() -> None:
        block = b"x" * MIB
        frame = b"%X\r\n%s\r\n" % (len(block), block) if chunked else block
        try:
            for _ in range(body_bytes // MIB):
                sock.sendall(frame)
        except OSError:
            pass  # the server stopped reading, as it should

    sender = threading.Thread(target=pump, daemon=True)
    sender.start()
    answer = b""
    try:
        while not answer.endswith(b"}") and len(answer) < 65536:
            data = sock.recv(65536)
            if not data:
                break
            answer += data
    except ConnectionResetError:
        pass
    sock.close()
    sender.join(timeout=60)
    return answer


@MEASURED
@pytest.mark.parametrize("chunked", [False, True], ids=["announced", "chunked"])
def test_a_gigabyte_body_gets_413_and_the_server_stays_small(quorvex, fake, chunked):
    serve_service(fake)
    server = Server(quorvex, fake, reserved_port())
    try:
        server.wait_ready()
        length = b"Transfer-Encoding: chunked" if chunked else b"Content-Length: %d" % (1 << 30)
        head = b"POST /v1/filter HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n%s\r\n\r\n" % length
        answer = raw_request(server.port, head, body_bytes=1 << 30, chunked=chunked)
        assert answer.startswith(b"HTTP/1.1 413"), answer[:300]
        assert b"the request body is larger than" in answer, answer[:300]
        resp, text = server.request("GET", "/health")
        assert resp.status == 200 and text == "OK"
    finally:
        server.interrupt()
        server.finish()
    assert server.process.peak_memory < PEAK_BOUND, server.process.peak_memory


def test_slow_header_connections_do_not_keep_health_from_answering(quorvex, fake):
    serve_service(fake)
    server = Server(quorvex, fake, reserved_port())
    slow = []
    try:
        server.wait_ready()
        # More slow peers than the server serves at once, each sending a
        # header byte now and then, as if its headers never end.
        for _ in range(600):
            sock = socket.create_connection(("127.0.0.1", server.port), timeout=60)
            sock.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            slow.append(sock)
        resp, text = server.request("GET", "/health", timeout=60)
        assert resp.status == 200 and text == "OK"

        # Each slow peer is cut off, however long it keeps trickling.
        open_ = list(slow)
        for _ in range(600):
            if not open_:
                break
            still = []
            for sock in open_:
                try:
                    sock.sendall(b"X")
                    sock.setblocking(False)
                    try:
                        gone = sock.recv(4096) == b""
                    except BlockingIOError:
                        gone = False
                    sock.setblocking(True)
                except OSError:
                    gone = True
                if not gone:
                    still.append(sock)
            open_ = still
            time.sleep(0.1)
        assert not open_, f"{len(open_)} slow connections still open after a minute"
    finally:
        for sock in slow:
            sock.close()
        server.interrupt()
        server.finish()


# --- service text on the console and in file names ---------------------------

EVIL_NAME = "\x1b]0;owned\x07\x1b[31mred\nforged line"


def test_a_stage_name_with_escape_codes_prints_escaped_and_names_its_log_without_them(fake, quorvex):
    script_service(fake, flags=("enable-sse-cli",))
    fake.add_job({"id": JOB, "status": "completed", "Tasks": []}, execution_time="1m")
    fake.on("GET", "*/v2.0/stage/s1/logs", Response(body="log of s1"))
    fake.on("GET", SSE_PATH_GLOB,
            event_stream([connection_event(), job_event(JOB, "running"),
                          stage_event(JOB, "s1", "completed", task_id="t1", name=EVIL_NAME, link="l"),
                          job_event(JOB, "completed")], delay=0.05, hold_open="stream"), match="glob")
    result = run(quorvex, "--download-logs", timeout=30)
    assert result.returncode == 0, result
    assert "\\x1b]0;owned\\x07\\x1b[31mred\\x0aforged line (2s)" in result.stdout, result
    assert not re.search("[\x07\x1b\x9b]", result.stdout + result.stderr), result

    logs = list((quorvex.workdir / "logs" / JOB / "scenarios").iterdir())
    assert len(logs) == 1, logs
    assert not CONTROL.search(logs[0].name), logs[0].name
    assert logs[0].read_text() == "log of s1"


# --- paths through links -------------------------------------------------------

@pytest.mark.posix_only(reason="the project links to a folder outside it")
def test_a_data_file_named_through_a_linked_folder_is_refused_and_nothing_outside_changes(fake, quorvex, tmp_path):
    script_service(fake)
    quorvex.use_project("run-static")
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "data.json").write_text('[{"browser": "chrome"}]')
    before = {p.name: (p.read_bytes(), p.stat().st_mtime_ns) for p in outside.iterdir()}
    (quorvex.workdir / "link").symlink_to(outside, target_is_directory=True)
    add_to_job_file(quorvex, 'dataJsonPath: ["link/data.json"]\n')

    result = run(quorvex, "--static-data-filter", "browser:chrome", project=None)
    assert result.returncode == 1, result
    assert "link/data.json is outside the target directory" in result.stdout + result.stderr, result
    assert {p.name: (p.read_bytes(), p.stat().st_mtime_ns) for p in outside.iterdir()} == before
    assert "job creation" not in [step(r) for r in fake.requests()]


# Files a job file names for the client to read, each through a link that
# leads out of the project: the keys that name it and the start of the refusal.
LINKED_FILES = {
    "report-configuration": ("report: true\npartialReports:\n  - type: json\n    location: reports/json\n"
                             "    configPath: link/report.json\n", "report configuration link/report.json"),
    "jmeter-plan": ("project:\n  name: shop\nperformance:\n  type: jmeter\n  jmeter:\n    - {jmx: link/plan.jmx}\n",
                    "jmx file link/plan.jmx"),
}


@pytest.mark.posix_only(reason="the project links to a folder outside it")
@pytest.mark.parametrize("kind", LINKED_FILES)
def test_a_file_the_job_file_names_through_a_linked_folder_is_refused(fake, quorvex, tmp_path, kind):
    keys, refusal = LINKED_FILES[kind]
    validation_service(fake)
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "report.json").write_text('{"reporter": "html"}')
    (outside / "plan.jmx").write_bytes(JMX.read_bytes())
    before = {p.name: (p.read_bytes(), p.stat().st_mtime_ns) for p in outside.iterdir()}
    quorvex.use_project("run-static")
    (quorvex.workdir / "link").symlink_to(outside, target_is_directory=True)
    (quorvex.workdir / "quorvex.yaml").write_text(V01 + LINUX + keys)

    result = quorvex(*CREDENTIALS, "--no-track", env=CI)
    assert result.returncode == 1, result
    assert f"{refusal} leads out of the target directory" in result.stdout + result.stderr, result
    assert no_job_created(fake), fake.requests()
    assert {p.name: (p.read_bytes(), p.stat().st_mtime_ns) for p in outside.iterdir()} == before


# --- process trees -------------------------------------------------------------

@pytest.mark.posix_only(reason="the client is killed with SIGKILL and its tunnel watched through /proc")
def test_a_tunnel_does_not_outlive_a_client_killed_outright(fake, quorvex, tmp_path):
    script_service(fake, running_for=100000)
    events = tmp_path / "tunnel-events"
    arch = {"x86_64": "amd64", "aarch64": "arm64"}.get(platform.machine(), "amd64")
    fake.serve_tunnel_binary(f"/tunnel/v3/linux/{arch}/QZ", events_file=events)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "tunnel: true\n")

    def tunnel_pids() -> list[int]:
        return [int(text.split()[1]) for _, text in read_tunnel_events(events) if text.startswith("start ")]

    process = start(quorvex)
    pids: list[int] = []
    try:
        assert wait_until(lambda: any(text == "ready" for _, text in read_tunnel_events(events)), timeout=60), \
            finish(process, timeout=1)
        pids = tunnel_pids()
        os.kill(process.pid, signal.SIGKILL)
        process.wait()
        # The bound is 2 s; a loaded machine gets ten times that before the
        # test calls it a failure.
        assert wait_until(lambda: not any(alive(pid) for pid in pids), timeout=20), \
            f"tunnel processes {[p for p in pids if alive(p)]} outlived the client"
    finally:
        finish(process, timeout=5)
        # Only the tunnels still running: the number of one that ended may
        # already name another test's process.
        for pid in pids:
            if alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
