"""Whole runs that upload a differential payload against the previous
upload's digest, collect the repository's git information, and announce the
created job, against the fake service."""

from __future__ import annotations

import base64
import io
import json
import shutil
import subprocess
import zipfile
from pathlib import Path

import pytest

from fakeservice import Response, digest_archive, digest_archive_of
from test_run import JOB, KEY, USER, add_to_job_file, run, script_service


# git here is a Linux program, which the Windows build cannot start.
LINUX_GIT = pytest.mark.posix_only(reason="the repository's facts come from git, a Linux program here")

DIGEST = "/digest/previous.zip"


def differential_answer(fake, **more) -> dict:
    return {"jobId": JOB, "differentialUpload": True,
            "projectDetails": {"basePath": "base", "digestPath": "digest",
                               "digestSASURL": f"{fake.url}{DIGEST}?sv=2024&sig=DIGESTSECRET"}, **more}


def payload(fake) -> list[tuple[str, bytes]]:
    stored = fake.stored(f"/minio/{JOB}/quorvex-code-{JOB}.zip")
    assert stored is not None, "no payload was uploaded"
    with zipfile.ZipFile(io.BytesIO(stored)) as z:
        return [(info.filename, z.read(info)) for info in z.infolist()]


def write(root: Path, files: dict[str, str]) -> None:
    for name, content in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(content)


def no_secret_anywhere(result, quorvex) -> None:
    logs = "".join(p.read_text(errors="replace") for p in quorvex.workdir.glob("*.log"))
    for text in (result.stdout, result.stderr, logs):
        assert "DIGESTSECRET" not in text and "sv=2024" not in text


def test_a_second_run_uploads_only_what_changed_and_lists_what_went(fake, quorvex):
    script_service(fake)
    root = quorvex.use_project("run-static")
    write(root, {"src/keep.c": "keep", "src/edit.c": "old", "src/gone.c": "g",
                 "gone/x.txt": "x", "gone/deep/y.txt": "y", "top.txt": "top"})
    fake.serve_file(DIGEST, digest_archive(root), sha256=False)  # the first run's upload
    (root / "src" / "edit.c").write_text("new")
    (root / "src" / "added.c").write_text("add")
    (root / "src" / "gone.c").unlink()
    for name in ("gone/deep/y.txt", "gone/x.txt"):
        (root / name).unlink()
    (root / "gone" / "deep").rmdir()
    (root / "gone").rmdir()
    fake.set_reception(answer=differential_answer(fake))

    result = run(quorvex, project=None)
    assert result.returncode == 0, result
    entries = payload(fake)
    assert [name for name, _ in entries] == ["src/added.c", "src/edit.c", "quorvex__metadata__.json",
                                             ".quorvex.yaml"], result
    assert entries[1][1] == b"new"
    assert json.loads(entries[2][1]) == {"files": ["gone", "src/gone.c"], "fullUpload": False}
    assert entries[2][1] == b'{"files":["gone","src/gone.c"],"fullUpload":false}'
    gets = fake.requests("GET", DIGEST)
    assert len(gets) == 1 and gets[0].header("Authorization") is None
    no_secret_anywhere(result, quorvex)


def test_too_much_changed_sends_one_full_archive_that_says_so(fake, quorvex):
    script_service(fake)
    root = quorvex.use_project("run-static")
    fake.serve_file(DIGEST, digest_archive_of([{"Digest": 1, "Size": 1, "filePath": "old.txt", "isDir": False}]),
                    sha256=False)
    fake.set_reception(answer=differential_answer(fake))

    result = run(quorvex, project=None)
    assert result.returncode == 0, result
    entries = payload(fake)
    names = [name for name, _ in entries]
    assert names[-2:] == ["quorvex__metadata__.json", ".quorvex.yaml"]
    assert {"quorvex.yaml", "tests/login.sh", "tests/checkout.sh"} <= set(names)
    assert entries[-2][1] == b'{"files":[],"fullUpload":true}'
    assert b"forcedDisabled: true" in entries[-1][1]
    assert b"forcedDisabled: true" in fake.stored(f"/minio/{JOB}/{JOB}.yaml")
    assert len(fake.requests("GET", DIGEST)) == 1
    assert len(fake.requests("PUT", f"/minio/{JOB}/quorvex-code-{JOB}.zip")) == 1
    assert not (root / f"quorvex-code-{JOB}.zip").exists()


