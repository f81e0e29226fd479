#!/usr/bin/env python3
"""Memory and time of an artifact download as its links grow: `quorvex
--download-artifacts` for a job whose one task left SMALL (default 500) and
LARGE (default 5,000) small files, against curl fetching the same links into
the same layout, 8 at a time (the client's parallel link count):

  curl -sS --parallel --parallel-max 8 -K LIST

served by the test suite's fake service on loopback, in this process. The
runs go in rounds, ours at SMALL, ours at LARGE, curl at SMALL, curl at
LARGE, so that every side sees the same load; a run's peak memory is its
largest resident size (GNU time's %M). The figures are the medians over the rounds:
our peak at LARGE over our peak at SMALL (target: at most 1.5, since
workers, not links, hold memory), our peak and time at LARGE against
curl's, and the machine's load. Every run must save every file.
Not a test: the figures depend on the machine.

  bench/download-links.py [--rounds N] [--small N] [--large N]

BUILD_DIR (default build/default) is where quorvex is built, unless QUORVEX
names a binary built already.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests/e2e"))
sys.path.insert(0, str(ROOT / "tests"))

from harness import FakeService, Quorvex  # noqa: E402
from test_run import CREDENTIALS, FAST  # noqa: E402
from test_run_downloads import job_file  # noqa: E402
from test_run_under_limits import serve_links  # noqa: E402

PARALLEL = 8


def load() -> str:
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def quorvex_binary() -> str:
    """QUORVEX, else quorvex built in BUILD_DIR (default build/default)."""
    quorvex = os.environ.get("QUORVEX")
    if quorvex:
        return quorvex
    build = Path(os.environ.get("BUILD_DIR", ROOT / "build/default"))
    if not (build / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "--target", "quorvex", "-j", os.environ.get("JOBS", "3")],
                   check=True, stdout=subprocess.DEVNULL)
    return str(build / "quorvex")


def measured(argv: list[str], cwd: Path, env: dict | None) -> tuple[float, int, bytes]:
    """Wall seconds and peak resident KiB of one run, and its output; a run
    that fails ends the benchmark. GNU time starts the command and gives its
    peak: what wait4 gives for a process counts the memory of the process it
    was forked from, which here would be this one, with the fake service and
    all it has recorded."""
    peak_file = cwd.parent / "peak.txt"
    start = time.monotonic()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", str(peak_file), "--", *argv], cwd=cwd, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.read()
    code = proc.wait()
    elapsed = time.monotonic() - start
    if code != 0:
        sys.exit(f"download-links.py: {argv[0]} exited {code}:\n{out.decode(errors='replace')[-3000:]}")
    return elapsed, int(peak_file.read_text().split()[-1]), out


def files_under(folder: Path) -> set[str]:
    return {p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file()}


class Sides:
    """The two downloaders over one fake service."""

    def __init__(self, binary: str, work: Path) -> None:
        self.fake = FakeService().start()
        self.quorvex = Quorvex(Path(binary), work, self.fake.hosts_file(work / "hosts.json"))
        self.work = work

    def close(self) -> None:
        self.fake.stop()

    def serve(self, count: int) -> list[str]:
        self.fake.artifacts.reset()
        return serve_links(self.fake, count)

    def ours(self, count: int) -> tuple[float, int]:
        names = self.serve(count)
        job_file(self.quorvex)
        took, peak, out = measured([str(self.quorvex.binary), *CREDENTIALS, "--download-artifacts"],
                                   self.quorvex.workdir, self.quorvex.environment(FAST))
        saved = files_under(self.quorvex.workdir / "artifacts")
        if saved != set(names) or b"Job artifacts downloaded successfully" not in out:
            sys.exit(f"download-links.py: quorvex saved {len(saved)} of {len(names)} files:\n"
                     f"{out.decode(errors='replace')[-3000:]}")
        return took, peak

    def curl(self, count: int) -> tuple[float, int]:
        names = self.serve(count)
        into = self.work / "curl"
        shutil.rmtree(into, ignore_errors=True)
        into.mkdir()
        listing = self.work / "curl.list"
        # The same links as the fake gives the client, each to the file the
        # client would save it as.
        listing.write_text("".join(f'url = "{self.fake.url}/artefacts/t1/logs/{Path(n).name}"\n'
                                   f'output = "{into / n}"\n' for n in names))
        took, peak, out = measured(["curl", "-sS", "--fail", "--create-dirs", "--parallel", "--parallel-max",
                                    str(PARALLEL), "-K", str(listing)], into, None)
        saved = files_under(into)
        if saved != set(names):
            sys.exit(f"download-links.py: curl saved {len(saved)} of {len(names)} files:\n"
                     f"{out.decode(errors='replace')[-3000:]}")
        return took, peak


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--small", type=int, default=500)
    p.add_argument("--large", type=int, default=5000)
    a = p.parse_args()
    if a.rounds < 5:
        p.error("at least 5 rounds")
    for tool, package in (("curl", "curl"), ("/usr/bin/time", "time")):
        if shutil.which(tool) is None:
            sys.exit(f"download-links.py: {tool} is not installed (scripts/install-deps.sh bench installs {package})")

    binary = quorvex_binary()
    work = Path(tempfile.mkdtemp(prefix="qvx-bench-links-"))
    sides = Sides(binary, work)
    load_before = load()
    rows = []
    print(f"== artifact download of {a.small} and {a.large} links: quorvex --download-artifacts, "
          f"curl --parallel-max {PARALLEL}")
    print(f"{'round':>5} {'ours ' + str(a.small):>14} {'ours ' + str(a.large):>14} {'curl ' + str(a.small):>14} "
          f"{'curl ' + str(a.large):>14}   (peak MB, seconds)")
    try:
        for i in range(a.rounds):
            row = (sides.ours(a.small), sides.ours(a.large), sides.curl(a.small), sides.curl(a.large))
            rows.append(row)
            print(f"{i + 1:>5} " + " ".join(f"{m / 1024:>6.1f} {t:>6.2f}s" for t, m in row), flush=True)
    finally:
        sides.close()
        shutil.rmtree(work, ignore_errors=True)

    def med(k: int, field: int) -> float:
        return statistics.median(r[k][field] for r in rows)

    growth = statistics.median(r[1][1] / r[0][1] for r in rows)
    curl_growth = statistics.median(r[3][1] / r[2][1] for r in rows)
    memory_ratio = statistics.median(r[1][1] / r[3][1] for r in rows)
    time_ratio = statistics.median(r[1][0] / r[3][0] for r in rows)
    print(f"median peak memory: ours {med(0, 1) / 1024:.1f} MB at {a.small} links, {med(1, 1) / 1024:.1f} MB at "
          f"{a.large}; curl {med(2, 1) / 1024:.1f} MB and {med(3, 1) / 1024:.1f} MB")
    print(f"our peak at {a.large} links over our peak at {a.small}: {growth:.2f}x (target at most 1.5x); "
          f"curl's: {curl_growth:.2f}x")
    print(f"median time: ours {med(0, 0):.2f} s and {med(1, 0):.2f} s; curl {med(2, 0):.2f} s and {med(3, 0):.2f} s")
    print(f"at {a.large} links, ours against curl: peak memory {memory_ratio:.2f}x, time {time_ratio:.2f}x")
    print(f"load (1, 5, 15 min): {load_before} before, {load()} after; {os.cpu_count()} processors")
    print(f"RESULT\tdownload links\t{growth:.3f}\t{memory_ratio:.3f}\t{time_ratio:.3f}\t{load_before}")
    return 0 if growth <= 1.5 else 1


if __name__ == "__main__":
    sys.exit(main())
