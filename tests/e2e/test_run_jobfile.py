"""A whole run's loading of the job file, seen from outside: variables and
command-line values reaching the processed job file that goes to the service,
base files merged under it, cycles refused, artefact folders kept inside
their root, the test type detected from the project and the operating systems
of a discovery file."""

from __future__ import annotations

import json
import re

import pytest

from harness import posix_paths
from test_run import JOB, add_to_job_file, job_file, run, script_service


INVALID = "ERR::YML::VAL     Invalid yaml content: "


def processed(quorvex) -> str:
    """The processed job file as the service received it."""
    return (quorvex.workdir / ".updatedquorvex.yaml").read_text()


def top_level(text: str, key: str) -> str | None:
    match = re.search(rf"^{key}: ?(.*)$", text, re.M)
    return match.group(1) if match else None


def block_list(text: str, key: str) -> list[str]:
    """The items of a top-level block list (`key:` then `    - item` lines)."""
    match = re.search(rf"^{key}:\n((?:\s+- .*\n)+)", text, re.M)
    return re.findall(r"- (.*)", match.group(1)) if match else []


def block_map(text: str, key: str) -> dict[str, str]:
    match = re.search(rf"^{key}:\n((?:\s+\S.*\n)+)", text, re.M)
    return dict(re.findall(r"^\s+(\S+): (.*)$", match.group(1), re.M)) if match else {}


def set_runner(quorvex, runner: str) -> None:
    path = job_file(quorvex)
    path.write_text(path.read_text().replace("testRunnerCommand: sh $test", f"testRunnerCommand: {runner}"))


def job_request(fake) -> dict:
    [request] = fake.requests("POST", "*/api/init")
    return request.json()


# ---- substitution and command-line values ----

@pytest.mark.parametrize("file_vars, env, args, runner", [
    pytest.param("", {"STAGE": "qa"}, [], "sh $test --stage=qa", id="environment"),
    pytest.param("  STAGE: staging\n", {"STAGE": "qa"}, [], "sh $test --stage=staging", id="file-over-environment"),
    pytest.param("  STAGE: staging\n", {}, ["--vars", "STAGE=prod"], "sh $test --stage=prod", id="vars-over-file"),
    pytest.param("", {}, ["--vars", "STAGE=eu,us"], "sh $test --stage=eu,us", id="list-joined"),
    pytest.param("  STAGE: ${REGION}-1\n", {"REGION": "eu"}, [], "sh $test --stage=eu-1", id="variable-of-variable"),
    pytest.param("  STAGE: ''\n", {"STAGE": "qa"}, [], "sh $test --stage=", id="empty-variable-over-environment"),
    pytest.param("", {}, [], "sh $test --stage=${STAGE}", id="unresolved-kept"),
])
def test_variables_reach_the_processed_job_file(fake, quorvex, file_vars, env, args, runner):
    script_service(fake)
    quorvex.use_project("run-static")
    set_runner(quorvex, "sh $test --stage=${STAGE}")
    if file_vars:
        add_to_job_file(quorvex, "\nvars:\n" + file_vars)
    result = run(quorvex, "--no-track", *args, project=None, env=env)
    assert result.returncode == 0, result
    assert top_level(processed(quorvex), "testRunnerCommand") == runner
    assert fake.stored(f"/minio/{JOB}/{JOB}.yaml").decode() == processed(quorvex)