@pytest.mark.parametrize("body", [b"", b"<Error>AuthenticationFailed</Error>"], ids=["empty", "not-a-zip"])
def test_an_empty_or_unreadable_digest_falls_back_to_a_full_archive(fake, quorvex, body):
    script_service(fake)
    quorvex.use_project("run-static")
    fake.serve_file(DIGEST, body, sha256=False)
    fake.set_reception(answer=differential_answer(fake))
    result = run(quorvex, project=None)
    assert result.returncode == 0, result
    entries = payload(fake)
    assert entries[-2] == ("quorvex__metadata__.json", b'{"files":[],"fullUpload":true}')
    assert len(fake.requests("GET", DIGEST)) == 1
    no_secret_anywhere(result, quorvex)


def git(root: Path, *args: str) -> str:
    done = subprocess.run(["git", *args], cwd=root, check=True, capture_output=True, text=True,
                          env={"PATH": "/usr/bin:/bin", "HOME": str(root.parent / "home"),
                               "GIT_CONFIG_NOSYSTEM": "1"})
    return done.stdout.strip()


def repository(root: Path) -> None:
    git(root, "init", "-q", "-b", "main")
    git(root, "config", "user.name", "Ada Lovelace")
    git(root, "config", "user.email", "ada@example.com")
    git(root, "remote", "add", "origin", "https://bob:s3cret@git.example.com/org/repo.git")
    git(root, "config", "branch.main.remote", "origin")
    git(root, "add", ".")
    git(root, "commit", "-q", "-m", "first")
    (root / "tests" / "login.sh").write_text("echo login v2\n")
    git(root, "commit", "-q", "-am", "second")


def git_answer(fake) -> dict:
    return {"jobId": JOB, "git_diff": f"{fake.url}/minio/{JOB}/git.diff?X-Amz-Signature=fake-signature"}


@LINUX_GIT
def test_git_information_of_a_clean_repository_is_posted_without_credentials(fake, quorvex):
    script_service(fake)
    root = quorvex.use_project("run-static")
    add_to_job_file(quorvex, "collectLocalGitData: true\n")
    repository(root)
    fake.set_reception(answer=git_answer(fake))

    result = run(quorvex, project=None)
    assert result.returncode == 0, result
    posts = fake.wait_for("POST", f"*/v1.0/job/{JOB}/gitinfo", 1, timeout=60)
    post = posts[0]
    assert post.header("Authorization") == "Basic " + base64.b64encode(f"{USER}:{KEY}".encode()).decode()
    record = json.loads(post.body)
    assert list(record) == ["pwd", "env", "git_version", "remote_url", "branch", "latest_commit", "diff"]
    assert record["remote_url"] == "https://git.example.com/org/repo.git"
    assert record["branch"] == "main" and record["diff"] == ""
    assert record["pwd"] == str(root.resolve())
    head = record["latest_commit"]
    assert list(head) == ["sha", "body", "author_name", "author_email", "authored_date", "committer_name",
                          "committer_email", "committed_date", "ref_names", "parents"]
    assert head["sha"] == git(root, "rev-parse", "HEAD") and head["body"] == "second"
    assert [p["sha"] for p in head["parents"]] == [git(root, "rev-parse", "HEAD~1")]
    assert head["parents"][0]["parents"] == []
    assert fake.stored(f"/minio/{JOB}/git.diff").decode() == git(root, "show", "--format=", "HEAD")
    assert b"s3cret" not in post.body


