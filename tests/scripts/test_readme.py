"""The README serves a user first: its first screen says what the program
is, how to build and install it, what a job file looks like, how to give the
credentials, how to run it once and what its exit statuses mean. Everything
for people who work on the code lives in the developer document it links."""

from __future__ import annotations

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
# What a terminal of 70 lines shows of the file as written.
FIRST_SCREEN = "".join(README.read_text(encoding="utf-8").splitlines(keepends=True)[:70])

TOPICS = {
    "what it is": [r"command-line client", r"test-execution service"],
    "build and install": [r"\bmake demo\b", r"\bmake test\b", r"\bmake test-windows\b", r"build/default/quorvex",
                          r"make install PREFIX=", r"\bPATH\b"],
    "a job file": [r"quorvex\.yaml", r"```yaml\n(?:.*\n)*?testDiscovery:\n(?:.*\n)*?testRunnerCommand: .*\n```"],
    "credentials": [r"--user", r"--key", r"QZ_USERNAME", r"QZ_ACCESS_KEY", r"`\.env`"],
    "one run": [r"## One run\n\n```sh\n(?:.*\n)*?quorvex\b.*\n```", r"summary"],
    "exit statuses": [r"## Exit status", r"\n\| 0 \|", r"\n\| 1 \|", r"\n\| 2 \|"],
}


@pytest.mark.parametrize("topic", TOPICS)
def test_the_first_screen_answers(topic):
    for pattern in TOPICS[topic]:
        assert re.search(pattern, FIRST_SCREEN), f"{topic}: no {pattern!r} in the README's first 70 lines"


def test_the_developer_document_is_linked_and_holds_the_ci_figures():
    readme = README.read_text(encoding="utf-8")
    assert "(CONTRIBUTING.md)" in readme
    contributing = (ROOT / "CONTRIBUTING.md").read_text(encoding="utf-8")
    assert re.search(r"^## CI$", contributing, re.M)
    # Measured figures stay with the developer document, each table under the
    # date and commit it was measured at.
    assert not re.search(r"\| warm \| cold \|", readme)
    for table in re.finditer(r"\| step \| warm \| cold \|", contributing):
        before = contributing[:table.start()].rsplit("\n\n", 2)[-2]
        assert re.search(r"Measured on \d{4}-\d{2}-\d{2} on the tree of commit [0-9a-f]{7}", before), before
