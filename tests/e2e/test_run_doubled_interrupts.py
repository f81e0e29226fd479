"""One Ctrl-C that reaches the run as two signals is one interrupt. A launcher
that passes Ctrl-C on to the program it started, while the terminal signals
the whole foreground group too (a package runner, a CI agent that signals
every process of a tree), doubles each keypress a millisecond apart; signals
sent twice to the run's group do the same. Each such run aborts its job once,
ends with status 1 and leaves nothing it staged. A second interrupt that
really is one (later than 100 ms) lets the abort on its way be answered, for
at most 5 s, and then ends the run at once. The abort's fate is always said,
on the console and in the log, before the run ends: an abort the service
does not answer is given 5 s from its sending, so that a CI runner that
kills 10 s after its interrupt hears of it."""

from __future__ import annotations

import os
import random
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from fakeservice import Response
from harness import wait_until
from test_run import CREDENTIALS, FAST, JOB, script_service
from test_run_interrupt_stress import Interruption, one_run, side_by_side, staged_leftovers
from test_signals import end_all

pytestmark = pytest.mark.posix_only(reason="POSIX signals sent to the run's process group")

ABORTS = "*/v1.0/abort/*"
# The log file's record of an abort the service answered.
ABORT_ANSWERED = '"msg":"Job aborted"'
POLL = ("GET", f"*/v1.0/job/{JOB}")

# A launcher as a package runner is one: it starts the program in its own
# process group, which a terminal's Ctrl-C reaches whole, and passes each
# interrupt and terminate signal it gets on to the program as well.
LAUNCHER = """\
import signal, subprocess, sys
child = subprocess.Popen(sys.argv[1:])
def forward(sig, _frame):
    child.send_signal(sig)
signal.signal(signal.SIGINT, forward)
signal.signal(signal.SIGTERM, forward)
code = child.wait()
sys.exit(code if code >= 0 else 128 - code)
"""

# The requests a doubled interrupt is aimed at, at a random moment around
# each (see test_run_interrupt_stress.one_run): while it waits, just after
# its answer, or while the job is tracked.
TARGETS = {
    "dispatch": ("POST", "*/api/dispatcher"),
    "code upload": ("PUT", f"/minio/{JOB}/quorvex-code-{JOB}.zip"),
    "tracking": POLL,
}
INTERRUPTS = (signal.SIGINT, signal.SIGTERM)
LANES = 4
RUNS_PER_LANE = 30
SEED = 20250301
LONGEST_GAP = 0.002  # between the two signals sent to the group


def aborted_jobs(fake) -> list[str]:
    return [r.path.rsplit("/", 1)[-1] for r in fake.requests("PUT", ABORTS)]


def doubled(rng: random.Random, launcher: Path) -> Interruption:
    """A Ctrl-C that reaches the run twice: passed on by a launcher, or two
    signals sent to the run's group up to 2 ms apart."""
    first, second = rng.choice(INTERRUPTS), rng.choice(INTERRUPTS)
    if rng.random() < 0.5:
        return Interruption(f"{signal.Signals(first).name} passed on by the launcher",
                            lambda process: os.killpg(process.pid, first),
                            launcher=(sys.executable, os.fspath(launcher)))
    gap = rng.uniform(0, LONGEST_GAP)

    def send(process: subprocess.Popen) -> None:
        os.killpg(process.pid, first)
        time.sleep(gap)
        os.killpg(process.pid, second)

    return Interruption(f"{signal.Signals(first).name} then {signal.Signals(second).name} {gap * 1000:.2f} ms apart",
                        send)


def heard(err: str) -> list[str]:
    """The service answered the abort: nothing failed, and the run said
    once that it stops."""
    problems = []
    if "Job abort failed." in err:
        problems.append("says the abort failed")
    if err.count("Stopping the run.") != 1:
        problems.append(f"said {err.count('Stopping the run.')} times that it stops")
    return problems


def test_a_doubled_ctrl_c_aborts_the_job_once_in_every_run(tmp_path):
    launcher = tmp_path / "launcher.py"
    launcher.write_text(LAUNCHER)
    failures = side_by_side(
        tmp_path, lambda fake, runner, rng: one_run(fake, runner, rng, TARGETS, doubled(rng, launcher), heard), LANES,
        RUNS_PER_LANE, SEED)
    assert not failures, f"{len(failures)} of {LANES * RUNS_PER_LANE} runs:\n" + "\n\n".join(failures[:5])


