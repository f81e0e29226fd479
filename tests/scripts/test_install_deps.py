"""scripts/install-deps.sh asks apt-get for what `dpkg -s` finds missing:
everything the build and the tests need by default, with the YAML suite and
the JavaScript YAML reader from npm; with `program` only what building the
program needs (make install), no test tool and nothing from npm."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "install-deps.sh"

# Every package reported missing; apt-get and npm write down what they were
# asked (npm also leaves the file the suite's fetch checks for).
FAKES = {
    "dpkg": "#!/bin/sh\nexit 1\n",
    "sudo": '#!/bin/sh\nexec "$@"\n',
    "apt-get": '#!/bin/sh\necho "$@" >>"$RECORD/apt-get"\n',
    "npm": '#!/bin/sh\necho "$@" >>"$RECORD/npm"\n'
           'while [ $# -gt 0 ]; do [ "$1" = --prefix ] && prefix=$2; package=${1%@*}; shift; done\n'
           'mkdir -p "$prefix/node_modules/$package/data" && : >"$prefix/node_modules/$package/data/229Q.js"\n'
           ': >"$prefix/node_modules/$package/package.json"\n',
}
PROGRAM = {"cmake", "g++", "libcurl4-openssl-dev", "libyaml-cpp-dev", "libfyaml-dev", "libssh-dev", "dpkg-dev"}
TEST_TOOLS = {"libgtest-dev", "libgmock-dev", "libpcre2-dev", "python3-pytest", "python3-pytest-xdist", "clang",
              "clang-format", "libclang-rt-14-dev", "python3-yaml"}


def run(tmp_path: Path, *args: str) -> tuple[set[str], set[str]]:
    """The packages apt-get was asked to install, and those npm fetched."""
    fakes = tmp_path / "bin"
    fakes.mkdir()
    for name, text in FAKES.items():
        (fakes / name).write_text(text)
        (fakes / name).chmod(0o755)
    record = tmp_path / "record"
    record.mkdir()
    env = {**os.environ, "PATH": f"{fakes}:{os.environ['PATH']}", "RECORD": str(record),
           "QVX_YAML_TEST_SUITE_CACHE": str(tmp_path / "suite"), "QVX_YAML_JS_READER_CACHE": str(tmp_path / "reader")}
    result = subprocess.run([str(SCRIPT), *args], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result
    installs = [line.split() for line in (record / "apt-get").read_text().splitlines() if " install " in line]
    assert len(installs) == 1, installs
    fetches = (record / "npm").read_text().split() if (record / "npm").exists() else []
    packages = set(installs[0][installs[0].index("install") + 1:])
    return packages, {arg.rpartition("@")[0] for arg in fetches if "@" in arg}


def test_program_installs_the_build_alone(tmp_path):
    packages, fetched = run(tmp_path, "program")
    assert PROGRAM <= packages
    assert packages & TEST_TOOLS == set()
    assert fetched == set()


@pytest.mark.parametrize("args", [(), ("windows",)])
def test_the_default_installs_the_tests_too(tmp_path, args):
    packages, fetched = run(tmp_path, *args)
    assert PROGRAM | TEST_TOOLS <= packages
    assert fetched == {"yaml-test-suite", "yaml"}
