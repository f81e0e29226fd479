"""The fuzz runner's verdict and what it prints: a failing target fails the
run, and its log and input come after the table, where a log cut to its tail
still shows them."""

from __future__ import annotations

import base64
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "run-fuzzers"

# Stand-ins for libFuzzer binaries: they take its options, print its final
# statistics, and the crashing one saves its input under the artifact prefix.
PASSING = """#!/bin/sh
echo "#100 DONE cov: 12 ft: 34"
echo "stat::number_of_executed_units: 100"
"""
CRASHING = """#!/bin/sh
for a in "$@"; do case "$a" in -artifact_prefix=*) prefix="${a#-artifact_prefix=}";; esac; done
printf 'bad\\001input' > "${prefix}0123"
echo "==1==ERROR: AddressSanitizer: heap-use-after-free"
exit 1
"""


def make_target(build: Path, name: str, body: str) -> None:
    exe = build / f"fuzz_{name}"
    exe.write_text(body)
    exe.chmod(0o755)


def run(build: Path, *targets: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([str(SCRIPT), str(build), "1", *targets], cwd=ROOT, text=True,
                          capture_output=True, env={"PATH": "/usr/bin:/bin", "JOBS": "2"}, check=False)


def test_all_targets_passing_print_their_figures_and_pass(tmp_path: Path) -> None:
    make_target(tmp_path, "alpha", PASSING)
    make_target(tmp_path, "beta", PASSING)
    done = run(tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    rows = done.stdout.splitlines()
    assert rows[1].split() == ["alpha", "100", "12", "34"]
    assert rows[2].split() == ["beta", "100", "12", "34"]


def test_a_crash_fails_the_run_and_ends_the_output_with_its_log_and_input(tmp_path: Path) -> None:
    make_target(tmp_path, "alpha", CRASHING)
    make_target(tmp_path, "beta", PASSING)
    done = run(tmp_path)
    assert done.returncode != 0
    out = done.stdout
    assert out.splitlines()[1].split() == ["alpha", "FAILED"]
    # The failure follows the whole table, so a tail of the output carries it.
    assert out.index("beta ") < out.index("run-fuzzers: alpha failed")
    assert "heap-use-after-free" in out
    saved = tmp_path / "crash-alpha-0123"
    assert saved.read_bytes() == b"bad\x01input"
    assert base64.b64encode(b"bad\x01input").decode() in out


def test_an_unknown_target_is_refused(tmp_path: Path) -> None:
    make_target(tmp_path, "alpha", PASSING)
    done = run(tmp_path, "gamma")
    assert done.returncode != 0
    assert "no target gamma" in done.stderr