def start(quorvex) -> tuple[subprocess.Popen, Path]:
    """The run in a process group of its own, as a terminal starts a job."""
    project = quorvex.use_project("run-static")
    process = subprocess.Popen([os.fspath(quorvex.binary), *CREDENTIALS], cwd=project, env=quorvex.environment(FAST),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    return process, project


def taken(project: Path) -> bool:
    """Whether the run has taken its first interrupt."""
    log = project / "quorvex-cli.log"
    return log.exists() and "received C-c" in log.read_text(errors="replace")


def test_an_interrupt_and_a_terminate_signal_1_ms_apart_are_one_interrupt(quorvex, fake):
    script_service(fake, running_for=2000)
    process, project = start(quorvex)
    try:
        fake.wait_for(*POLL, count=2, timeout=60)
        os.killpg(process.pid, signal.SIGINT)
        time.sleep(0.001)
        os.killpg(process.pid, signal.SIGTERM)
        out, err = process.communicate(timeout=60)
    finally:
        end_all(process)
    out, err = out.decode(errors="replace"), err.decode(errors="replace")
    assert process.returncode == 1, (out, err)
    assert aborted_jobs(fake) == [JOB]
    # The run went the graceful way to its end: its last line says what
    # happened, and the abort the service answered is said as such.
    assert err.count("Stopping the run. Press Ctrl-C again to end it at once.") == 1, err
    assert "ERR::JOB::ABT     The run was interrupted." in err, err
    assert "Job abort failed." not in err, err
    assert "Job aborted" in out, out
    assert staged_leftovers(project) == []


# What the console and the log say of an abort that got no answer in time.
UNANSWERED = "the service did not answer the abort within 5 s: the job may still run"


@pytest.mark.parametrize("answer", ["held", "given after 1 s"])
def test_a_second_interrupt_waits_for_the_abort_on_its_way_for_at_most_5_s(quorvex, fake, answer):
    script_service(fake, running_for=2000)
    fake.on("PUT", ABORTS, Response(hold="abort", own=True))
    process, project = start(quorvex)
    try:
        fake.wait_for(*POLL, count=2, timeout=60)
        os.killpg(process.pid, signal.SIGINT)
        fake.wait_held("abort", timeout=60)
        assert wait_until(lambda: taken(project)), "the first interrupt was not taken"
        time.sleep(1)
        second = time.monotonic()
        os.killpg(process.pid, signal.SIGINT)
        released = None
        if answer != "held":
            time.sleep(1)
            released = time.monotonic()
            fake.release("abort")
        process.wait(timeout=60)
        ended = time.monotonic()
        out, err = process.communicate(timeout=60)
    finally:
        end_all(process)
    out, err = out.decode(errors="replace"), err.decode(errors="replace")
    log = (project / "quorvex-cli.log").read_text(errors="replace")
    assert process.returncode == 1, err
    assert aborted_jobs(fake) == [JOB], "the abort the first interrupt sent is the only one"
    assert staged_leftovers(project) == []
    if released is None:
        # The abort's own time, 5 s from its sending (about 4 s after the
        # second interrupt), ends before the second interrupt's bound: its
        # fate is said, on the console and in the log, and the run ends
        # within 5 s of the second.
        assert ended - second < 5, ended - second
        assert UNANSWERED in out + err, (out, err)
        assert UNANSWERED in log
        assert ABORT_ANSWERED not in log
        assert "Facing problem in connecting" not in out + err + log
    else:
        # The answer ends the wait: the run ends after it, before the bound.
        assert released <= ended < second + 5, (ended - second, released - second)
        assert ABORT_ANSWERED in log
        assert "Job aborted" in out, out


# A CI runner's end of a job: an interrupt, a terminate signal 7.5 s later,
# a kill 2.5 s after that.
RUNNER_TERMINATES = 7.5
RUNNER_KILLS = 10.0
# The abort's fate is said within this long of the interrupt, before any
# runner kills.
FATE_BOUND = 8.0
# Runs, each with the abort held far longer than the runner waits; 60 were
# made while the code was written.
RUNNER_RUNS = 3


@pytest.mark.parametrize("run", range(RUNNER_RUNS))
def test_an_unanswered_abort_is_said_before_a_runner_kills_the_run(quorvex, fake, run):
    script_service(fake, running_for=2000)
    fake.on("PUT", ABORTS, Response(hold="abort", own=True))
    process, project = start(quorvex)
    said: list[float] = []
    lines: list[str] = []

    def read_console() -> None:
        for line in iter(process.stdout.readline, b""):
            lines.append(line.decode(errors="replace"))
            if UNANSWERED in lines[-1]:
                said.append(time.monotonic())

    # The log file is written just after the console: the moment the line
    # is in it is watched on its own.
    logged: list[float] = []
    log_file = project / "quorvex-cli.log"
    ended = threading.Event()

    def watch_log() -> None:
        # A last look once the run has ended: the line may have come just
        # before its end.
        while True:
            last = ended.is_set()
            if log_file.exists() and UNANSWERED in log_file.read_text(errors="replace"):
                logged.append(time.monotonic())
                return
            if last:
                return
            ended.wait(0.05)

    reader = threading.Thread(target=read_console, daemon=True)
    reader.start()
    watcher = threading.Thread(target=watch_log, daemon=True)
    try:
        fake.wait_for(*POLL, count=2, timeout=60)
        watcher.start()
        interrupted = time.monotonic()
        os.killpg(process.pid, signal.SIGINT)
        for at, sig in ((RUNNER_TERMINATES, signal.SIGTERM), (RUNNER_KILLS, signal.SIGKILL)):
            try:
                process.wait(timeout=max(0.0, interrupted + at - time.monotonic()))
                break
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, sig)
        process.wait(timeout=60)
        reader.join(timeout=60)
        err = process.stderr.read().decode(errors="replace")
    finally:
        fake.release("abort")
        end_all(process)
        ended.set()
        if watcher.is_alive():
            watcher.join(timeout=60)
    log = log_file.read_text(errors="replace")
    assert said, ("".join(lines), err, log[-4000:])
    assert said[0] - interrupted < FATE_BOUND, said[0] - interrupted
    assert logged, log[-4000:]
    assert logged[0] - interrupted < FATE_BOUND, logged[0] - interrupted
    assert "Facing problem in connecting" not in "".join(lines) + err + log
    assert process.returncode == 1, "".join(lines) + err
    assert "ERR::JOB::ABT     Job abort failed." in err, err
    assert aborted_jobs(fake) == [JOB]
    assert staged_leftovers(project) == []
