"""How a whole run reads the job file: lists of numbers and booleans in
`vars`, values from the environment kept out of errors, the job file of a
ready-made archive, the discovery file, the performance artefact and the depth
of base-file chains, against the fake service."""

from __future__ import annotations

import warnings
import zipfile

import pytest

from harness import posix_paths, target_os
from test_run import JOB, KEY, add_to_job_file, job_file, run, script_service
from test_run_jobfile import block_map, processed

SECRET = "s3cr3t-value-9d1f"


def log_text(quorvex) -> str:
    return (quorvex.workdir / "quorvex-cli.log").read_text(errors="replace")


@pytest.fixture
def project_root(fake, quorvex):
    """The static project, its job run to the end by the service; its root."""
    script_service(fake)
    return quorvex.use_project("run-static")


def assert_refused(fake, result, *parts: str) -> None:
    """The run failed, naming each of `parts` on stderr, before it asked for a job."""
    assert result.returncode == 1, result
    for part in parts:
        assert part in result.stderr, result
    assert not fake.requests("POST", "*/api/init")


def test_a_folder_without_a_job_file_names_what_was_looked_for(fake, quorvex):
    script_service(fake)
    result = run(quorvex, project=None)
    assert result.returncode == 1, result
    folder = quorvex.workdir
    stat, names = posix_paths(result.stderr).splitlines()[-2:]
    assert stat.startswith(f"Error: stat {folder}/.zentrail.yml: "), result
    if target_os() != "windows":
        assert stat.endswith(": No such file or directory"), result
    assert names == (f"No job file in {folder}: looked for quorvex.yaml, quorvex.yml, .quorvex.yaml, .quorvex.yml, "
                     ".zentrail.yaml, .zentrail.yml; --config names one of another name or place"), result
    assert not fake.requests("POST", "*/api/init")


def test_lists_of_numbers_and_booleans_substitute_as_lists_of_texts(fake, quorvex, project_root):
    add_to_job_file(quorvex, 'vars:\n  N: [1, 2]\n  Q: ["1", "2"]\n  B: [true, false]\n  F: [2.5]\n'
                             'env:\n  FROM_N: "x-${N}"\n  FROM_Q: "x-${Q}"\n  FROM_B: "b-${B}"\n  FROM_F: "f-${F}"\n')
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result
    env = block_map(processed(quorvex), "env")
    # In the job file's text a list is joined in place of its reference.
    assert env["FROM_N"] == env["FROM_Q"] == "x-1,2", env
    assert env["FROM_B"] == "b-true,false", env
    assert env["FROM_F"] == "f-2.5", env


def test_a_list_with_a_null_item_substitutes_item_by_item(fake, quorvex, project_root):
    add_to_job_file(quorvex, 'vars:\n  BROWSERS: [chrome, null]\n  MIXED: [a, 1, null, true]\n'
                             'env:\n  FROM_BROWSERS: "${BROWSERS}"\n  FROM_MIXED: "m-${MIXED}"\n')
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result
    env = block_map(processed(quorvex), "env")
    assert env["FROM_BROWSERS"] == "chrome,<nil>", env
    assert env["FROM_MIXED"] == "m-a,1,<nil>,true", env


@pytest.mark.parametrize("line", [
    pytest.param("parallelism: ${QVX_SEC}", id="wrong-kind"),
    pytest.param("retryOnFailure: ${QVX_SEC}", id="not-a-boolean"),
    pytest.param('jobLabel: ["${QVX_SEC}"]\nparallelism: ${QVX_SEC}', id="twice"),
])
def test_a_decoding_error_after_substitution_names_the_reference_never_the_value(fake, quorvex, project_root, line):
    add_to_job_file(quorvex, "\n" + line + "\n")
    result = run(quorvex, "--no-track", project=None, env={"QVX_SEC": SECRET})
    assert_refused(fake, result, "${QVX_SEC}")
    assert "ERR::PAR::ZR_YAML" in result.stderr + result.stdout, result
    for text in (result.stdout, result.stderr, log_text(quorvex)):
        assert SECRET not in text
    assert "${QVX_SEC}" in log_text(quorvex)


