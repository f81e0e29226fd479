"""scripts/unused-functions lists a function that the program never calls
from the linker's own list, an inline one too, even when a function that is
called shares its name (which a count by name cannot tell apart), and fails
for it; a kept one comes apart with its reason and fails nothing, and what
the compiler makes whether or not anything calls it does not come at all.
The planted program is compiled and linked as the `unused` preset builds
quorvex."""

from __future__ import annotations

import json
import shlex
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "unused-functions"

PLANTED = r"""
#include <string>

namespace quorvex::planted {

struct Tree {
  Tree* parent_ = nullptr;
  Tree* Parent() const { return parent_; }
};

// Nothing calls Command::Parent or Command::Twice; Tree::Parent and the free
// Twice share their names and are called.
struct Command {
  Command* parent_ = nullptr;
  std::string name;
  Command* Parent() const { return parent_; }
  int Twice() const { return 4; }
};

inline int Twice(int v) { return 2 * v; }

int Shown(const Command& c) {  // called: its copy of the command is the compiler's
  Command copy = c;
  return static_cast<int>(copy.name.size());
}

}  // namespace quorvex::planted

namespace quorvex::linguist {

struct HeuristicPattern {
  bool ok() const { return true; }
};

}  // namespace quorvex::linguist

int main() {
  quorvex::planted::Tree tree;
  return (tree.Parent() != nullptr) + quorvex::planted::Twice(1) + quorvex::planted::Shown({});
}
"""


def unused_preset_flags() -> list[str]:
    presets = json.loads((ROOT / "CMakePresets.json").read_text())["configurePresets"]
    preset = next(p for p in presets if p["name"] == "unused")
    return shlex.split(preset["cacheVariables"]["CMAKE_CXX_FLAGS"])


# The same program with every function of ours called, the kept one aside.
ALL_CALLED = PLANTED.replace(
    "quorvex::planted::Shown({});",
    "quorvex::planted::Shown({}) + (quorvex::planted::Command().Parent() != nullptr) +\n"
    "         quorvex::planted::Command().Twice();")


def link_report(work: Path, program: str) -> subprocess.CompletedProcess:
    """scripts/unused-functions over the link of `program`."""
    work.mkdir(parents=True, exist_ok=True)
    (work / "planted.cpp").write_text(program)
    # As CMakeLists.txt builds with QVX_LIST_UNUSED: a section per function,
    # and a link that drops and names those nothing refers to.
    linker = ["-fuse-ld=mold"] if shutil.which("mold") else []
    link = subprocess.run(["g++", "-std=c++20", *unused_preset_flags(), "-ffunction-sections", *linker,
                           "-Wl,--gc-sections", "-Wl,--print-gc-sections", "planted.cpp", "-o", "planted"],
                          cwd=work, capture_output=True, text=True, timeout=300)
    assert link.returncode == 0, link.stderr
    (work / "link-output.txt").write_text(link.stdout + link.stderr)
    return subprocess.run([str(SCRIPT), "--link-output", str(work / "link-output.txt")], capture_output=True,
                          text=True, timeout=60)


@pytest.fixture(scope="module")
def planted(tmp_path_factory) -> subprocess.CompletedProcess:
    return link_report(tmp_path_factory.mktemp("planted"), PLANTED)


@pytest.fixture(scope="module")
def report(planted) -> str:
    return planted.stdout


def section(report: str, title: str) -> list[str]:
    lines = report.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(title))
    body = []
    for line in lines[start + 1:]:
        if not line.startswith("  "):
            break
        body.append(line.strip())
    return body


def test_an_uncalled_inline_function_is_listed_though_its_name_is_called_elsewhere(report):
    assert section(report, "functions of ours that quorvex never calls") == [
        "quorvex::planted::Command::Parent() const",
        "quorvex::planted::Command::Twice() const",
    ], report


def test_a_kept_function_comes_apart_with_its_reason(report):
    kept = section(report, "kept though quorvex never calls them")
    assert len(kept) == 1, report
    assert kept[0].startswith("quorvex::linguist::HeuristicPattern::ok() const: whether a condition")


def test_a_function_nothing_calls_fails_the_check_naming_where_to_keep_one(planted):
    assert planted.returncode == 1, planted.stdout + planted.stderr
    assert "quorvex never calls 2 of our functions" in planted.stderr
    assert "KEPT_UNCALLED of scripts/unreferenced-functions" in planted.stderr


def test_a_program_that_calls_every_function_but_the_kept_passes(tmp_path):
    result = link_report(tmp_path, ALL_CALLED)
    assert result.returncode == 0, result.stdout + result.stderr
    assert section(result.stdout, "functions of ours that quorvex never calls") == [], result.stdout
    assert len(section(result.stdout, "kept though quorvex never calls them")) == 1, result.stdout