@LINUX_GIT
def test_uncommitted_changes_are_posted_as_a_dirty_commit(fake, quorvex):
    script_service(fake)
    root = quorvex.use_project("run-static")
    add_to_job_file(quorvex, "collectLocalGitData: true\n")
    repository(root)
    (root / "tests" / "checkout.sh").write_text("echo changed\n")
    fake.set_reception(answer=git_answer(fake))

    result = run(quorvex, project=None)
    assert result.returncode == 0, result
    record = json.loads(fake.wait_for("POST", f"*/v1.0/job/{JOB}/gitinfo", 1, timeout=60)[0].body)
    assert record["latest_commit"]["sha"] == "dirty"
    assert record["latest_commit"]["parents"][0]["sha"] == git(root, "rev-parse", "HEAD")
    assert fake.stored(f"/minio/{JOB}/git.diff").decode() == git(root, "diff", "HEAD")


@LINUX_GIT
def test_nothing_is_sent_without_a_diff_link_or_outside_a_repository(fake, quorvex):
    script_service(fake)
    root = quorvex.use_project("run-static")
    add_to_job_file(quorvex, "collectLocalGitData: true\n")
    repository(root)
    result = run(quorvex, project=None)  # the answer's git_diff is empty
    assert result.returncode == 0, result
    assert fake.requests("POST", "*/gitinfo") == []

    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "collectLocalGitData: true\n")
    fake.set_reception(answer=git_answer(fake))
    result = run(quorvex, project=None, env={"GIT_CEILING_DIRECTORIES": str(quorvex.workdir.parent)})
    assert result.returncode == 0, result
    assert fake.requests("POST", "*/gitinfo") == []
    assert fake.stored(f"/minio/{JOB}/git.diff") is None


@pytest.mark.posix_only(reason="the search path is a folder of links to the POSIX shell and cat")
def test_nothing_is_sent_without_git_on_the_search_path(fake, quorvex, tmp_path):
    script_service(fake)
    root = quorvex.use_project("run-static")
    add_to_job_file(quorvex, "collectLocalGitData: true\n")
    repository(root)
    fake.set_reception(answer=git_answer(fake))
    tools = tmp_path / "bin"  # what the run's local commands need, and no git
    tools.mkdir()
    for tool in ("sh", "cat"):
        (tools / tool).symlink_to(shutil.which(tool))
    result = run(quorvex, project=None, env={"PATH": str(tools)})
    assert result.returncode == 0, result
    assert fake.requests("POST", "*/gitinfo") == []
    assert fake.stored(f"/minio/{JOB}/git.diff") is None


def test_the_job_created_event_is_posted_once_and_its_failures_change_nothing(fake, quorvex):
    script_service(fake)
    result = run(quorvex)
    assert result.returncode == 0, result
    events = fake.requests("POST", "*/v1.0/xkq/event")
    assert len(events) == 1
    assert events[0].body == f'{{"event_type":"JOB_CREATED","jobId":"{JOB}","username":"{USER}"}}'.encode()
    assert events[0].header("Authorization") == "Basic " + base64.b64encode(f"{USER}:{KEY}".encode()).decode()
    assert events[0].header("Content-Type") == "application/json"
    baseline = result

    fake.on("POST", "*/v1.0/xkq/event", Response(403, body={"message": "no"}))
    script_service(fake)  # the job's states from the start again
    refused = run(quorvex)
    assert refused.returncode == baseline.returncode
    assert "xkq" not in refused.stdout + refused.stderr
    assert sorted(refused.stdout.splitlines()) == sorted(baseline.stdout.splitlines())
    assert refused.stderr == baseline.stderr


