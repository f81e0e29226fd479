"""The YAML reader's source for the Linux build is Debian's source of the
installed libfyaml-dev revision with our patches applied, kept in a cache:
scripts/libfyaml-source.sh fetches that exact revision or stops naming it,
stops when a patch does not apply, and marks nothing complete unless it is
whole. apt, dpkg-query and dpkg-source are stand-ins here, so nothing is
fetched."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

# The mirror serves the revisions in $MIRROR, as for the Windows libraries.
from test_mingw_libs import APT_GET

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "libfyaml-source.sh"
INSTALLED = "0.7.12-2"

DPKG_QUERY = f"""#!/bin/sh
echo "{INSTALLED}"
"""
# Unpacks a tree whose fy-parse.c none of the patches fit.
DPKG_SOURCE = """#!/bin/sh
echo "dpkg-source $*" >>"$CALLS"
for last; do :; done
mkdir -p "$last/src/lib"
echo "int unrelated;" >"$last/src/lib/fy-parse.c"
"""


@pytest.fixture
def stand_ins(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in {"dpkg-query": DPKG_QUERY, "apt-get": APT_GET, "dpkg-source": DPKG_SOURCE}.items():
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    return bin_dir


def run(tmp_path: Path, bin_dir: Path, mirror: list[str]) -> tuple[subprocess.CompletedProcess, list[str]]:
    calls = tmp_path / "calls.log"
    calls.write_text("")
    env = {**os.environ, "PATH": f"{bin_dir}:{os.environ['PATH']}", "CALLS": str(calls),
           "MIRROR": " ".join(mirror), "QVX_LIBFYAML_CACHE": str(tmp_path / "cache"), "TMPDIR": str(tmp_path)}
    result = subprocess.run([str(SCRIPT)], env=env, capture_output=True, text=True, timeout=120)
    return result, calls.read_text().splitlines()


def test_a_missing_revision_stops_with_its_name(tmp_path, stand_ins):
    result, calls = run(tmp_path, stand_ins, ["libfyaml=0.7.12-1"])
    assert result.returncode == 1
    assert f"cannot fetch the sources of libfyaml {INSTALLED}, the revision of the installed libfyaml-dev" \
        in result.stderr, result.stderr
    assert "404" in result.stderr, "apt's own reason is shown"
    assert not any(c.startswith("dpkg-source") for c in calls)
    assert result.stdout == ""
    assert not list((tmp_path / "cache").glob("*/.complete"))


def test_a_patch_that_does_not_apply_stops_with_its_name_and_caches_nothing(tmp_path, stand_ins):
    result, calls = run(tmp_path, stand_ins, [f"libfyaml={INSTALLED}"])
    assert result.returncode == 1
    first = (ROOT / "cmake/libfyaml/patches/series").read_text().split("\n")
    first = next(line for line in first if line and not line.startswith("#"))
    assert f"the patch {first} does not apply" in result.stderr, result.stderr
    assert any(c.startswith("apt-get") and f"libfyaml={INSTALLED}" in c for c in calls)
    assert result.stdout == ""
    assert not list((tmp_path / "cache").glob("*/.complete"))
    assert not list((tmp_path / "cache").iterdir())[1:], "only the lock is left"
