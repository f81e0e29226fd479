"""The README's "One run" example is what a new user types first: taken from
its text as written and run by the real binary against the fake service in a
small project, it runs the job without a word about credentials given twice.
Beside it, the same account given as flags while the variables are exported
does print that warning, so the check looks where the warning shows."""

from __future__ import annotations

import re
import shlex
from dataclasses import dataclass

import pytest

# The serve test's helpers put the end-to-end harness on the path.
from test_readme_serve import PROJECT, Quorvex, binary, fake, script_serve, section  # noqa: F401
from test_readme_leaves import RUN_ENV, script_run

# What the client prints when a flag and a variable both give the user name
# or the access key.
TWICE = re.compile(r"Found (user|key) credentials in env and cli flag both")


@dataclass
class Example:
    env: dict[str, str]
    args: list[str]


def expanded(word: str, env: dict[str, str]) -> str:
    """A word with the shell's `$NAME` and `${NAME}` filled from what the
    example exported (the tests run with no variable of the user's)."""
    def value(found: re.Match) -> str:
        name = found.group(1) or found.group(2)
        assert name in env, f"the example uses ${name}, which it never exports"
        return env[name]
    return re.sub(r"\$(?:\{(\w+)\}|(\w+))", value, word)


def one_run() -> Example:
    """The example's shell lines as the variables they export and the
    arguments quorvex gets; only the commands the README uses are
    understood, so an example that needs more fails here rather than being
    run otherwise."""
    block = re.search(r"```sh\n(.*?)```", section("One run"), re.S)
    assert block, "no shell example in the section"
    env, args = {}, None
    for line in block.group(1).splitlines():
        words = shlex.split(line, comments=True)
        if not words or words[0] == "cd":
            continue  # the tests run in the project itself
        if words[0] == "export":
            env.update(word.split("=", 1) for word in words[1:])
        elif words[0] == "quorvex":
            assert args is None, "the example runs quorvex twice"
            args = [expanded(word, env) for word in words[1:]]
        else:
            raise AssertionError(f"a command the test does not know in {line!r}")
    assert args is not None, "the example never runs quorvex"
    return Example(env, args)


def account(example: Example) -> tuple[str, str]:
    """The user name and access key the example gives, by flag or variable."""
    flags = dict(zip(example.args[::2], example.args[1::2]))
    user = flags.get("--user", flags.get("-u", example.env.get("QZ_USERNAME")))
    key = flags.get("--key", flags.get("-k", example.env.get("QZ_ACCESS_KEY")))
    assert user and key, f"the example gives no account: {example}"
    return user, key


def as_flags_beside_variables(example: Example) -> Example:
    user, key = account(example)
    return Example({"QZ_USERNAME": user, "QZ_ACCESS_KEY": key}, ["--user", user, "--key", key])


CASES = {"as the README writes it": (lambda e: e, False),
         "flags beside the exported variables": (as_flags_beside_variables, True)}


@pytest.mark.parametrize("case", CASES)
def test_the_one_run_example_runs_the_job_without_a_credentials_warning(binary, fake, tmp_path, case):
    shape, warns = CASES[case]
    example = shape(one_run())
    user, key = account(example)
    script_serve(fake)
    fake.add_account(user, key)
    script_run(fake)
    quorvex = Quorvex(binary, tmp_path, fake.hosts_file(tmp_path / "hosts.json"))
    quorvex.use_project(PROJECT)

    ran = quorvex(*example.args, env={**RUN_ENV, **example.env}, timeout=120)
    assert ran.returncode == 0, ran
    assert "COMPLETED" in ran.stdout, ran
    # The account the example gives is the one the job went with.
    processed = (quorvex.workdir / ".updatedquorvex.yaml").read_text()
    assert f"user: {user}\n" in processed and f"key: {key}\n" in processed, processed
    said = TWICE.findall(ran.stdout + ran.stderr)
    assert said == (["user", "key"] if warns else []), ran
