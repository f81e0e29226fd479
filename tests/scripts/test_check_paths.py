"""The path check fails on program text made into a path without
support::Utf8Path, in each form it knows (a construction, a declaration, an
assignment, an append, a filesystem operation, a file stream), names the file
and line, passes the forms that are sound and the places it allows, and
passes the real tree."""

from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-paths"

HEAD = """#include <filesystem>
#include <fstream>
#include <string>

#include "support/utf8_path.h"

namespace fs = std::filesystem;

namespace quorvex::x {

"""
TAIL = "\n}  // namespace quorvex::x\n"
# The planted function's parameters: text of each kind, and a path.
SIGNATURE = ("void Planted(const std::string& name, std::string_view view, const char* raw, const fs::path& dir, "
             "const std::wstring& wide) {\n")


def run(src: Path) -> subprocess.CompletedProcess:
    return subprocess.run([str(SCRIPT), str(src)], capture_output=True, text=True)


def plant(root: Path, rel: str, body: str) -> Path:
    path = root / "src" / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(HEAD + SIGNATURE + body + "}\n" + TAIL)
    return root / "src"


# The line of the body is line 12 of the file.
LINE = HEAD.count("\n") + 2


def test_the_tree_passes():
    result = run(ROOT / "src")
    assert result.returncode == 0, result.stderr


def test_a_path_made_from_a_std_string_fails_naming_the_file_and_line(tmp_path):
    src = plant(tmp_path, "foundation/x/x.cpp", "  auto p = std::filesystem::path(std::string(\"a\"));\n")
    result = run(src)
    assert result.returncode == 1, result
    assert result.stderr == (f"foundation/x/x.cpp:{LINE}: a path made from 'std::string(\"a\")'; "
                             "make the path with support::Utf8Path\n")


@pytest.mark.parametrize("body, complaint", [
    ("  auto p = std::filesystem::path(name);\n", "a path made from 'name'"),
    ("  auto p = fs::path{view};\n", "a path made from 'view'"),
    ("  fs::path p = name;\n", "the path p made from 'name'"),
    ("  fs::path p(view);\n", "the path p made from 'view'"),
    ("  const fs::path p{raw};\n", "the path p made from 'raw'"),
    ("  fs::path p = dir;\n  p = std::string(raw);\n", "the path p given 'std::string(raw)'"),
    ("  auto p = dir / name;\n", "text 'name' appended to a path"),
    ("  auto p = dir / std::string_view(raw);\n", "text 'std::string_view(raw)' appended to a path"),
    ("  auto p = dir / (name + \".txt\");\n", "text '(name + \".txt\")' appended to a path"),
    ("  auto p = dir / dir.string();\n", "text 'dir.string()' appended to a path"),
    ("  auto p = dir / name.substr(1);\n", "text 'name.substr(1)' appended to a path"),
    ("  fs::path p = dir;\n  p /= name;\n", "text 'name' appended to a path"),
    # Text outside ASCII reads as another name in a Windows code page.
    ("  auto p = dir / \"caf\u00e9.txt\";\n", "text '\"caf\u00e9.txt\"' appended to a path"),
    ("  auto p = dir / \"caf\\xc3\\xa9.txt\";\n", "text '\"caf\\xc3\\xa9.txt\"' appended to a path"),
    ("  auto p = fs::path(\"na\u00efve\");\n", "a path made from '\"na\u00efve\"'"),
    ("  auto p = fs::u8path(name);\n", "a path made by u8path"),
    ("  bool e = fs::exists(name);\n", "exists given the text 'name'"),
    ("  std::error_code ec;\n  fs::rename(dir, name, ec);\n", "rename given the text 'name'"),
    ("  std::ifstream in(name, std::ios::binary);\n", "a file stream opened by the text 'name'"),
    ("  std::ofstream(raw) << 1;\n", "a file stream opened by the text 'raw'"),
    # A name declared as text in a loop of its own.
    ("  for (std::string_view part : {view}) (void)(dir / part);\n", "text 'part' appended to a path"),
])
def test_each_form_of_text_made_into_a_path_fails(tmp_path, body, complaint):
    result = run(plant(tmp_path, "packaging/x/x.cpp", body))
    assert result.returncode == 1, result
    lines = result.stderr.splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("packaging/x/x.cpp:") and f": {complaint};" in lines[0], result.stderr


@pytest.mark.parametrize("body", [
    "  auto p = support::Utf8Path(name) / support::Utf8Path(view);\n",
    "  fs::path p = support::Utf8Path(raw);\n  p /= support::Utf8Path(name);\n",
    "  fs::path p = dir.parent_path();\n  fs::path q(dir);\n  fs::path r;\n  r = p / q;\n",
    # ASCII reads the same in every code page.
    "  auto p = dir / \"logs\" / \"tunnel\";\n  auto q = fs::path(\"node_modules\");\n",
    "  bool e = fs::exists(dir / \"x\");\n  std::ifstream in(support::Utf8Path(name));\n",
    # Division, and slashes inside text and comments, are no paths.
    "  int half = 4 / 2;\n  std::string url = name + \"/v1/\" + std::string(view);  // a / name\n",
    "  /* dir / name */\n  std::string s = R\"(a / name)\";\n",
    # Wide text is what a Windows path holds.
    "  fs::path p(wide.substr(1));\n",
    # A name declared as text elsewhere is a path where it is declared so.
    "  {\n    fs::path name = dir;\n    auto p = dir / name;\n  }\n",
])
def test_sound_forms_pass(tmp_path, body):
    result = run(plant(tmp_path, "packaging/x/x.cpp", body))
    assert result.returncode == 0, result.stderr


def test_the_allowed_places_pass_and_the_same_line_elsewhere_fails(tmp_path):
    line = "std::filesystem::path Utf8Path(std::string_view text) {\n" \
           "  return std::filesystem::path(std::u8string(text.begin(), text.end()));\n}\n"
    allowed = tmp_path / "allowed" / "src" / "support" / "utf8_path.cpp"
    allowed.parent.mkdir(parents=True)
    allowed.write_text(line)
    assert run(allowed.parents[1]).returncode == 0
    other = tmp_path / "other" / "src" / "support" / "paths.cpp"
    other.parent.mkdir(parents=True)
    other.write_text(line)
    result = run(other.parents[1])
    assert result.returncode == 1
    assert result.stderr.startswith("support/paths.cpp:2: a path made from 'std::u8string(text.begin(), text.end())'")
