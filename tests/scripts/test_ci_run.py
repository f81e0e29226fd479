"""The CI run's step runners: a chain of steps run side by side with others
fails the run when any of its steps fails, names each step's time, and still
lets the other chains end."""

from __future__ import annotations

import re
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CI_RUN = ROOT / ".ci" / "run"


def functions() -> str:
    """The definitions of `timed` and `side_by_side` as .ci/run holds them."""
    text = CI_RUN.read_text()
    found = [re.search(rf"^{name}\(\) \{{\n.*?^\}}\n", text, re.M | re.S) for name in ("timed", "side_by_side")]
    assert all(found), "the CI run defines timed and side_by_side"
    return "".join(match.group(0) for match in found)


def run_chains(*chains: str) -> subprocess.CompletedProcess:
    script = functions() + "export -f timed\nside_by_side \"$@\"\n"
    return subprocess.run(["bash", "-c", script, "ci", *chains], capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("failing", [
    "timed false && timed true",           # the first step of a chain
    "timed true && timed sh -c 'exit 3'",  # its last step
])
def test_a_failed_step_in_a_chain_fails_the_run(failing):
    result = run_chains("timed true", failing)
    assert result.returncode != 0, result.stdout
    assert re.search(r"^ci: '.*' \(side by side\) ended after \d+ s with status [1-9]", result.stdout, re.M)
    # The chain that passed was shown whole too.
    assert "=== timed true\n" in result.stdout
    # The failed chain is shown once more, last, where the run's tail is read.
    assert result.stdout.rsplit("=== ", 1)[1].startswith(f"failed: {failing} (the end of its output)\n"), result.stdout


def test_chains_that_pass_pass_the_run_and_time_each_step():
    result = run_chains("timed true && timed echo done", "timed true")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "ci: 'echo done' took" in result.stdout and "done\n" in result.stdout
    assert result.stdout.count("with status 0") == 2