def test_a_value_with_a_line_break_is_warned_of_by_its_reference(fake, quorvex, project_root):
    add_to_job_file(quorvex, 'env:\n  NOTE: "${QVX_NOTE}"\n')
    result = run(quorvex, "--no-track", project=None, env={"QVX_NOTE": "two\n    lines"})
    assert result.returncode == 0, result
    warning = "The value substituted for ${QVX_NOTE} holds a line break"
    assert warning in result.stdout, result
    assert warning in log_text(quorvex)
    assert block_map(processed(quorvex), "env")["NOTE"] == "two lines"


def archive(path, entries: list[tuple[str, str]]) -> None:
    with zipfile.ZipFile(path, "w") as z, warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # a repeated name is the point of one test
        for name, text in entries:
            z.writestr(name, text)


def test_with_a_ready_made_archive_the_masked_copy_is_of_its_job_file(fake, quorvex, project_root, tmp_path):
    text = job_file(quorvex).read_text() + f"key: {KEY}\n"
    payload = tmp_path / "payload.zip"
    archive(payload, [("quorvex.yaml", text), ("tests.txt", (project_root / "tests.txt").read_text())])
    result = run(quorvex, "--no-track", "--use-zip", str(payload), project=None)
    assert result.returncode == 0, result
    [upload] = fake.requests("PUT", f"/minio/{JOB}/raw.yaml")
    body = upload.body.decode()
    assert "testRunnerCommand: sh $test" in body.splitlines(), body
    assert KEY not in body and "********" in body, body
    assert not (tmp_path / f"mask-{JOB}.yaml").exists()


def test_a_ready_made_archive_with_two_job_files_is_refused(fake, quorvex, project_root, tmp_path):
    payload = tmp_path / "payload.zip"
    archive(payload, [("quorvex.yaml", job_file(quorvex).read_text()), ("quorvex.yaml", "concurrency: 9\n")])
    result = run(quorvex, "--no-track", "--use-zip", str(payload), project=None)
    assert_refused(fake, result, "holds two quorvex.yaml entries")


@pytest.mark.parametrize("content, failure", [
    pytest.param(None, "Unable to read the discovery file ", id="missing"),
    pytest.param("", "Unable to decode the discovery file ", id="empty"),
    pytest.param("runson: [win]", "Unable to decode the discovery file ", id="not-json"),
    pytest.param('{"runson": [{"os": "win"}]}', "Unable to decode the discovery file ", id="object"),
])
def test_a_discovery_file_that_cannot_be_read_or_decoded_is_an_error_that_names_it(fake, quorvex, project_root,
                                                                                   tmp_path, content, failure):
    discovery = tmp_path / "discovery.json"
    if content is not None:
        discovery.write_text(content)
    result = run(quorvex, "--no-track", "--discovery-file", str(discovery), project=None)
    assert_refused(fake, result, failure + str(discovery))


def test_captured_results_keep_the_users_own_performance_stats_artefact(fake, quorvex, project_root):
    add_to_job_file(quorvex, "captureCSVResult: true\nuploadArtefacts:\n  - name: performanceStats\n"
                             "    path:\n      - stats/csv\n")
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result
    text = processed(quorvex)
    assert text.count("name: performanceStats") == 1, text
    assert "stats/csv" in text, text


def chain(root, depth: int) -> None:
    """The job file lists base1, base1 lists base2, ... down to base<depth>."""
    path = root / "quorvex.yaml"
    path.write_text(path.read_text() + "base:\n  yamls: [base1.yaml]\n")
    for n in range(1, depth + 1):
        below = f"base:\n  yamls: [base{n + 1}.yaml]\n" if n < depth else ""
        (root / f"base{n}.yaml").write_text(f'version: "0.1"\nvars:\n  V{n}: "{n}"\n' + below)


@pytest.mark.parametrize("depth, refused", [(32, False), (33, True)])
def test_a_base_chain_deeper_than_32_files_stops_with_a_clear_error(fake, quorvex, project_root, depth, refused):
    chain(project_root, depth)
    result = run(quorvex, "--no-track", project=None)
    if refused:
        assert_refused(fake, result, "base files are nested deeper than 32 levels at ", "base33.yaml")
    else:
        assert result.returncode == 0, result
