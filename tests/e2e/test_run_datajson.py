"""Runs whose job file names a data-file builder: the data file is narrowed,
grouped and written before the job is created, the archive carries the built
file under the data file's own path, the processed job file counts the
entries kept, and the project's data file is as it was once the run is over.
A builder that fails ends the run before any job exists."""

from __future__ import annotations

import io
import re
import signal
import zipfile
from pathlib import Path

import pytest

from test_run import JOB, finish, run, script_service, start

# The run step still holds a stand-in for the builder; these runs show the
# builder once the command package builds it (and this mark goes).

FIXTURES = Path(__file__).resolve().parent.parent / "fixtures"
DATA = Path("data") / "matrix.json"


def data_file(quorvex) -> Path:
    return quorvex.workdir / DATA


def uploaded_job_file(fake) -> dict:
    """The top-level integers and the data-file list of the processed job
    file, read from its text (block style, four-blank list indent)."""
    body = fake.stored(f"/minio/{JOB}/{JOB}.yaml")
    assert body is not None, "the processed job file was uploaded"
    text = body.decode()
    found = {key: int(value) for key, value in re.findall(r"(?m)^(concurrency|parallelism): (\d+)$", text)}
    block = re.search(r"(?m)^dataJsonPath:\n((?:[ ]+- .*\n)+)", text)
    found["dataJsonPath"] = re.findall(r"- (.*)", block.group(1)) if block else []
    return found


def test_the_built_file_travels_in_the_archive_and_the_users_file_stays_as_it_was(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-datajson")
    before = data_file(quorvex).read_bytes()

    result = run(quorvex, project=None)
    assert result.returncode == 0, result

    processed = uploaded_job_file(fake)
    # Attributes win over the query: chrome and firefox entries, four of five.
    assert processed["concurrency"] == 4 and processed["parallelism"] == 4, processed
    assert processed["dataJsonPath"][-1] == "data/matrix.json", processed

    archive = zipfile.ZipFile(io.BytesIO(fake.stored(f"/minio/{JOB}/quorvex-code-{JOB}.zip")))
    assert archive.read("data/matrix.json") == (FIXTURES / "datajson" / "regions.built.json").read_bytes()
    assert not any(name.startswith(".quorvex/") for name in archive.namelist()), archive.namelist()

    assert data_file(quorvex).read_bytes() == before
    assert not (quorvex.workdir / ".quorvex" / "datajson" / "original.record").exists()


# The Windows build is interrupted through its console (see test_run.py).
@pytest.mark.parametrize("sig", [
    signal.SIGINT,
    pytest.param(signal.SIGTERM, marks=pytest.mark.posix_only(reason="the terminate signal is POSIX's")),
])
def test_an_interrupted_run_puts_the_users_file_back(fake, quorvex, sig):
    script_service(fake, running_for=100000)
    quorvex.use_project("run-datajson")
    before = data_file(quorvex).read_bytes()
    process = start(quorvex)
    try:
        fake.wait_for("GET", f"*/v1.0/job/{JOB}", count=2, timeout=60)
        # While the job runs the project holds the built file.
        assert data_file(quorvex).read_bytes() != before
    except Exception:
        finish(process, timeout=1)
        raise
    process.send_signal(sig)
    status, out, err = finish(process)
    assert status == 1, (out, err)
    assert data_file(quorvex).read_bytes() == before


def test_a_copy_left_by_a_killed_run_is_put_back_before_the_next_run_reads_the_file(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-datajson")
    original = data_file(quorvex).read_bytes()
    # What a run killed after the rewrite leaves behind: a narrower file in
    # place, the user's bytes and the record in the work folder. The record
    # names what the builder wrote by its 64-bit FNV-1a digest.
    kept = quorvex.workdir / ".quorvex" / "datajson"
    kept.mkdir(parents=True)
    (kept / "original").write_bytes(original)
    left = b'[\n    {\n        "browser": "chrome",\n        "name": "a"\n    }\n]'
    data_file(quorvex).write_bytes(left)
    digest = 14695981039346656037
    for byte in left:
        digest = ((digest ^ byte) * 1099511628211) % (1 << 64)
    (kept / "original.record").write_text('{"built": "%016x", "path": "data/matrix.json"}' % digest)

    result = run(quorvex, project=None)
    assert result.returncode == 0, result
    # The run built from the user's five entries, not from the one left.
    archive = zipfile.ZipFile(io.BytesIO(fake.stored(f"/minio/{JOB}/quorvex-code-{JOB}.zip")))
    assert archive.read("data/matrix.json") == (FIXTURES / "datajson" / "regions.built.json").read_bytes()
    assert data_file(quorvex).read_bytes() == original


def set_builder(quorvex, builder: str) -> None:
    job = quorvex.workdir / "quorvex.yaml"
    text = job.read_text()
    job.write_text(text[:text.index("dataJsonBuilder:")] + builder)


@pytest.mark.parametrize("case, change, message", [
    ("missing file", lambda d: d.unlink(), "does not exist"),
    ("folder at the path", lambda d: (d.unlink(), d.mkdir()), "does not exist"),
    ("top-level object", lambda d: d.write_text('{"a": {"region": "eu"}}'), "invalid data json format"),
    ("nothing left", lambda d: d.write_text('[{"browser": "edge"}]'), "data json is empty after filtering"),
    ("malformed query", None, "invalid filter expression at position 11"),
])
def test_a_failing_builder_ends_the_run_before_any_job_is_created(fake, quorvex, case, change, message):
    script_service(fake)
    quorvex.use_project("run-datajson")
    if change is None:
        set_builder(quorvex, "dataJsonBuilder:\n  path: data/matrix.json\n  filters:\n    query: 'region == '\n")
    else:
        change(data_file(quorvex))
    before = data_file(quorvex).read_bytes() if data_file(quorvex).is_file() else None

    result = run(quorvex, project=None)
    assert result.returncode == 1, result
    assert message in result.stdout + result.stderr, result
    assert "Error while building data json" in result.stdout + result.stderr, result
    assert fake.requests("POST", "*/api/init") == [], f"{case}: no job is created"
    if before is not None:
        assert data_file(quorvex).read_bytes() == before
    assert not (quorvex.workdir / ".quorvex" / "datajson" / "original.record").exists()
