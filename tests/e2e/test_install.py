"""`make install`: the build's install rules put the program, and nothing
else, into PREFIX/bin, where it runs; from a fresh checkout it builds the
program alone, with no test program and no test tool."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from harness import REPO_ROOT, binary_path

# A build the compiler cache cannot serve compiles the whole program: long,
# on a busy machine, but it ends.
BUILD_PATIENCE_SECONDS = 3600


def installed_files(prefix: Path) -> list[str]:
    return sorted(p.relative_to(prefix).as_posix() for p in prefix.rglob("*") if not p.is_dir())


def reported_version(program: Path) -> str:
    return subprocess.run([str(program), "--version"], capture_output=True, text=True, timeout=60).stdout


@pytest.mark.posix_only(reason="the installed program is run directly, with no runner in front of it")
def test_install_puts_the_program_alone_into_the_prefix(tmp_path):
    build = binary_path().parent
    prefix = tmp_path / "prefix with blank"
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix), "--strip"], check=True,
                   capture_output=True, timeout=120)
    assert installed_files(prefix) == ["bin/quorvex"]
    version = (build / "version.txt").read_text().strip()
    assert reported_version(prefix / "bin" / "quorvex") == f"Quorvex version {version}\n"


def fresh_checkout(into: Path) -> Path:
    """The files git would check out of this tree as it stands (tracked, and
    new ones not ignored), without any build folder."""
    listed = subprocess.run(["git", "-C", str(REPO_ROOT), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True, timeout=60).stdout
    for name in sorted(set(listed.decode().split("\0")) - {""}):
        source = REPO_ROOT / name
        if not source.is_file() and not source.is_symlink():
            continue  # deleted in the tree, not yet in the index
        (into / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, into / name, follow_symlinks=False)
    return into


@pytest.mark.posix_only(reason="make install builds the Linux program")
@pytest.mark.skipif(shutil.which("git") is None or not (REPO_ROOT / ".git").exists(),
                    reason="a fresh checkout is taken from the git tree")
def test_make_install_from_a_fresh_checkout_builds_no_test_program(tmp_path):
    checkout = fresh_checkout(tmp_path / "checkout")
    prefix = tmp_path / "empty prefix"
    env = {**os.environ, "JOBS": "2"}
    env.pop("MAKEFLAGS", None)
    result = subprocess.run(["make", "install", f"PREFIX={prefix}"], cwd=checkout, env=env,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=BUILD_PATIENCE_SECONDS)
    assert result.returncode == 0, result

    assert installed_files(prefix) == ["bin/quorvex"]
    version = (checkout / "build" / "install" / "version.txt").read_text().strip()
    assert reported_version(prefix / "bin" / "quorvex") == f"Quorvex version {version}\n"
    # The program's own folder only, without a test program or GoogleTest.
    build = checkout / "build"
    assert [p.name for p in build.iterdir()] == ["install"]
    assert [p.relative_to(build).as_posix() for p in build.rglob("test_*")] == []
    assert "GTest" not in (build / "install" / "CMakeCache.txt").read_text()