def test_strict_mode_refuses_an_unresolved_variable(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-static")
    set_runner(quorvex, "sh $test --stage=${STAGE}")
    add_to_job_file(quorvex, "\nstrict: true\n")
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 1, result
    assert result.stderr == (f"Error: {INVALID}Environment variable not set against the variable given in "
                             ".quorvex.yaml\n"), result
    assert "Environment variable not set against the variable- STAGE mentioned in yaml" in result.stdout, result
    assert fake.requests("POST", "*/api/init") == []


def test_command_line_values_are_substituted_and_override_the_job_file(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "\njobLabel:\n  - from-file\n")
    result = run(quorvex, "--no-track", "--labels", "${STAGE}, nightly", "--runson", "Windows 11", project=None,
                 env={"STAGE": "qa"})
    assert result.returncode == 0, result
    text = processed(quorvex)
    assert block_list(text, "jobLabel") == ["qa", "nightly"], text
    assert top_level(text, "runson") == "win11"


@pytest.mark.parametrize("markers, source", [
    pytest.param({"GITHUB_ACTIONS": "True", "GITHUB_RUN_ID": "7", "GITHUB_STEP_SUMMARY": "/s", "GITHUB_PATH": "/p"},
                 "github_actions", id="github"),
    pytest.param({"TF_BUILD": "true", "SYSTEM_JOBID": "j", "AGENT_ID": "a", "PIPELINE_WORKSPACE": "/w"},
                 "azure_pipeline", id="azure"),
    pytest.param({"GITHUB_ACTIONS": "true", "GITHUB_RUN_ID": "7", "GITHUB_STEP_SUMMARY": "/s", "GITHUB_PATH": "/p",
                  "TF_BUILD": "true", "SYSTEM_JOBID": "j", "AGENT_ID": "a", "PIPELINE_WORKSPACE": "/w"},
                 "github_actions", id="both"),
    pytest.param({"GITHUB_ACTIONS": "true", "GITHUB_RUN_ID": "7", "GITHUB_STEP_SUMMARY": "/s"}, "", id="incomplete"),
])
def test_ci_markers_name_the_trigger_source(fake, quorvex, markers, source):
    script_service(fake)
    result = run(quorvex, "--no-track", env=markers)
    assert result.returncode == 0, result
    assert job_request(fake)["trigger_source"] == source


# ---- reading the YAML ----

def test_an_empty_block_scalar_in_env_keeps_the_key_after_it(fake, quorvex):
    """An empty folded scalar, an empty line, then the next key, inside the
    env mapping: both keys reach the job file that goes to the service (the
    reader used to take the next key for the scalar's text)."""
    script_service(fake)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "\nenv:\n  NOTE: >-\n\n  TOKEN: abc\n")
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result
    text = processed(quorvex)
    assert block_map(text, "env") == {"NOTE": '""', "TOKEN": "abc"}, text


# ---- base files and cycles ----

def test_base_files_are_merged_under_the_job_file(fake, quorvex):
    script_service(fake)
    workdir = quorvex.use_project("run-static")
    (workdir / "shared").mkdir()
    # A base of the base, found next to the base that lists it.
    (workdir / "shared" / "common.yaml").write_text(
        'version: "0.1"\njobLabel: [from-common]\nenv:\n  C: "c"\n'
        "vars:\n  SUITE: from-common\n  LEVEL: common\n")
    (workdir / "shared" / "base.yaml").write_text(
        'version: "0.1"\nbase:\n  yamls: [common.yaml]\nretryOnFailure: true\nenv:\n  A: "1"\n  B: "2"\n'
        "vars:\n  SUITE: from-base\n  STAGE: base-stage\n")
    set_runner(quorvex, "sh $test ${SUITE} ${STAGE} ${LEVEL}")
    add_to_job_file(quorvex, "\nbase:\n  yamls: [shared/base.yaml]\nretryOnFailure: false\nenv:\n  B: '3'\n"
                             "vars:\n  STAGE: job-stage\n")
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result
    text = processed(quorvex)
    assert top_level(text, "testRunnerCommand") == "sh $test from-base job-stage common", text
    assert block_map(text, "env") == {"A": '"1"', "B": '"3"', "C": "c"}, text
    assert top_level(text, "retryOnFailure") == "true", "false in the job file does not clear the base's true"
    assert block_list(text, "jobLabel") == ["from-common"], text


