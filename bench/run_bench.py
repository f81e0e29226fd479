#!/usr/bin/env python3
"""The two halves of bench/run.sh.

  run_bench.py project TREE FILES       builds the benchmark project
  run_bench.py measure QUORVEX WORK URL RUNS
                                        runs quorvex --no-track and zip -r -6
                                        on WORK/tree and prints the figures
"""

from __future__ import annotations

import datetime
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

JOB_ID = "5e0b1c3d-7f2a-4b6e-9d8c-1a2b3c4d5e6f"
SOURCE = Path("/usr/include")
EXCERPT_BYTES = 3000

JOB_FILE = """# The benchmark's job: one test found by a static discovery command.
version: "0.1"
runson: linux
autosplit: true
concurrency: 1
globalTimeout: 30
testSuiteTimeout: 10
testDiscovery:
  type: raw
  mode: static
  command: ls tests/*.sh
testRunnerCommand: sh $test
"""

# (label, log line that starts the stage, log line that ends it); None stands
# for the process's start and end.
STAGES = [
    ("start-up: settings, version check, login", None, "Setting environment"),
    ("load and validation of the job file", "Parsing config", "Test Discovery Command"),
    ("discovery", "Test Discovery Command", "Test Discovery Result"),
    ("job creation", "Test Discovery Result", "Job ID:"),
    ("archive", "Creating archive of target directory", "Zip file size"),
    ("uploads: archive and job file", "Zip file size", "Successfully deleted code archive"),
    ("masked copy upload and dispatch", "Successfully deleted code archive", "Job progress won't be tracked"),
    ("end of the run", "Job progress won't be tracked", None),
]


def build_project(tree: Path, files: int) -> None:
    shutil.copytree(SOURCE, tree, symlinks=True)
    for link in [p for p in tree.rglob("*") if p.is_symlink()]:
        link.unlink()
    sources = sorted(p for p in tree.rglob("*") if p.is_file())
    count = len(sources)
    extra = tree / "excerpts"
    n = 0
    while count < files - 2:
        source = sources[n % len(sources)]
        folder = extra / f"d{n // 500:03d}"
        folder.mkdir(parents=True, exist_ok=True)
        with source.open("rb") as f:
            (folder / f"{n:05d}-{source.name}").write_bytes(f.read(EXCERPT_BYTES))
        n += 1
        count += 1
    (tree / "tests").mkdir(exist_ok=True)
    (tree / "tests" / "bench.sh").write_text("#!/bin/sh\necho bench\n")
    (tree / "quorvex.yaml").write_text(JOB_FILE)


def control(url: str, route: str, body: dict) -> None:
    request = urllib.request.Request(f"{url}/__fake/{route}", data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10):
        pass


def run_measured(command: list[str], cwd: Path, env: dict | None = None) -> tuple[float, float, int]:
    """(wall-clock start, seconds, peak resident KiB) of one command."""
    started_at = time.time()
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    err = process.stderr.read().decode(errors="replace") if process.stderr else ""
    if process.returncode != 0:
        raise SystemExit(f"run_bench: {' '.join(command)} exited {process.returncode}: {err}")
    return started_at, elapsed, usage.ru_maxrss


def log_times(log: Path) -> dict[str, float]:
    """The first time each message start was logged, as seconds since the epoch."""
    seen: dict[str, float] = {}
    for line in log.read_text().splitlines():
        try:
            record = json.loads(line)
        except ValueError:
            continue
        when = datetime.datetime.fromisoformat(record["time"].replace("Z", "+00:00")).timestamp()
        message = record.get("msg", "").lstrip()
        for _, begin, end in STAGES:
            for mark in (begin, end):
                if mark and message.startswith(mark) and mark not in seen:
                    seen[mark] = when
    return seen


def stage_times(marks: dict[str, float], started: float, ended: float) -> list[float | None]:
    times = []
    for _, begin, end in STAGES:
        a = started if begin is None else marks.get(begin)
        b = ended if end is None else marks.get(end)
        times.append(None if a is None or b is None else max(0.0, b - a))
    return times


def measure(quorvex: str, work: Path, url: str, runs: int) -> None:
    tree = work / "tree"
    home = work / "home"
    home.mkdir(exist_ok=True)
    control(url, "reception", {"answer": {"jobId": JOB_ID}})
    control(url, "vault", {"secrets": []})
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "LANG": "C.UTF-8", "CI": "true",
           "QVX_HOSTS_FILE": str(work / "hosts.json")}
    command = [quorvex, "--no-track", "--user", "bench", "--key", "bench-key"]

    # Interleaved pairs, ours then zip's, so both sides see the same load.
    with open("/proc/loadavg") as f:
        load_before = " ".join(f.read().split()[:3])
    pairs = []
    print(f"{'pair':>4} {'quorvex':>10} {'zip -r -6':>10} {'ratio':>7}")
    for i in range(runs):
        log = tree / "quorvex-cli.log"
        log.unlink(missing_ok=True)
        started, seconds, peak = run_measured(command, tree, env)
        stages = stage_times(log_times(log), started, started + seconds)
        urllib.request.urlopen(urllib.request.Request(f"{url}/__fake/requests", method="DELETE"), timeout=10)
        out = work / "ref.zip"
        out.unlink(missing_ok=True)
        _, zip_seconds, zip_peak = run_measured(["zip", "-r", "-6", "-q", str(out), "."], tree)
        pairs.append((seconds, zip_seconds, seconds / zip_seconds, peak, zip_peak, stages))
        print(f"{i + 1:>4} {seconds:>9.3f}s {zip_seconds:>9.3f}s {seconds / zip_seconds:>6.2f}x", flush=True)

    files = sum(1 for p in tree.rglob("*") if p.is_file())
    size = sum(p.stat().st_size for p in tree.rglob("*") if p.is_file())
    ratio = statistics.median(p[2] for p in pairs)
    # The stages of the run whose time is the median of ours.
    middle = sorted(pairs, key=lambda p: p[0])[len(pairs) // 2]
    print(f"project: {files} files, {size / 1e6:.1f} MB; peer: zip -r -6 -q ref.zip . in the project")
    print(f"stages of quorvex --no-track (its median run):")
    for (label, _, _), t in zip(STAGES, middle[5]):
        print(f"  {label:<42} {'n/a' if t is None else f'{t:7.3f} s'}")
    print(f"median of {len(pairs)} pairs: quorvex {statistics.median(p[0] for p in pairs):.3f} s, "
          f"zip -r -6 {statistics.median(p[1] for p in pairs):.3f} s "
          f"({(work / 'ref.zip').stat().st_size / 1e6:.1f} MB)")
    print(f"ratio whole run / zip -r -6: {ratio:.2f} (target at most 0.50)")
    print(f"peak memory: quorvex {max(p[3] for p in pairs) / 1024:.0f} MB (target under 300 MB), "
          f"zip {max(p[4] for p in pairs) / 1024:.0f} MB")
    with open("/proc/loadavg") as f:
        print(f"load (1, 5, 15 min): {load_before} before, {' '.join(f.read().split()[:3])} after")


def main() -> None:
    if len(sys.argv) == 4 and sys.argv[1] == "project":
        build_project(Path(sys.argv[2]), int(sys.argv[3]))
    elif len(sys.argv) == 6 and sys.argv[1] == "measure":
        measure(sys.argv[2], Path(sys.argv[3]), sys.argv[4], int(sys.argv[5]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
