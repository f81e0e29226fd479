"""`make install`: the build's install rules put the program, and nothing
else, into PREFIX/bin, where it runs."""

from __future__ import annotations

import subprocess

import pytest

from harness import binary_path


@pytest.mark.posix_only(reason="the installed program is run directly, with no runner in front of it")
def test_install_puts_the_program_alone_into_the_prefix(tmp_path):
    build = binary_path().parent
    prefix = tmp_path / "prefix with blank"
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix), "--strip"], check=True,
                   capture_output=True, timeout=120)
    installed = [p.relative_to(prefix).as_posix() for p in prefix.rglob("*") if not p.is_dir()]
    assert installed == ["bin/quorvex"]
    version = (build / "version.txt").read_text().strip()
    result = subprocess.run([str(prefix / "bin" / "quorvex"), "--version"], capture_output=True, text=True,
                            timeout=60)
    assert result.stdout == f"Quorvex version {version}\n", result
