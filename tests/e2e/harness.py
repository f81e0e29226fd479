"""Runs the real quorvex binary for end-to-end tests: in a temporary project
folder, with a clean environment that points the client at the fake service."""

from __future__ import annotations

import ctypes
import dataclasses
import functools
import gc
import os
import platform
import pty
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, Mapping

REPO_ROOT = Path(__file__).resolve().parents[2]
FIXTURE_PROJECTS = REPO_ROOT / "tests" / "fixtures" / "projects"

# The fake service lives beside the e2e tests; make it importable as a package.
if str(REPO_ROOT / "tests") not in sys.path:
    sys.path.insert(0, str(REPO_ROOT / "tests"))

from fakeservice import FakeService, write_executable  # noqa: E402  (FakeService re-exported for the suites)

import tool_relay  # noqa: E402

__all__ = ["FakeService", "Quorvex", "RunResult", "MeasuredPopen", "binary_path", "built_version", "runner_prefix",
           "sanitized", "memory_bound", "unquarantined", "target_os", "executable_name", "windows_path", "install_tool",
           "tool_program", "posix_paths", "wait_until", "alive", "console_output", "started", "FIXTURE_PROJECTS",
           "REPO_ROOT"]


def binary_path() -> Path:
    """The binary under test: QVX_BINARY, else the default preset's build."""
    return Path(os.environ.get("QVX_BINARY") or REPO_ROOT / "build" / "default" / "quorvex")


def built_version() -> str:
    """The version the build gave the binary under test, from the file that
    CMake writes beside it."""
    return (binary_path().parent / "version.txt").read_text().strip()


@functools.cache
def sanitized() -> bool:
    """Whether the binary under test was built with AddressSanitizer (the
    sanitize preset): its runtime's entry point is among the symbols it links."""
    with open(binary_path(), "rb") as binary:
        return b"__asan_init" in binary.read()


def memory_bound(mib: int) -> int:
    """A bound in bytes on a process's peak memory for work that needs at
    most `mib` MiB. A build with AddressSanitizer holds more for the same
    work: the shadow of every mapped byte and the quarantine of freed blocks
    (256 MiB by default) come on top, so it gets 300 MiB more, still far below
    the gigabytes that unbounded work would take."""
    return (mib + (300 if sanitized() else 0)) << 20


def unquarantined() -> dict[str, str]:
    """The environment under which a build with AddressSanitizer hands freed
    memory back at once instead of holding it in its quarantine, which fills
    with what a program frees: a peak measured so is the program's own (and
    the sanitizer's shadow). Empty for other builds."""
    return {"ASAN_OPTIONS": "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"} if sanitized() else {}


def wait_until(predicate: Callable[[], bool], timeout: float = 60.0) -> bool:
    """Checks predicate until it holds or timeout seconds have passed; True when
    it held. Tests wait on a fact (a process gone, a file written), not a time;
    the default is long enough for a machine whose every core is busy, and only
    a broken test waits it out."""
    give_up = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() >= give_up:
            return predicate()
        time.sleep(0.005)
    return True


def alive(pid: int) -> bool:
    """Whether pid still runs. A zombie waiting to be reaped is gone for every
    purpose here, and the process may end between any two looks at it."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as handle:
            state = handle.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def runner_prefix() -> list[str]:
    """What runs the binary: QVX_RUNNER split like a shell line (the wine
    loader for the Windows build), else nothing: the binary runs itself."""
    return shlex.split(os.environ.get("QVX_RUNNER", ""))


def target_os() -> str:
    """The system the binary under test was built for: "windows" for an .exe,
    else the system these tests run on."""
    return "windows" if binary_path().suffix.lower() == ".exe" else platform.system().lower()


def posix_paths(text: str) -> str:
    """Text the binary wrote, with the Windows build's paths as this system
    names them: the drive that wine maps to the root dropped, backslashes
    (also the doubled ones of quoted text) made slashes. Unchanged for a POSIX
    build; for tests that check which path a message names, not how the
    system spells it."""
    if target_os() != "windows":
        return text
    return re.sub(r"\b[A-Za-z]:/", "/", text.replace("\\\\", "/").replace("\\", "/"))


def windows_path(path: str | os.PathLike) -> str:
    """How a program under wine names a path of this system (wine maps the
    root to drive Z:)."""
    return "Z:" + os.fspath(path).replace("/", "\\")


def executable_name(base: str) -> str:
    """An executable's file name on the target system."""
    return base + ".exe" if target_os() == "windows" else base


def tool_program(script: str | os.PathLike) -> bytes:
    """The program that runs as the tool `script` fakes, on the target
    system: the script itself for a POSIX build; for the Windows build, a copy
    of the build's fake-tool.exe that runs the script through the suite's
    relay (tool_relay.py) wherever the product puts it."""
    if target_os() != "windows":
        return Path(script).read_bytes()
    return tool_relay.stand_in(binary_path().parent / "fake-tool.exe", Path(script))


