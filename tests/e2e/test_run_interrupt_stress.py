"""Interrupts at random moments once the job exists: each run, whatever the
signal (interrupt, terminate or hang-up) and whatever ended first inside it
(the step the signal cancelled, the pipeline's error, the end of its tasks),
sends exactly one abort for its job and leaves nothing it staged in the
project. Several runs go side by side, each against a fake of its own, as on a
loaded machine; the moments come from a seeded generator, so a failing run
can be told again by its lane and number."""

from __future__ import annotations

import dataclasses
import os
import random
import signal
import subprocess
import threading
import time
from pathlib import Path
from typing import Callable

import pytest

from fakeservice import FakeService, Response
from harness import Quorvex, binary_path, wait_until
from test_run import CREDENTIALS, FAST, JOB, script_service
from test_signals import end_all

pytestmark = pytest.mark.posix_only(reason="POSIX signals sent to the binary")

# The requests a signal is aimed at: each reaches the fake, which answers it
# after a random stall, and the signal follows its arrival at a random moment,
# so that it lands while the request waits, just after its answer, or once
# the job is tracked.
TARGETS = {
    "dispatch": ("POST", "*/api/dispatcher"),
    "code upload": ("PUT", f"/minio/{JOB}/quorvex-code-{JOB}.zip"),
    "job file upload": ("PUT", f"/minio/{JOB}/{JOB}.yaml"),
    "masked copy upload": ("PUT", f"/minio/{JOB}/raw.yaml"),
}
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
LANES = 4
RUNS_PER_LANE = 52
SEED = 20240611
LATEST_SIGNAL = 0.5  # seconds after the request reached the fake
LONGEST_STALL = 0.3


def staged_leftovers(project: Path) -> list[str]:
    return sorted(p.name for p in project.rglob("*")
                  if (p.name.startswith("quorvex-code-") and p.suffix == ".zip")
                  or (p.name.startswith("mask-") and p.suffix == ".yaml"))


@dataclasses.dataclass
class Interruption:
    """How one run is interrupted: what a failure says of it, the signals
    sent once the moment has come, and the launcher the run is started
    under (the command in front of the binary), if any."""
    how: str
    send: Callable[[subprocess.Popen], None]
    launcher: tuple[str, ...] = ()


def one_run(fake: FakeService, runner: Quorvex, rng: random.Random, targets: dict[str, tuple[str, str]],
            interruption: Interruption, heard: Callable[[str], list[str]] = lambda err: []) -> str | None:
    """One run interrupted at a random moment around one of `targets`; what
    was wrong with it, or None. `heard` names what was wrong with its
    standard error."""
    target = rng.choice(sorted(targets))
    stall = rng.uniform(0, LONGEST_STALL)
    after = rng.uniform(0, LATEST_SIGNAL)
    what = f"{interruption.how} {after:.3f} s after the {target} arrived (answered after {stall:.3f} s)"

    fake.clear_rules()
    fake.clear_requests()
    # A job that keeps running: only the signal ends the run.
    script_service(fake, running_for=2000)
    method, path = targets[target]
    fake.on(method, path, Response(delay=stall, own=True))
    project = runner.use_project("run-static")
    process = subprocess.Popen([*interruption.launcher, os.fspath(runner.binary), *CREDENTIALS], cwd=project,
                               env=runner.environment(FAST), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    try:
        # Only this run's request counts, not one the previous run sent as
        # it ended that the fake reads late: every target comes after the
        # job's creation.
        created = fake.wait_for("POST", "*/api/init", timeout=120)[0].time
        if not wait_until(lambda: any(r.time > created for r in fake.requests(method, path)), timeout=120):
            return f"{what}: the {target} never came"
        time.sleep(after)
        interruption.send(process)
        out, err = process.communicate(timeout=120)
    except (TimeoutError, subprocess.TimeoutExpired) as e:
        return f"{what}: {e}"
    finally:
        end_all(process)
    err = err.decode(errors="replace")
    aborts = [r.path.rsplit("/", 1)[-1] for r in fake.requests("PUT", "*/v1.0/abort/*")]
    problems = []
    if aborts != [JOB]:
        problems.append(f"aborts {aborts}")
    if process.returncode != 1:
        problems.append(f"exit status {process.returncode}")
    if left := staged_leftovers(project):
        problems.append(f"left {left}")
    problems += heard(err)
    if not problems:
        return None
    log = (project / "quorvex-cli.log").read_text(errors="replace") if (project / "quorvex-cli.log").exists() else ""
    return f"{what}: {', '.join(problems)}\n{err}\n--- log tail ---\n{log[-3000:]}"


def side_by_side(root: Path, run: Callable[[FakeService, Quorvex, random.Random], str | None], lanes: int,
                 runs_per_lane: int, seed: int) -> list[str]:
    """`lanes` lanes of `runs_per_lane` runs each, side by side, each lane
    against a fake of its own and with a generator seeded from `seed` and its
    number; what was wrong with each run that failed."""
    failures: list[str] = []

    def lane(number: int) -> None:
        rng = random.Random(seed + number)
        with FakeService() as fake:
            hosts = fake.hosts_file(root / f"hosts-{number}.json")
            runner = Quorvex(binary_path(), root / f"lane-{number}", hosts)
            for n in range(runs_per_lane):
                try:
                    problem = run(fake, runner, rng)
                except Exception as e:  # noqa: BLE001 (a lane reports, the test decides)
                    problem = f"{type(e).__name__}: {e}"
                if problem:
                    failures.append(f"lane {number} run {n}: {problem}")

    threads = [threading.Thread(target=lane, args=(n,)) for n in range(lanes)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return failures


def one_signal(rng: random.Random) -> Interruption:
    sig = rng.choice(SIGNALS)
    return Interruption(signal.Signals(sig).name, lambda process: process.send_signal(sig))


def test_every_interrupt_once_the_job_exists_sends_exactly_one_abort(tmp_path):
    failures = side_by_side(tmp_path, lambda fake, runner, rng: one_run(fake, runner, rng, TARGETS, one_signal(rng)),
                            LANES, RUNS_PER_LANE, SEED)
    assert not failures, f"{len(failures)} of {LANES * RUNS_PER_LANE} runs:\n" + "\n\n".join(failures[:5])