@LINUX_GIT
@pytest.mark.parametrize("env,branch,remote", [
    ({"CI": "true", "CI_REPOSITORY_URL": "https://ci-token:TOK@gl.example.com/g/r.git"},
     "main", "https://gl.example.com/g/r.git"),
    ({"CI": "True", "CI_REPOSITORY_URL": "https://ci-token:TOK@gl.example.com/g/r.git"},
     "main", "https://git.example.com/org/repo.git"),
    ({"TF_BUILD": "True", "BUILD_SOURCEBRANCHNAME": "release", "BUILD_REPOSITORY_URI": "https://u:TOK@dev.azure/r"},
     "release", "https://dev.azure/r"),
    ({"TF_BUILD": "true", "BUILD_SOURCEBRANCHNAME": "release", "BUILD_REPOSITORY_URI": "https://dev.azure/r"},
     "main", "https://git.example.com/org/repo.git"),
], ids=["ci", "ci-capital", "tf-build", "tf-build-lower"])
def test_ci_variables_override_branch_and_remote(fake, quorvex, env, branch, remote):
    script_service(fake)
    root = quorvex.use_project("run-static")
    add_to_job_file(quorvex, "collectLocalGitData: true\n")
    repository(root)
    fake.set_reception(answer=git_answer(fake))
    result = run(quorvex, project=None, env=env)
    assert result.returncode == 0, result
    post = fake.wait_for("POST", f"*/v1.0/job/{JOB}/gitinfo", 1, timeout=60)[0]
    record = json.loads(post.body)
    assert (record["branch"], record["remote_url"]) == (branch, remote)
    assert b"TOK" not in post.body
    assert set(env) <= set(record["env"])


def test_an_ordinary_payload_never_asks_for_the_digest(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-static")
    fake.serve_file(DIGEST, digest_archive(quorvex.workdir), sha256=False)
    fake.set_reception(answer=differential_answer(fake, differentialUpload=False))
    result = run(quorvex, project=None)
    assert result.returncode == 0, result
    assert fake.requests("GET", DIGEST) == []
    assert "quorvex__metadata__.json" not in [name for name, _ in payload(fake)]


@LINUX_GIT
def test_a_merge_commit_uploads_the_three_dot_diff_of_its_parents(fake, quorvex):
    script_service(fake)
    root = quorvex.use_project("run-static")
    add_to_job_file(quorvex, "collectLocalGitData: true\n")
    repository(root)
    git(root, "checkout", "-q", "-b", "feature", "HEAD~1")
    (root / "tests" / "search.sh").write_text("echo search\n")
    git(root, "add", ".")
    git(root, "commit", "-q", "-m", "feature")
    git(root, "checkout", "-q", "main")
    git(root, "merge", "-q", "--no-ff", "--no-edit", "feature")
    fake.set_reception(answer=git_answer(fake))

    result = run(quorvex, project=None)
    assert result.returncode == 0, result
    record = json.loads(fake.wait_for("POST", f"*/v1.0/job/{JOB}/gitinfo", 1, timeout=60)[0].body)
    parents = [p["sha"] for p in record["latest_commit"]["parents"]]
    assert parents == [git(root, "rev-parse", "HEAD^1"), git(root, "rev-parse", "HEAD^2")]
    assert fake.stored(f"/minio/{JOB}/git.diff").decode() == git(root, "diff", f"{parents[0]}...{parents[1]}")


def test_an_unreachable_orchestrator_changes_nothing_of_the_run(fake, quorvex, hosts_file):
    script_service(fake)
    baseline = run(quorvex)
    fake.hosts_file(hosts_file, extra={"prod": {"ORCHESTRATOR_HOST": "http://127.0.0.1:9"}})
    script_service(fake)  # the job's states from the start again
    # The four-retry client's waits (1, 2, 4 and 8 s) run beside the job.
    unreachable = run(quorvex, timeout=90)
    assert unreachable.returncode == baseline.returncode == 0, unreachable
    assert "xkq" not in unreachable.stdout + unreachable.stderr
    assert "127.0.0.1:9" not in unreachable.stdout + unreachable.stderr
    # The same console (the job link and the summary may come in either order).
    assert sorted(unreachable.stdout.splitlines()) == sorted(baseline.stdout.splitlines())
    assert unreachable.stderr == baseline.stderr