def install_tool(path: str | os.PathLike, script: str | bytes) -> Path:
    """Writes the script that fakes a tool at `path` and, for the Windows
    build, its stand-in beside it (`path` + ".exe"), which the product finds
    on PATH as it finds the tool. Returns the file the product runs."""
    path = Path(path)
    write_executable(path, script.encode() if isinstance(script, str) else script)
    if target_os() != "windows":
        return path
    program = path.with_name(path.name + ".exe")
    write_executable(program, tool_program(path))
    return program


def _lower_own_peak() -> None:
    """Brings this process's peak resident memory down to what it holds now.
    The child starts as a copy of this process, whose peak the kernel counts
    as the child's until it runs the program: a test process that once held a
    large fake (thousands of links) would otherwise lend every later child of
    its worker that peak. What is freed is handed back first, so that only
    what this process still holds is lent."""
    if platform.system() != "Linux":
        return
    gc.collect()
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except (OSError, AttributeError):
        pass
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")  # resets the peak to the current resident size
    except OSError:
        pass


class MeasuredPopen(subprocess.Popen):
    """A child process that is reaped with wait4, which keeps the child's own
    peak resident memory in bytes (0 until it is reaped): that of the child
    and of what it waited for, never of another test's child, as the
    process-wide RUSAGE_CHILDREN would be. Popen reaps only through these two
    methods (poll; wait and communicate)."""

    peak_memory = 0

    def __init__(self, *args, **kwargs):
        _lower_own_peak()
        super().__init__(*args, **kwargs)

    def _reap(self, pid: int, flags: int) -> tuple[int, int]:
        reaped, status, usage = os.wait4(pid, flags)
        if reaped == self.pid:
            self.peak_memory = usage.ru_maxrss * 1024  # kilobytes on Linux
        return reaped, status

    def _internal_poll(self, _deadstate=None, **_):
        return super()._internal_poll(_deadstate, _waitpid=self._reap)

    def _try_wait(self, wait_flags):
        try:
            return self._reap(self.pid, wait_flags)
        except ChildProcessError:
            return super()._try_wait(wait_flags)


@dataclasses.dataclass
class RunResult:
    args: list[str]
    returncode: int
    stdout: str
    stderr: str
    cwd: Path
    # The run's own peak resident memory in bytes (0 for a run that timed out).
    peak_memory: int = 0

    def __str__(self) -> str:
        return (f"quorvex {' '.join(self.args)} (in {self.cwd}) exited {self.returncode}\n"
                f"--- stdout ---\n{self.stdout}--- stderr ---\n{self.stderr}")


# The binary's runs in the test now running (a pytest process runs one test
# at a time). When a test run through QVX_RUNNER fails, the conftest puts them
# in its report, for scripts/wine-reruns to tell whether the runner failed to
# start the binary.
RUNS: list[RunResult] = []
# The binary's runs that the test started and reads itself (pipes on both
# streams); a failed test's report gives each that has ended, and whose output
# the test never read, as one of RUNS: a run that wine ended at once shows so
# even when the test failed waiting for a request it never sent.
STARTED: list[tuple[list[str], subprocess.Popen, Path]] = []


def started(process: subprocess.Popen, args: list[str], cwd: Path) -> subprocess.Popen:
    STARTED.append((list(args), process, cwd))
    return process


def ended_unread_runs() -> list[RunResult]:
    """The runs of STARTED that have ended with their output still unread."""
    runs = []
    for args, process, cwd in STARTED:
        if process.poll() is None or process.stdout is None or process.stdout.closed:
            continue
        try:
            out, err = process.communicate(timeout=5)
        except (subprocess.TimeoutExpired, ValueError, OSError):
            continue
        text = [data if isinstance(data, str) else _text(data) for data in (out, err)]
        runs.append(RunResult(args, process.returncode, *(t.replace("\r\n", "\n") for t in text), cwd))
    return runs