@pytest.mark.parametrize("files, job_addition, error", [
    pytest.param({}, "\nvars:\n  A: x-${B}\n  B: ${A}\n", INVALID + "Variables refer to each other in a cycle: "
                 "A -> B -> A", id="variable-cycle"),
    pytest.param({}, "\nvars:\n  A: [a, b, c, d, e, f, g, h, i, j]\n  B: ${A}\n  C: ${A}\n  D: ${A}\n"
                 "  E: '${A}${B}${C}${D}${A}-${E2}'\n  E2: ${A}\n",
                 INVALID + "Expanding ${A}${B}${C}${D}${A}-${E2} gives more than 10000 values", id="expansion-cap"),
    pytest.param({"b1.yaml": 'version: "0.1"\nbase:\n  yamls: [b2.yaml]\n',
                  "b2.yaml": 'version: "0.1"\nbase:\n  yamls: [b1.yaml]\n'},
                 "\nbase:\n  yamls: [b1.yaml]\n",
                 "ERR::INH::ZR_YAML     Unable to inherit yaml because base files list each other in a cycle: "
                 "{d}/quorvex.yaml -> {d}/b1.yaml -> {d}/b2.yaml -> {d}/b1.yaml", id="base-cycle"),
    pytest.param({}, "\nbase:\n  yamls: [./quorvex.yaml]\n",
                 "ERR::INH::ZR_YAML     Unable to inherit yaml because of same yaml path {d}/./quorvex.yaml and "
                 "parent yaml path {d}/quorvex.yaml.", id="lists-itself"),
    pytest.param({"b.yaml": 'version: "0.2"\n'}, "\nbase:\n  yamls: [b.yaml]\n",
                 "ERR::PAR::ZR_YAML     Unable to parse quorvex yaml. ERR::INH::ZR_YAML     "
                 "Unable to inherit yaml because of yaml version mismatch.", id="version-mismatch"),
    # The YAML reader crashed when it refused a base file like this one itself.
    pytest.param({"b.yaml": 'version: "0.1"\n? a:\t- b\n'}, "\nbase:\n  yamls: [b.yaml]\n",
                 "ERR::PAR::ZR_YAML     Unable to parse quorvex yaml. yaml: line 2: cannot use tab for indentation of "
                 "block entry", id="reader-refusal"),
    pytest.param({}, "\nbase:\n  yamls: [missing.yaml]\n",
                 "ERR::BASE::ZRY     Unable to find base quorvex config file.    No file found at location "
                 "{d}/missing.yaml", id="missing-base"),
])
def test_a_job_file_that_cannot_be_resolved_fails_with_a_clear_error(fake, quorvex, files, job_addition, error):
    script_service(fake)
    workdir = quorvex.use_project("run-static")
    for name, content in files.items():
        (workdir / name).write_text(content)
    set_runner(quorvex, "sh $test ${A}")
    add_to_job_file(quorvex, job_addition)
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 1, result
    assert posix_paths(result.stderr) == "Error: " + error.replace("{d}", str(workdir)) + "\n", result
    assert fake.requests("POST", "*/api/init") == []


# The console shows a job file's error once, as the run ends; the log file
# keeps the lines the loader and the pipeline wrote about it.
@pytest.mark.parametrize("job_addition, error, logged", [
    pytest.param("\nconcurrency: [\n", "ERR::PAR::ZR_YAML     Unable to parse quorvex yaml. yaml: line ",
                 "ERR::PAR::ZR_YAML     Unable to parse quorvex yaml. yaml: line ", id="unparsable"),
    pytest.param("\nexecutor: bash\n", INVALID + "Invalid executor passed in yaml file",
                 INVALID + "Invalid executor provided in .quorvex.yaml", id="refused-by-a-rule"),
    pytest.param("\nbase:\n  yamls: [missing.yaml]\n", "ERR::BASE::ZRY     Unable to find base quorvex config file.",
                 "ERR::BASE::ZRY     Unable to find base quorvex config file.", id="missing-base"),
])
def test_a_job_file_error_shows_once_and_stays_in_the_log(fake, quorvex, job_addition, error, logged):
    script_service(fake)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, job_addition)
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 1, result
    console = result.stdout + result.stderr
    assert console.count(error) == 1, result
    assert result.stderr.startswith("Error: " + error), result
    if logged != error:
        assert logged not in console, result
    records = [json.loads(line) for line in (quorvex.workdir / "quorvex-cli.log").read_text().splitlines()]
    assert [r for r in records if r["level"] == "error" and logged in r["msg"]], records
    assert [r for r in records if r["level"] == "error" and error in r["msg"]], records
    assert fake.requests("POST", "*/api/init") == []


