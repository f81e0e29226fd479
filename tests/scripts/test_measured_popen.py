"""The peak memory the end-to-end harness measures is the child's own: a
large child that ran before, in the same test process, does not raise the
peak of a small one, whichever way the small one is reaped."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import MeasuredPopen, wait_until  # noqa: E402

MIB = 1 << 20


def child(mib: int) -> list[str]:
    """A program that writes mib MiB, so that they are resident, and ends."""
    return [sys.executable, "-c", f"b = b'x' * ({mib} << 20)"]


def by_polling(process: MeasuredPopen) -> None:
    assert wait_until(lambda: process.poll() is not None)


REAPERS = {
    "wait": lambda process: process.wait(),
    "wait with a time-out": lambda process: process.wait(timeout=120),
    "communicate": lambda process: process.communicate(timeout=120),
    "poll": by_polling,
}


@pytest.mark.parametrize("reap", REAPERS.values(), ids=REAPERS.keys())
def test_a_small_child_after_a_large_one_measures_small(reap):
    large = MeasuredPopen(child(300))
    large.wait()
    assert large.peak_memory >= 300 * MIB
    small = MeasuredPopen(child(0), stdout=subprocess.PIPE)
    reap(small)
    assert small.returncode == 0
    assert 0 < small.peak_memory < 100 * MIB, small.peak_memory


def test_a_small_child_of_a_test_that_once_held_much_measures_small():
    held = bytearray(300 * MIB)  # resident: bytearray writes its zeros
    del held
    small = MeasuredPopen(child(0))
    small.wait()
    assert 0 < small.peak_memory < 100 * MIB, small.peak_memory
