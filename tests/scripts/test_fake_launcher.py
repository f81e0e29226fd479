"""The launcher that starts fake services for the Windows build's unit tests
under wine: a fake it starts answers at the address it gives back and ends
when asked or when the launcher ends; it starts nothing but the programs of
its own folder."""

from __future__ import annotations

import base64
import hashlib
import json
import os
import subprocess
import sys
import urllib.error
import urllib.request
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
LAUNCHER = ROOT / "tests" / "fakeservice" / "launcher.py"
SERVER = ROOT / "tests" / "fakeservice" / "server.py"


def post(url: str, body: dict) -> tuple[int, dict]:
    request = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=120) as answer:
            return answer.status, json.loads(answer.read())
    except urllib.error.HTTPError as failed:
        return failed.code, json.loads(failed.read())


def answers(url: str) -> bool:
    try:
        with urllib.request.urlopen(url + "/__fake/requests", timeout=30) as answer:
            return answer.status == 200
    except OSError:
        return False


@pytest.fixture
def launcher():
    process = subprocess.Popen([sys.executable, str(LAUNCHER)], stdout=subprocess.PIPE, text=True)
    try:
        yield process, process.stdout.readline().strip()
    finally:
        process.terminate()
        process.wait(timeout=120)
        process.stdout.close()


def test_a_started_fake_answers_until_it_is_stopped(launcher):
    _, url = launcher
    status, fake = post(url + "/start", {"script": str(SERVER)})
    assert status == 200, fake
    assert answers(fake["url"])
    assert post(url + "/stop", {"id": fake["id"]}) == (200, {})
    assert not answers(fake["url"])
    assert post(url + "/stop", {"id": fake["id"]})[0] == 404


# A Windows program's bytes, which no JSON string can hold.
BINARY = bytes(range(256)) + b"MZ\x90\x00\xff\xfe"


def get(url: str) -> bytes:
    with urllib.request.urlopen(url, timeout=120) as answer:
        return answer.read()


def test_a_started_fake_serves_binary_bodies_byte_for_byte(launcher):
    _, url = launcher
    status, fake = post(url + "/start", {"script": str(SERVER)})
    assert status == 200, fake
    encoded = base64.b64encode(BINARY).decode()
    assert post(fake["url"] + "/__fake/files", {"path": "/d/tool.exe", "content_b64": encoded}) == (200, {})
    assert post(fake["url"] + "/__fake/rules", {"method": "GET", "path": "/r", "responses": [
        {"status": 200, "body_b64": encoded}]})[0] == 200
    assert get(fake["url"] + "/d/tool.exe") == BINARY
    assert get(fake["url"] + "/d/tool.exe.sha256").decode() == hashlib.sha256(BINARY).hexdigest() + "  tool.exe\n"
    assert get(fake["url"] + "/r") == BINARY


def test_the_fakes_end_with_the_launcher(launcher):
    process, url = launcher
    status, fake = post(url + "/start", {"script": str(SERVER)})
    assert status == 200, fake
    process.terminate()
    assert process.wait(timeout=120) == 0
    assert not answers(fake["url"])


@pytest.mark.parametrize("script", ["/bin/sh", str(ROOT / "scripts" / "wine-reruns"),
                                    str(SERVER.parent / ".." / "fakeservice" / ".." / "e2e" / "conftest.py")])
def test_only_programs_of_its_own_folder_are_started(launcher, script):
    _, url = launcher
    status, answer = post(url + "/start", {"script": script})
    assert status == 403 and "not a program of" in answer["message"], answer


MARKER = b"QVX-FAKE-TOOL-TARGET:"


def post_raw(url: str, body: dict) -> tuple[int, bytes]:
    request = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=120) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as failed:
        return failed.code, failed.read()


@pytest.fixture
def launcher_with_tool(tmp_path):
    """A launcher whose tool stand-in is a file holding the marker and room
    after it, as fake-tool.exe does."""
    program = tmp_path / "fake-tool.exe"
    program.write_bytes(b"MZ head " + MARKER + b"\0" * 1100 + b" tail")
    env = {**os.environ, "QVX_FAKE_TOOL": str(program), "WINEPREFIX": str(tmp_path / "prefix")}
    process = subprocess.Popen([sys.executable, str(LAUNCHER)], stdout=subprocess.PIPE, text=True, env=env)
    try:
        yield process.stdout.readline().strip(), program
    finally:
        process.terminate()
        process.wait(timeout=120)
        process.stdout.close()


def test_a_tool_script_gets_a_stand_in_that_names_it_and_the_relay(launcher_with_tool):
    url, program = launcher_with_tool
    status, first = post_raw(url + "/tool", {"script": "#!/bin/sh\necho one\n"})
    assert status == 200, first
    original = program.read_bytes()
    assert len(first) == len(original)
    at = first.index(MARKER) + len(MARKER)
    port, script = first[at:first.index(b"\0", at)].decode().split("\n")
    assert int(port) > 0
    assert Path(script).read_text() == "#!/bin/sh\necho one\n"
    assert os.access(script, os.X_OK)
    assert first[:at] == original[:at] and first.endswith(b" tail")
    # The same script, the same program; another script, another one.
    assert post_raw(url + "/tool", {"script": "#!/bin/sh\necho one\n"}) == (200, first)
    status, second = post_raw(url + "/tool", {"script": "#!/bin/sh\necho two\n"})
    assert status == 200 and second != first


def test_tests_asking_for_one_script_at_once_all_get_its_program(launcher_with_tool):
    url, _ = launcher_with_tool
    script = {"script": "#!/bin/sh\necho together\n"}
    with ThreadPoolExecutor(max_workers=16) as pool:
        answers = list(pool.map(lambda _: post_raw(url + "/tool", script), range(64)))
    assert {status for status, _ in answers} == {200}
    assert len({body for _, body in answers}) == 1


def test_without_a_stand_in_program_no_tool_is_made(launcher):
    _, url = launcher
    status, text = post_raw(url + "/tool", {"script": "#!/bin/sh\n"})
    assert status == 503 and b"QVX_FAKE_TOOL" in text


@pytest.mark.parametrize("asked, answered", [
    ("C:\\users\\me\\Temp\\qvx-1\\args", "{prefix}/dosdevices/c:/users/me/Temp/qvx-1/args"),
    ("Z:\\tmp\\qvx-2/logs\\a-1.log", "/tmp/qvx-2/logs/a-1.log"),
    ("/tmp/already-linux", "/tmp/already-linux"),
    ("relative\\name", "relative\\name"),
])
def test_a_path_is_answered_as_a_script_sees_it(launcher_with_tool, tmp_path, asked, answered):
    url, _ = launcher_with_tool
    prefix = tmp_path / "prefix"
    (prefix / "dosdevices").mkdir(parents=True)
    (prefix / "dosdevices" / "z:").symlink_to("/")
    status, answer = post(url + "/path", {"path": asked})
    assert status == 200, answer
    assert answer == {"path": answered.format(prefix=prefix)}


def test_a_process_runs_until_it_ends(launcher):
    _, url = launcher
    child = subprocess.Popen(["sleep", "600"])
    try:
        assert post(url + "/running", {"pid": child.pid}) == (200, {"running": True})
    finally:
        child.kill()
        child.wait()
    assert post(url + "/running", {"pid": child.pid}) == (200, {"running": False})
    assert post(url + "/running", {"pid": 0}) == (200, {"running": False})