# ---- artefact folders ----

def tree(root) -> dict[str, str]:
    return {str(p.relative_to(root)): p.read_text() for p in sorted(root.rglob("*"))
            if p.is_file() and p.name not in {"quorvex-cli.log", ".updatedquorvex.yaml"}}


@pytest.mark.parametrize("force_clean", [False, True], ids=["rotate", "force-clean"])
def test_a_leftover_artefact_folder_moves_aside(fake, quorvex, force_clean):
    script_service(fake)
    workdir = quorvex.use_project("run-static")
    (workdir / "artifacts" / "report" / "deep").mkdir(parents=True)
    (workdir / "artifacts" / "report" / "deep" / "old.txt").write_text("from the last run")
    (workdir / "artifacts" / "other").mkdir()
    (workdir / "artifacts" / "other" / "kept.txt").write_text("not an entry")
    (workdir / "artifacts-old" / "report").mkdir(parents=True)
    (workdir / "artifacts-old" / "report" / "older.txt").write_text("from the run before")
    add_to_job_file(quorvex, "\nuploadArtefacts:\n  - name: report\n    path: [reports/**]\n")
    result = run(quorvex, "--no-track", *(["--force-clean-artifacts"] if force_clean else []), project=None)
    assert result.returncode == 0, result
    assert not (workdir / "artifacts" / "report").exists()
    assert (workdir / "artifacts-old" / "report" / "deep" / "old.txt").read_text() == "from the last run"
    assert (workdir / "artifacts-old" / "report" / "older.txt").exists(), "the -old folder is never cleared"
    assert (workdir / "artifacts" / "other" / "kept.txt").exists() != force_clean
    assert (workdir / "artifacts").exists() != force_clean
    assert (workdir / "quorvex.yaml").exists() and (workdir / "tests" / "login.sh").exists()


@pytest.mark.parametrize("entries, args, error", [
    pytest.param(["report", "../src"], [],
                 INVALID + 'artefact name "../src" leads outside its folder {d}/artifacts', id="name-leaves-root"),
    pytest.param(["/tmp"], [], INVALID + 'artefact name "/tmp" leads outside its folder {d}/artifacts',
                 id="absolute-name"),
    pytest.param(["report"], ["--force-clean-artifacts", "--download-artifacts-path", "."],
                 "ERR::OS::RMVALL     Unable to remove path and its sub directory. "
                 'refusing to remove ".": it is the project root', id="clean-project-root"),
    pytest.param(["report"], ["--force-clean-artifacts", "--download-artifacts-path", ".."],
                 "ERR::OS::RMVALL     Unable to remove path and its sub directory. "
                 'refusing to remove "..": it is outside the target directory "{d}"', id="clean-outside"),
])
def test_artefact_folders_outside_their_root_are_refused_with_nothing_touched(fake, quorvex, entries, args, error):
    script_service(fake)
    workdir = quorvex.use_project("run-static")
    (workdir / "src").mkdir()
    (workdir / "src" / "app.js").write_text("source")
    (workdir / "artifacts" / "report").mkdir(parents=True)
    (workdir / "artifacts" / "report" / "old.txt").write_text("from the last run")
    (workdir.parent / "beside.txt").write_text("outside the project")
    add_to_job_file(quorvex, "\nuploadArtefacts:\n" +
                    "".join(f"  - name: {name}\n    path: [x/**]\n" for name in entries))
    before = tree(workdir.parent)
    result = run(quorvex, "--no-track", *args, project=None)
    assert result.returncode == 1, result
    assert posix_paths(result.stderr) == "Error: " + error.replace("{d}", str(workdir)) + "\n", result
    assert tree(workdir.parent) == before, "nothing was moved or deleted"
    assert not (workdir / "artifacts-old").exists()
    assert fake.requests("POST", "*/api/init") == []


