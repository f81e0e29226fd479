"""What a run writes where no console draws: standard output piped to a
file, as `quorvex ... | tee run.log` or a CI system that does not set `CI`
has it. The run is the one `make demo` shows (scripts/demo.py's scenario):
two tasks of four typed stages each, with their start and end times."""

from __future__ import annotations

import importlib.util
import json
import re
import shutil

import pytest

from harness import REPO_ROOT, posix_paths


def load_demo():
    spec = importlib.util.spec_from_file_location("demo", REPO_ROOT / "scripts" / "demo.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


DEMO = load_demo()
# The stages are asked about more often than the job, so that every stage has
# ended before the job does, as in the demo.
PACE = {"JQW_JOBPOLLINTERVAL": "200", "JQW_STAGEPOLLINTERVAL": "50"}


def script_demo(fake) -> None:
    fake.load_script(DEMO.SERVICE_SCRIPT)
    fake.set_reception(**DEMO.RECEPTION)
    fake.set_vault(**DEMO.VAULT)


def use_demo_project(quorvex):
    shutil.rmtree(quorvex.workdir)
    shutil.copytree(REPO_ROOT / "examples" / "demo-project", quorvex.workdir)


def stage_lines() -> list[str]:
    """Each stage line of the demo's run as the console shows it, without its
    mark: the task's number, the stage's name and how long it took."""
    lines = []
    for number, test, seconds in DEMO.TASKS.values():
        for step, (name, _) in enumerate(DEMO.STAGE_STEPS):
            lines.append(f"[{number}]  {name or test} ({seconds[step + 1] - seconds[step]}s)")
    return lines


@pytest.mark.parametrize("no_color", [None, "1"])
def test_a_piped_run_writes_each_stage_line_once_and_no_cursor_control(fake, quorvex, no_color):
    script_demo(fake)
    use_demo_project(quorvex)
    result = quorvex("--user", DEMO.USER, "--key", DEMO.KEY, env={**PACE, "CI": None, "NO_COLOR": no_color})
    assert result.returncode == 0, result

    out = result.stdout
    assert "\r" not in out and "\x1b" not in out, repr(out)
    shown = [line for line in out.splitlines() if re.match(r"^    \S+ \[\d+\] ", line)]
    assert sorted(line.split(" ", 5)[-1] for line in shown) == sorted(stage_lines()), out
    # No frame of the bar anywhere: not before a stage line, not after the summary.
    assert "Running Job" not in out and "stages completed" not in out, out
    assert re.search(r"^    Total Stages: +8$", out, re.M), out


def test_a_failed_discovery_command_shows_its_output_and_names_the_log_file(fake, quorvex):
    script_demo(fake)
    use_demo_project(quorvex)
    job_file = quorvex.workdir / "quorvex.yaml"
    job_file.write_text(job_file.read_text().replace(
        "command: type tests.txt", "command: echo Could not find a config file>&2 && exit 3"))
    result = quorvex("--user", DEMO.USER, "--key", DEMO.KEY, env={**PACE, "CI": "true"})
    assert result.returncode == 1, result
    log = quorvex.workdir / "quorvex-cli.log"
    assert (f"Error: ERR::TSK::DSC     Unable to run test discoverer exit status 3    Its output is in the log "
            f"file {log} and ended with:\n        Could not find a config file\n") in posix_paths(result.stderr), result
    # Shown once, as the run ends; the log file keeps the output and the error.
    console = result.stdout + result.stderr
    assert console.count("Could not find a config file") == 1, result
    assert console.count("Unable to run test discoverer") == 1, result
    records = [json.loads(line) for line in log.read_text().splitlines()]
    assert [r for r in records if r["level"] == "error" and "Unable to run test discoverer" in r["msg"]
            and "Could not find a config file" in r["msg"]], records
    assert fake.requests("POST", "*/api/init") == [], "no job is created"


# The README's run line with the access key exported as well, and a
# configuration file: each notice shows once, though the pre-run step and the
# run step both work from the settings; the log file keeps the warning.
def test_a_piped_run_shows_each_notice_once(fake, quorvex):
    script_demo(fake)
    use_demo_project(quorvex)
    (quorvex.workdir / ".bellwick.json").write_text('{"concurrency": 2}')
    result = quorvex("--user", DEMO.USER, "--key", DEMO.KEY,
                     env={**PACE, "CI": None, "QZ_ACCESS_KEY": DEMO.KEY})
    assert result.returncode == 0, result
    console = result.stdout + result.stderr
    warning = "Found key credentials in env and cli flag both, credentials in env will be ignored"
    assert console.count(warning) == 1, result
    assert console.count("Info: Custom configuration file found") == 1, result
    records = [json.loads(line) for line in (quorvex.workdir / "quorvex-cli.log").read_text().splitlines()]
    assert [r for r in records if r["level"] == "warn" and r["msg"] == warning], records
