"""The payload archive against git and against standard zip readers: the
entries of a whole run equal what git lists as not ignored on the same tree,
the client's own folders stay out at the project's root only, and names that
are not UTF-8 still give an archive every reader opens."""

from __future__ import annotations

import io
import os
import subprocess
import zipfile
from pathlib import Path

import pytest

from test_run import JOB, run, script_service

LINUX_GIT = pytest.mark.posix_only(reason="the expected list comes from git, a Linux program here")

# Negations, anchors, "**", classes (a leading "]", a leading or trailing "-",
# POSIX classes), "?", escapes and folder-only patterns.
IGNORE_FILE = r"""# build output
*.o
/build/
**/cache/
!cache-keep.o
src/**/gen_*
!src/**/gen_keep*
docs/*.tmp
[]x]bracket*
[-a]dash*
[z-]tail*
[[:digit:]][[:digit:]].log
[[:upper:]]*.bak
[![:alnum:]]*.x
caf?.txt
?.bin
\#lit
\!bang
sp\ ace
trail   
deep/**/drop/
!deep/**/drop/keep
a?c/
vendor/*
!vendor/keep/
[[:space:]]lead
"""

NAMES = ["a.o", "cache-keep.o", "gen_x.c", "gen_keep.c", "main.c", "x.tmp", "]bracket1", "xbracket2",
         "ybracket3", "-dash", "adash", "bdash", "ztail", "-tail", "atail", "12.log", "1a.log", "123.log",
         "Q.bak", "q.bak", "_u.x", "u.x", "#lit", "!bang", "sp ace", "trail", "caf\u00e9.txt", "cafe.txt",
         "\u00e9.bin", "e.bin", "notes.md", " lead", "lead", "keep", "plain.txt"]
FOLDERS = ["", "src", "src/a", "src/a/b", "build", "sub/build", "cache", "deep/x/drop", "deep/drop",
           "deep/y/z/drop", "abc", "axc", "abbc", "vendor/keep", "vendor/other", "docs", "docs/inner"]


def tree(root: Path) -> None:
    (root / ".quorvexignore").write_text(IGNORE_FILE)
    for folder in FOLDERS:
        for name in NAMES:
            path = root / folder / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(f"{folder}/{name}")


def git_keeps(root: Path) -> set[str]:
    env = {"PATH": "/usr/bin:/bin", "HOME": str(root.parent / "githome"), "GIT_CONFIG_NOSYSTEM": "1"}
    subprocess.run(["git", "init", "-q"], cwd=root, check=True, env=env)
    listed = subprocess.run(["git", "ls-files", "-z", "--others", "--exclude-from=.quorvexignore"], cwd=root,
                            check=True, capture_output=True, env=env).stdout
    subprocess.run(["rm", "-rf", ".git"], cwd=root, check=True)
    return {os.fsdecode(name) for name in listed.split(b"\0") if name}


def payload(fake) -> zipfile.ZipFile:
    stored = fake.stored(f"/minio/{JOB}/quorvex-code-{JOB}.zip")
    assert stored is not None, "no payload was uploaded"
    return zipfile.ZipFile(io.BytesIO(stored))


@LINUX_GIT
def test_the_archive_keeps_exactly_what_git_keeps_on_the_same_tree(fake, quorvex):
    script_service(fake)
    root = quorvex.use_project("run-static")
    tree(root)
    expected = git_keeps(root)
    assert 100 < len(expected) < len(NAMES) * len(FOLDERS) / 2  # the file ignores a good share, not all

    result = run(quorvex, project=None)
    assert result.returncode == 0, result
    with payload(fake) as archive:
        files = [info.filename for info in archive.infolist() if not info.is_dir()]
    assert files[-1] == ".quorvex.yaml"
    assert set(files[:-1]) == expected, (sorted(set(files[:-1]) - expected), sorted(expected - set(files[:-1])))
    assert len(files[:-1]) == len(expected)


# The client's own folders at the project's root, test results anywhere, and
# a Java project's packages named like the client's folders.
LEFT_OUT = {"logs/": "logs/6f1c/stage.log", "artifacts/": "artifacts/shot.png",
            "artifacts-old/": "artifacts-old/shot.png", "test-output/": "test-output/report.xml",
            "src/test/java/com/acme/test-output/": "src/test/java/com/acme/test-output/Result.java"}
SOURCES = ["src/main/java/com/acme/logs/Audit.java", "src/main/java/com/acme/artifacts/Store.java",
           "src/main/java/com/acme/artifacts-old/Legacy.java"]


def test_the_clients_folders_stay_out_at_the_root_and_a_projects_folders_of_those_names_go(fake, quorvex):
    script_service(fake)
    root = quorvex.use_project("run-static")
    for name in [*LEFT_OUT.values(), *SOURCES]:
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(name)

    result = run(quorvex, project=None)
    assert result.returncode == 0, result
    with payload(fake) as archive:
        names = archive.namelist()
        for name in SOURCES:
            assert archive.read(name) == name.encode(), names
        assert [n for n in names if n.startswith(tuple(LEFT_OUT))] == [], names


@pytest.mark.posix_only(reason="POSIX file names are bytes; Windows names are UTF-16")
def test_a_name_that_is_not_utf8_is_stored_as_its_bytes_and_every_reader_opens_the_archive(fake, quorvex):
    script_service(fake)
    root = quorvex.use_project("run-static")
    latin1 = os.fsencode(root) + b"/caf\xe9.txt"
    with open(latin1, "wb") as out:
        out.write(b"latin-1")
    (root / "na\u00efve.txt").write_text("utf-8")

    result = run(quorvex, project=None)
    assert result.returncode == 0, result
    with payload(fake) as archive:
        by_name = {info.filename: info for info in archive.infolist()}
        # Without the UTF-8 flag a reader takes the bytes in its legacy code page.
        assert b"caf\xe9.txt".decode("cp437") in by_name
        assert by_name[b"caf\xe9.txt".decode("cp437")].flag_bits & 0x800 == 0
        assert archive.read(b"caf\xe9.txt".decode("cp437")) == b"latin-1"
        assert by_name["na\u00efve.txt"].flag_bits & 0x800
        assert archive.read("na\u00efve.txt") == b"utf-8"


@pytest.mark.posix_only(reason="symbolic links are made with POSIX calls here")
def test_a_link_to_an_ignored_file_is_left_out_like_the_file(fake, quorvex):
    script_service(fake)
    root = quorvex.use_project("run-static")
    (root / ".quorvexignore").write_text("secret.env\n")
    (root / "secret.env").write_text("TOKEN=1")
    (root / "plain.txt").write_text("plain")
    os.symlink("secret.env", root / "innocent.txt")
    os.symlink("plain.txt", root / "alias.txt")

    result = run(quorvex, project=None)
    assert result.returncode == 0, result
    with payload(fake) as archive:
        names = archive.namelist()
        assert "alias.txt" in names and archive.read("alias.txt") == b"plain"
        assert "secret.env" not in names and "innocent.txt" not in names