# ---- test type and operating systems ----

@pytest.mark.parametrize("files, pre, test_type", [
    pytest.param({"package.json": '{"devDependencies": {"@Playwright/test": "^1.40.0"}}'}, [], "playwright",
                 id="package-json"),
    pytest.param({"requirements.txt": "pytest\npytest-playwright==0.4\n"}, [], "playwright", id="requirements"),
    pytest.param({"package.json": '{"devDependencies": {"jest": "^29"}}'}, ["npx playwright install"], "playwright",
                 id="pre-command"),
    pytest.param({"package.json": '{"devDependencies": {"jest": "^29"}}', "notes.txt": "playwright"}, [], "",
                 id="other-files-not-read"),
])
def test_the_test_type_is_detected_from_the_project(fake, quorvex, files, pre, test_type):
    script_service(fake)
    workdir = quorvex.use_project("run-static")
    for name, content in files.items():
        (workdir / name).write_text(content)
    if pre:
        add_to_job_file(quorvex, "\npre:\n" + "".join(f"  - {command}\n" for command in pre))
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result
    assert job_request(fake)["test_type"] == test_type
    assert (top_level(processed(quorvex), "testType") or "") == test_type


def discovery_tree(*systems: list[str]) -> list:
    """A root node and one child per list of systems."""
    return [{"runson": [{"os": system} for system in systems[0]],
             "children": [{"runson": [{"os": system} for system in more]} for more in systems[1:]]}]


@pytest.mark.parametrize("content, matrix, runson, matrix_os, error", [
    pytest.param(discovery_tree(["macOS Ventura"], ["macOS Ventura"]), False, "mac13", None, None, id="one-system"),
    pytest.param(discovery_tree(["Windows 11"], ["linux", "Windows 11"]), True, "${matrix.os}", "[win11, linux]", None,
                 id="matrix"),
    pytest.param(discovery_tree(["win"], ["linux"]), False, None, None,
                 "multiple OS is not allowed without `matrix.os`. Provided Value: win,linux", id="several-no-matrix"),
    pytest.param(discovery_tree(["solaris"]), False, None, None,
                 'unsupported OS "solaris" passed in `--runson` flag', id="unknown-system"),
])
def test_the_discovery_files_systems_become_runson(fake, quorvex, tmp_path, content, matrix, runson, matrix_os, error):
    script_service(fake)
    quorvex.use_project("run-static")
    if matrix:
        path = job_file(quorvex)
        # Split over the matrix alone: automatic splitting with a matrix would
        # make a hybrid job, which static discovery cannot serve.
        path.write_text(path.read_text().replace("runson: linux", "runson: ${matrix.os}\nmatrix:\n  os: [mac]")
                        .replace("autosplit: true", "autosplit: false"))
    discovery = tmp_path / "discovery.json"
    discovery.write_text(content if isinstance(content, str) else json.dumps(content))
    result = run(quorvex, "--no-track", "--discovery-file", str(discovery), project=None)
    if error:
        assert result.returncode == 1, result
        assert result.stderr == f"Error: {error}\n", result
        return
    assert result.returncode == 0, result
    text = processed(quorvex)
    assert top_level(text, "runson") == runson
    if matrix_os:
        assert top_level(text, "matrix") == "{os: " + matrix_os + "}", text
