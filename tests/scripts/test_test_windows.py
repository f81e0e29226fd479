"""The Windows test run watches its wine server: once the server ends while
the tests run, the round says so, naming it, and stops at once, ending the
programs that wait on it, rather than sitting out every test's time-out; the
tests then run again under a new server, and once every round allowed has
ended so, the run fails. A run whose server stays passes as before and leaves
no server behind.

Wine itself would take minutes to drive here, so stand-ins play it: a wine
server that serves a socket in its own folder as wine's does, and a loader
that either passes or waits for good, as a wine program does once its server
is gone. The run is the script itself, in a copy of the tree whose unit tests
(a ctest folder) and end-to-end suite (one pytest file) each run the loader
once."""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PATIENCE = 120  # seconds for what must come; only a failing run waits so long

FAKE_SERVER = f'''#!{sys.executable}
# wineserver -f -p: serves a socket in its own folder until ended; -k ends it.
import os, signal, socket, sys, time
state = os.environ["FAKE_WINE_STATE"]
if sys.argv[1:] == ["-k"]:
    try:
        os.kill(int(open(os.path.join(state, "server.pid")).read()), signal.SIGTERM)
    except (OSError, ValueError):
        sys.exit(1)
    sys.exit(0)
# A folder per prefix, as wine's own server has.
folder = os.path.join(state, "server-" + os.path.basename(os.environ["WINEPREFIX"]))
os.makedirs(folder, exist_ok=True)
os.chdir(folder)
with open(os.path.join(state, "server.pid"), "w") as f:
    f.write(str(os.getpid()))
listener = socket.socket(socket.AF_UNIX)
listener.bind("socket")
listener.listen()
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
while True:
    time.sleep(3600)
'''

FAKE_LOADER = f'''#!{sys.executable}
# wine PROGRAM: passes, or waits for good as a program whose server is gone,
# beside a service of the prefix that left the program's process tree, as
# wine's own services do.
import os, sys, time
state = os.environ["FAKE_WINE_STATE"]
if sys.argv[1] == "wineboot":
    sys.exit(0)
open(os.path.join(state, f"started-{{os.getpid()}}"), "w").close()
if open(os.path.join(state, "mode")).read() == "wait":
    if os.fork() == 0:
        os.setsid()
        if os.fork() == 0:
            open(os.path.join(state, f"service-{{os.getpid()}}"), "w").close()
            while True:
                time.sleep(3600)
        os._exit(0)
    while True:
        time.sleep(3600)
print("[==========] 1 test ran.")
print("[  PASSED  ] 1 test.")
'''

LAUNCHER = '''import sys, time
print("http://127.0.0.1:9/", flush=True)
while True:
    time.sleep(3600)
'''

E2E_TEST = '''import os, subprocess


def test_the_binary_runs():
    assert subprocess.run([os.environ["QVX_RUNNER"], os.environ["QVX_BINARY"]]).returncode == 0
'''


def executable(path: Path, text: str) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(0o755)
    return path


@pytest.fixture
def tree(tmp_path: Path) -> dict[str, Path]:
    root = tmp_path / "tree"
    for script in ("test-windows.sh", "wine-reruns"):
        executable(root / "scripts" / script, (ROOT / "scripts" / script).read_text())
    (root / "tests" / "fakeservice").mkdir(parents=True)
    (root / "tests" / "fakeservice" / "launcher.py").write_text(LAUNCHER)
    (root / "tests" / "e2e").mkdir(parents=True)
    (root / "tests" / "e2e" / "test_planted.py").write_text(E2E_TEST)
    state = tmp_path / "state"
    state.mkdir()
    loader = executable(tmp_path / "bin" / "wine", FAKE_LOADER)
    server = executable(tmp_path / "bin" / "wineserver", FAKE_SERVER)
    build = tmp_path / "build"
    build.mkdir()
    (build / "quorvex.exe").write_text("")
    (build / "CTestTestfile.cmake").write_text(f'add_test(planted "{loader}" "planted.exe")\n')
    return {"root": root, "build": build, "state": state, "loader": loader, "server": server, "tmp": tmp_path}


