"""What a newcomer meets first: `make demo` (scripts/demo.py runs the binary
in a copy of the example project against the fake service and shows the
job's summary, with the counts, percentages and durations of a real run),
and the README's job file, run and word on what a run uploads."""

from __future__ import annotations

import io
import json
import os
import re
import subprocess
import sys
import zipfile

import pytest

from harness import REPO_ROOT, binary_path
from test_run import JOB, run, script_service
from test_run_console import DEMO, PACE, script_demo


@pytest.mark.posix_only(reason="the demo starts the binary itself, with no runner in front of it")
def test_the_demo_ends_on_a_summary_of_real_counts_percentages_and_durations(tmp_path):
    env = {name: value for name, value in os.environ.items() if name not in ("CI", "NO_COLOR", "TERM")}
    env["QVX_BINARY"] = str(binary_path())
    # The demo's temporary folder goes here, so that the console can be read
    # for any name of it.
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    env["TMPDIR"] = str(scratch)
    kept = tmp_path / "kept" / "result.json"
    result = subprocess.run([sys.executable, str(REPO_ROOT / "scripts" / "demo.py"), str(kept)], env=env,
                            cwd=tmp_path, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result
    assert result.stdout.rstrip().endswith("demo: quorvex exited with status 0"), result.stdout

    # Nothing it names is gone once it has ended: the temporary folder is
    # only said to be one, and the summary is kept where it says.
    assert list(scratch.iterdir()) == []
    assert str(scratch) not in result.stdout + result.stderr
    assert "demo: quorvex runs in a copy of examples/demo-project in a temporary folder, deleted when the demo ends\n" \
        in result.stdout
    assert "demo: the job summary that the run saved as .quorvex/result.json is kept as kept/result.json\n" \
        in result.stdout
    summary = json.loads(kept.read_text())
    assert (summary["id"], summary["summary"]["total_tasks"]) == ("0d3e7c52-9a41-4f7e-8b6a-5c2d1e0f9a11", 2)

    rows = dict(re.findall(r"^    ([A-Z][^:\n]+): +(\S+)$", result.stdout, re.M))
    assert rows["Test Execution Time"] == "36s", rows
    assert rows["Job Duration Time"] == "37s"
    assert rows["Cumulative Time Consumed"] == "1m7s"
    assert rows["Total Tasks"] == "2"
    assert rows["Total Stages"] == "8"
    for kind in ("pre", "test", "post"):
        assert rows[f"Pass {kind} stage percentage"] == "100.00%", rows
        assert rows[f"Failed {kind} stage percentage"] == "0.00%", rows
    assert rows["Failed Tasks"] == "0"


@pytest.mark.posix_only(reason="the README's job file lists the tests with cat")
def test_the_readme_job_file_runs_as_the_readme_shows(fake, quorvex):
    readme = (REPO_ROOT / "README.md").read_text()
    job_file = re.search(r"^## A job file\n.*?^```yaml\n(.*?)^```", readme, re.S | re.M).group(1)
    project = REPO_ROOT / "examples" / "demo-project"
    (quorvex.workdir / "quorvex.yaml").write_text(job_file)
    (quorvex.workdir / "tests.txt").write_text((project / "tests.txt").read_text())
    script_demo(fake)
    result = quorvex("--user", DEMO.USER, "--key", DEMO.KEY, env={**PACE, "CI": "true"})
    assert result.returncode == 0, result
    assert "Test Discovery Result: 2\n    tests/greeting.sh\n    tests/smoke.sh\n" in result.stdout, result
    assert (quorvex.workdir / ".quorvex" / "result.json").is_file()


@pytest.mark.parametrize("ignore_file", [None, ".quorvexignore", ".gitignore"])
def test_the_readme_says_what_a_run_uploads(fake, quorvex, ignore_file):
    """Without an ignore file the key in .env and node_modules/ travel with
    the project; the README's example, in either file it names, keeps both
    at home."""
    readme = (REPO_ROOT / "README.md").read_text()
    example = re.search(r"^## What a run uploads\n.*?^```gitignore\n(.*?)^```", readme, re.S | re.M).group(1)
    script_service(fake)
    root = quorvex.use_project("run-static")
    (root / ".env").write_text("QZ_ACCESS_KEY=kept-at-home\n")
    (root / "node_modules" / "left-pad").mkdir(parents=True)
    (root / "node_modules" / "left-pad" / "index.js").write_text("module.exports = 1;\n")
    if ignore_file:
        (root / ignore_file).write_text(example)

    result = run(quorvex, project=None)
    assert result.returncode == 0, result
    stored = fake.stored(f"/minio/{JOB}/quorvex-code-{JOB}.zip")
    with zipfile.ZipFile(io.BytesIO(stored)) as archive:
        names = archive.namelist()
    uploaded = {".env" in names, "node_modules/left-pad/index.js" in names}
    assert uploaded == {ignore_file is None}, names
