#!/usr/bin/env python3
"""Times two commands that do the same work, in interleaved pairs.

The runs alternate, ours, the peer's, ours, ..., so that both sides see the
same load; the figures are the median of the pairs and the ratio pair by
pair, with the machine's load at the start and the end. Not a test: the figures depend on the machine.

  pairs.py --title TEXT --ratio speed|time [--pairs N] [--repeat K]
           [--ours-prep SHELL] [--peer-prep SHELL] [--cwd DIR]
           --ours-name NAME --ours 'ARGV...' --peer-name NAME --peer 'ARGV...'

--ratio speed prints peer time / our time ("2.50x faster"); --ratio time
prints our time / peer time ("0.80x the peer's time"). A sample is K runs of
the command one after the other (for commands that take milliseconds). The
prep commands run through /bin/sh before each sample and are not timed. Both
commands write into a pipe that is read and dropped, never /dev/null (a tool
may notice /dev/null and skip its work). Peak memory is the largest
resident size of any one run.
"""

from __future__ import annotations

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import threading
import time


def load() -> str:
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run_once(argv: list[str], cwd: str | None) -> tuple[float, float, int]:
    """Wall seconds, processor seconds (user and system, all threads) and
    peak resident KiB of one run; output is drained."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def drain(stream, keep: list[bytes]) -> None:
        while True:
            chunk = stream.read(1 << 16)
            if not chunk:
                return
            if len(keep) < 16:
                keep.append(chunk)

    errs: list[bytes] = []
    t = threading.Thread(target=drain, args=(proc.stderr, errs))
    t.start()
    drain(proc.stdout, [])
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - start
    t.join()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0 and os.environ.get("PAIRS_ALLOW_FAILURE") != "1":
        sys.stderr.write(f"pairs.py: {shlex.join(argv)} exited {proc.returncode}\n")
        sys.stderr.write(b"".join(errs).decode(errors="replace"))
        sys.exit(1)
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def sample(argv: list[str], prep: str | None, cwd: str | None, repeat: int) -> tuple[float, float, int]:
    if prep:
        subprocess.run(["/bin/sh", "-c", prep], cwd=cwd, check=True)
    total = 0.0
    cpu = 0.0
    peak = 0
    for _ in range(repeat):
        t, c, m = run_once(argv, cwd)
        total += t
        cpu += c
        peak = max(peak, m)
    return total, cpu, peak


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("--title", required=True)
    p.add_argument("--ratio", choices=["speed", "time"], required=True)
    p.add_argument("--pairs", type=int, default=7)
    p.add_argument("--repeat", type=int, default=1)
    p.add_argument("--cwd")
    p.add_argument("--ours-name", required=True)
    p.add_argument("--ours", required=True)
    p.add_argument("--ours-prep")
    p.add_argument("--peer-name", required=True)
    p.add_argument("--peer", required=True)
    p.add_argument("--peer-prep")
    a = p.parse_args()
    if a.pairs < 5:
        p.error("at least 5 pairs")

    ours = shlex.split(a.ours)
    peer = shlex.split(a.peer)
    print(f"== {a.title}")
    print(f"ours:  {a.ours_name}: {shlex.join(ours)}")
    print(f"peer:  {a.peer_name}: {shlex.join(peer)}")
    if a.cwd:
        print(f"in:    {a.cwd}")
    if a.repeat > 1:
        print(f"each sample: {a.repeat} runs one after the other")
    load_before = load()

    rows = []
    unit = "x faster" if a.ratio == "speed" else "x the peer's time"
    print(f"{'pair':>4} {a.ours_name[:14]:>14} {a.peer_name[:14]:>14} {'ratio':>8}   processor time: ours, peer's")
    for i in range(a.pairs):
        got = {}
        for side, argv, prep in (("ours", ours, a.ours_prep), ("peer", peer, a.peer_prep)):
            got[side] = sample(argv, prep, a.cwd, a.repeat)
        to, tp = got["ours"][0], got["peer"][0]
        co, cp = got["ours"][1], got["peer"][1]
        ratio = tp / to if a.ratio == "speed" else to / tp
        rows.append((to, tp, ratio, got["ours"][2], got["peer"][2], co, cp))
        print(f"{i + 1:>4} {to:>13.3f}s {tp:>13.3f}s {ratio:>7.2f}x   {co:.3f}s, {cp:.3f}s", flush=True)

    med_o = statistics.median(r[0] for r in rows)
    med_p = statistics.median(r[1] for r in rows)
    med_r = statistics.median(r[2] for r in rows)
    mem_o = max(r[3] for r in rows) / 1024
    mem_p = max(r[4] for r in rows) / 1024
    print(f"median of {a.pairs} pairs: {a.ours_name} {med_o:.3f} s, {a.peer_name} {med_p:.3f} s; "
          f"ratio {med_r:.2f}{unit}")
    cpu_o = statistics.median(r[5] for r in rows)
    cpu_p = statistics.median(r[6] for r in rows)
    # On a busy machine a process waits for a processor much of its time:
    # the processor time it used is shown beside the time it took.
    print(f"processor time (user + system, median): {a.ours_name} {cpu_o:.3f} s, {a.peer_name} {cpu_p:.3f} s")
    print(f"peak memory: {a.ours_name} {mem_o:.1f} MB, {a.peer_name} {mem_p:.1f} MB")
    print(f"load (1, 5, 15 min): {load_before} before, {load()} after; {os.cpu_count()} processors")
    print(f"RESULT\t{a.title}\t{med_r:.3f}\t{med_o:.4f}\t{med_p:.4f}\t{mem_o:.1f}\t{load_before}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
