"""Headers that code reading and writing JSON includes pull in no YAML parser
and no JSON parser: the parsers stay behind our own small headers, in the .cpp
files that need them."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
COMPILER = os.environ.get("CXX") or shutil.which("g++") or "c++"


def dependencies(header: str) -> list[str]:
    """Every file that a translation unit holding only `#include "<header>"` reads."""
    result = subprocess.run(
        [COMPILER, "-std=c++20", "-I", str(ROOT / "src"), "-M", "-x", "c++", "-"],
        input=f'#include "{header}"\n', capture_output=True, text=True, check=True)
    return result.stdout.replace("\\\n", " ").split()


@pytest.mark.parametrize("header", [
    "support/value.h",
    "support/record_schema.h",
    "support/json_codec.h",
    "support/yaml_reader.h",
    "pipeline/core/version.h",
    "jobfile/models/schema.h",
])
def test_json_side_includes_no_parser(header):
    deps = dependencies(header)
    assert not [d for d in deps if "yaml-cpp" in d], header
    assert not [d for d in deps if d.endswith("nlohmann/json.hpp")], header


def test_the_yaml_codec_is_the_heavy_side():
    deps = dependencies("support/yaml_codec.h")
    assert [d for d in deps if "yaml-cpp" in d]