def start(tree: dict[str, Path], mode: str) -> subprocess.Popen:
    (tree["state"] / "mode").write_text(mode)
    env = {**os.environ, "JOBS": "1", "QVX_WINE_ROUNDS": "2", "TMPDIR": str(tree["tmp"]),
           "FAKE_WINE_STATE": str(tree["state"]), "QVX_WINE": str(tree["loader"]),
           "QVX_WINESERVER": str(tree["server"])}
    return subprocess.Popen([str(tree["root"] / "scripts" / "test-windows.sh"), str(tree["build"])], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)


def started_programs(state: Path, kind: str = "started") -> list[int]:
    return [int(p.name.removeprefix(f"{kind}-")) for p in state.glob(f"{kind}-*")]


def running(pid: int) -> bool:
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_until(condition, what: str) -> None:
    deadline = time.monotonic() + PATIENCE
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.05)


@pytest.fixture
def runs():
    """Every run started, ended whatever the test's verdict."""
    started: list[subprocess.Popen] = []
    yield started
    for proc in started:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()


def kill_server_once_both_halves_wait(tree: dict[str, Path], run: subprocess.Popen, programs: int) -> int:
    """Once each half has a program under wine waiting on the server (the
    round's two, after `programs` of earlier rounds), kills the server and
    returns its pid."""
    wait_until(lambda: len(started_programs(tree["state"])) == programs + 2 or run.poll() is not None,
               "each half started its program")
    assert run.poll() is None, run.communicate()
    wait_until(lambda: (tree["state"] / "server.pid").exists(), "the round's server started")
    server = int((tree["state"] / "server.pid").read_text())
    (tree["state"] / "server.pid").unlink()
    os.kill(server, signal.SIGKILL)
    return server


def test_a_server_that_ends_midway_twice_stops_each_round_at_once_and_fails_the_run(tree, runs):
    run = start(tree, "wait")
    runs.append(run)
    first = kill_server_once_both_halves_wait(tree, run, 0)
    second = kill_server_once_both_halves_wait(tree, run, 2)
    # At once: a minute is many times what the stop takes, and far less than
    # any test's time-out.
    out, err = run.communicate(timeout=60)
    assert run.returncode == 1, out + err
    for server in (first, second):
        assert f"test-windows: the wine server (pid {server}) ended (status 137) while the tests ran" in err, err
    assert err.count("running every test again (round 2 of at most 2), under a new wine server") == 1, err
    for pid in started_programs(tree["state"]) + started_programs(tree["state"], "service"):
        wait_until(lambda: not running(pid), f"the program {pid} that waited on the server was ended")


def test_a_server_that_ends_midway_once_gives_a_second_round_whose_verdict_is_the_run(tree, runs):
    run = start(tree, "wait")
    runs.append(run)
    first = kill_server_once_both_halves_wait(tree, run, 0)
    # The programs of the second round pass.
    (tree["state"] / "mode").write_text("pass")
    out, err = run.communicate(timeout=PATIENCE)
    assert run.returncode == 0, out + err
    assert f"the wine server (pid {first}) ended (status 137) while the tests ran" in err, err
    assert "running every test again (round 2 of at most 2), under a new wine server" in err
    assert "test-windows: 1 unit test cases passed" in out and "1 passed" in out
    assert not any(tree["tmp"].glob("quorvex-wine.*")), "both rounds' prefixes are gone"


def test_a_run_whose_wine_server_stays_passes_and_ends_it(tree, runs):
    run = start(tree, "pass")
    runs.append(run)
    out, err = run.communicate(timeout=PATIENCE)
    assert run.returncode == 0, out + err
    assert "test-windows: 1 unit test cases passed" in out
    assert "1 passed" in out
    assert "wine server" not in err
    assert len(started_programs(tree["state"])) == 2
    server = int((tree["state"] / "server.pid").read_text())
    wait_until(lambda: not running(server), "the run ended its wine server")
    assert not any(tree["tmp"].glob("quorvex-wine.*")), "the prefix is gone"


def test_a_server_that_ends_before_it_serves_stops_the_run(tree, runs):
    executable(tree["server"], f"#!{sys.executable}\nimport sys\nsys.stderr.write('cannot lock the prefix\\n')\n"
                               "sys.exit(2)\n")
    run = start(tree, "pass")
    runs.append(run)
    out, err = run.communicate(timeout=PATIENCE)
    assert run.returncode == 1, out + err
    assert "test-windows: the wine server (pid " in err and ") ended (status 2) before it served" in err, err
    assert "wineserver: cannot lock the prefix" in err
    assert started_programs(tree["state"]) == []
