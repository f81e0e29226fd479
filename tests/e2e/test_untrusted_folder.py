"""Files the client writes into folders it does not own (the project, the
working folder, the executable's folder): a link planted at a file's name
never redirects the write, and nothing it makes is writable by others, even
under an open creation mask."""

from __future__ import annotations

import os
import platform
import shutil
import stat
from pathlib import Path

import pytest

from fakeservice import Response, fake_executable
from harness import Quorvex, binary_path

CI = {"CI": "true"}
OS_KEY = platform.system().lower()


def script_service(fake, max_version: str = "0.2.260") -> None:
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": []}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": max_version}))


def release_path(version: str) -> str:
    return f"/quorvex/cli/{version}/{OS_KEY}/quorvex"


@pytest.fixture
def copied(tmp_path, hosts_file):
    """A copy of the binary that an update may replace, and its runner."""
    folder = tmp_path / "bin"
    folder.mkdir()
    exe = folder / "quorvex"
    shutil.copy2(binary_path(), exe)
    return Quorvex(exe, tmp_path, hosts_file)


def plant_target(tmp_path: Path) -> Path:
    target = tmp_path / "users-file"
    target.write_text("precious")
    target.chmod(0o600)
    return target


@pytest.mark.posix_only(reason="POSIX symbolic links, and the release served is a POSIX program")
def test_a_link_at_the_update_marker_leaves_its_target_untouched(copied, fake, tmp_path):
    target = plant_target(tmp_path)
    (copied.workdir / "quorvexupdate").symlink_to(target)
    script_service(fake, max_version="9.9.9")
    fake.serve_file(release_path("9.9.9"), fake_executable(exit_code=0))

    result = copied("update", "-u", "u", "-k", "k", env=CI)

    # The release is in place; the marker is refused, which ends the run.
    assert result.returncode == 1, result
    assert "a symbolic link stands at that name" in result.stderr, result
    assert target.read_text() == "precious"
    assert stat.S_IMODE(target.stat().st_mode) == 0o600
    assert (copied.workdir / "quorvexupdate").is_symlink()


@pytest.mark.posix_only(reason="POSIX symbolic links, which wine shows as the file they point to")
@pytest.mark.parametrize("dangling", [False, True])
def test_a_link_at_the_log_file_leaves_its_target_untouched(quorvex, fake, tmp_path, dangling):
    script_service(fake)
    target = tmp_path / "never-made" if dangling else plant_target(tmp_path)
    (quorvex.workdir / "quorvex-cli.log").symlink_to(target)

    result = quorvex("update", "-u", "u", "-k", "k", "--verbose", env=CI)

    assert result.returncode == 0, result
    if dangling:
        assert not target.exists()
    else:
        assert target.read_text() == "precious"
        assert stat.S_IMODE(target.stat().st_mode) == 0o600
    assert (quorvex.workdir / "quorvex-cli.log").is_symlink()
    assert sorted(p.name for p in quorvex.workdir.iterdir()) == ["quorvex-cli.log"]


@pytest.mark.posix_only(reason="the creation mask and permission bits are POSIX")
def test_nothing_made_under_an_open_umask_is_writable_by_others(copied, fake, tmp_path):
    # The binary started by a shell that opened the creation mask wide.
    wrapper = tmp_path / "bin" / "open-umask"
    wrapper.write_text(f"#!/bin/sh\numask 0\nexec '{copied.binary}' \"$@\"\n")
    wrapper.chmod(0o755)
    runner = Quorvex(wrapper, tmp_path, copied.hosts_file)
    script_service(fake, max_version="9.9.9")
    fake.serve_file(release_path("9.9.9"), fake_executable(exit_code=0))

    result = runner("update", "-u", "u", "-k", "k", env={**CI, "JQW_LOGFILE": "logs/deep/er"})

    assert result.returncode == 0, result
    made = [p for folder in (copied.workdir, copied.binary.parent) for p in folder.rglob("*")]
    assert copied.workdir / "logs" / "deep" / "er" / "quorvex.log" in made, made
    assert copied.workdir / "quorvexupdate" in made, made
    for path in made:
        mode = stat.S_IMODE(path.lstat().st_mode)
        assert mode & 0o022 == 0, f"{path} is {oct(mode)}"