class Quorvex:
    """Call it like the program: quorvex("--version", env={"CI": "true"}).

    Runs happen in `workdir` (empty unless a fixture project was copied into
    it) with only PATH, a temporary HOME, LANG=C.UTF-8 and QVX_HOSTS_FILE in
    the environment, plus what the test passes (None removes a variable).
    Under a runner (QVX_RUNNER) the runner's own WINE* settings pass too."""

    def __init__(self, binary: Path, root: Path, hosts_file: str | os.PathLike,
                 runner: list[str] | None = None) -> None:
        self.binary = Path(binary)
        # A Windows build runs through the runner; anything else runs itself.
        self.runner = list(runner) if runner is not None else (
            runner_prefix() if self.binary.suffix.lower() == ".exe" else [])
        self.workdir = root / "project"
        self.home = root / "home"
        self.hosts_file = os.fspath(hosts_file)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.home.mkdir(parents=True, exist_ok=True)

    def use_project(self, name: str) -> Path:
        """Replace the working folder with a fresh copy of a fixture project."""
        source = FIXTURE_PROJECTS / name
        if not source.is_dir():
            raise FileNotFoundError(f"no fixture project {source}")
        shutil.rmtree(self.workdir)
        shutil.copytree(source, self.workdir)
        return self.workdir

    def environment(self, extra: Mapping[str, str | None] | None = None) -> dict[str, str]:
        env = {
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "HOME": os.fspath(self.home),
            "LANG": "C.UTF-8",
            "QVX_HOSTS_FILE": self.hosts_file,
        }
        if self.runner:
            env.update({k: v for k, v in os.environ.items() if k.startswith("WINE")})
        for name, value in (extra or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        if self.runner and (extra or {}).get("PATH"):
            # wine gives a program the PATH of its prefix, not the caller's:
            # the folders a test put before the system's (its fake tools)
            # come first through WINEPATH, as Windows paths.
            system = set(os.environ.get("PATH", "").split(os.pathsep))
            added = [p for p in extra["PATH"].split(os.pathsep) if p and p not in system]
            if added:
                env["WINEPATH"] = ";".join(windows_path(p) for p in added)
        return env

    def run(self, *args: str, project: str | None = None, cwd: str | os.PathLike | None = None,
            env: Mapping[str, str | None] | None = None, timeout: float = 60,
            stdin: str | bytes | None = None) -> RunResult:
        if not self.binary.is_file():
            raise FileNotFoundError(
                f"quorvex binary not found at {self.binary}: build it or set QVX_BINARY")
        if project is not None:
            self.use_project(project)
        workdir = Path(cwd) if cwd is not None else self.workdir
        command = [*self.runner, os.fspath(self.binary), *args]
        # A session of its own, so that a time-out ends everything the binary
        # started (a restarted copy of itself, helpers it launched), not only
        # the binary: a survivor holding the output pipes would block the
        # read for ever. Whatever of the session is left when the run ends is
        # ended too, so that no test leaves processes behind for the next.
        process = MeasuredPopen(
            command,
            cwd=workdir,
            env=self.environment(env),
            stdin=subprocess.DEVNULL if stdin is None else subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            start_new_session=True,
        )
        data = stdin.encode() if isinstance(stdin, str) else stdin
        try:
            out, err = process.communicate(data, timeout=timeout)
        except subprocess.TimeoutExpired:
            _kill_group(process)
            out, err = process.communicate()
            partial = RunResult(list(args), -1, self._text(out), self._text(err), workdir)
            RUNS.append(partial)
            raise AssertionError(f"timed out after {timeout}s: {partial}") from None
        finally:
            _kill_group(process)
            process.wait()
        result = RunResult(list(args), process.returncode, self._text(out), self._text(err), workdir,
                           process.peak_memory)
        RUNS.append(result)
        return result

    __call__ = run

    def _text(self, data: bytes | None) -> str:
        text = _text(data)
        # A Windows program's text streams end lines with CR LF.
        return text.replace("\r\n", "\n") if self.binary.suffix.lower() == ".exe" else text


def console_output(command: list[str], cwd: Path, environment: dict, timeout: float) -> tuple[bytes, int | None]:
    """Runs `command` with its standard output and error on one
    pseudo-terminal, as a user's console is, and returns every byte it wrote
    there (line ends as the terminal writes them, CR LF) with its exit
    status, None when it ran past `timeout` and was ended."""
    master, slave = pty.openpty()
    process = subprocess.Popen(command, cwd=cwd, env=environment, stdin=subprocess.DEVNULL, stdout=slave,
                               stderr=slave, start_new_session=True)
    os.close(slave)
    output = bytearray()
    give_up = time.monotonic() + timeout
    try:
        while time.monotonic() < give_up:
            ready, _, _ = select.select([master], [], [], 0.1)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the console closed: every writer has ended
                break
            if not chunk:
                break
            output += chunk
        process.wait(timeout=max(0.1, give_up - time.monotonic()))
    except subprocess.TimeoutExpired:
        pass
    finally:
        os.close(master)
        timed_out = process.poll() is None
        if timed_out:
            _kill_group(process)
            process.wait()
    return bytes(output), None if timed_out else process.returncode


def _kill_group(process: subprocess.Popen) -> None:
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _text(data: bytes | None) -> str:
    return (data or b"").decode("utf-8", errors="replace")
