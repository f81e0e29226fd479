"""The reference count behind `make unused` finds the functions of src/ that
nothing refers to and those that only tests refer to, whatever the linker
sees: inline members, functions named only in comments or strings, and not
the ones a library calls or that bench/ or a macro uses; it fails for each
one that is not kept, and for a kept name that no longer needs keeping."""

from __future__ import annotations

import importlib.machinery
import importlib.util
import re
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "unreferenced-functions"

HEADER = """\
#pragma once
#include <string>
namespace quorvex::thing {
// Named in this comment only: NamedInComment().
class Thing : public Library {
 public:
  Thing() = default;
  ~Thing();
  int Dead() const { return 1; }
  int TestOnly() const { return 2; }
  int UsedInSource() const { return 3; }
  int BenchOnly() const { return 4; }
  int NamedInComment() const { return 5; }
  int NamedInString() const { return 6; }
  int ThroughMacro() const { return 7; }
  void Run() override {}
  int Write(const char* text) override;
  int DeadOutOfClass() const;
  std::string Purge() { return ""; }
};
int FreeDead(int x);
template <typename T>
T TemplateDead(T t) { return t; }
}  // namespace quorvex::thing
"""

SOURCE = """\
#include "thing/thing.h"
#define CALL_IT(t) (t).ThroughMacro()
namespace quorvex::thing {
int FreeDead(int x) { return x; }
int Thing::Write(const char* text) { return text != nullptr; }
int Thing::DeadOutOfClass() const { return 8; }
int Use(const Thing& t) {
  const char* text = "NamedInString()";
  return t.UsedInSource() + CALL_IT(t) + (text != nullptr);
}
}  // namespace quorvex::thing
"""

TEST = """\
#include "thing/thing.h"
TEST(Thing, Works) { EXPECT_EQ(Thing().TestOnly() + Thing().Purge().size(), 2); }
"""

BENCH = """\
#include "thing/thing.h"
int main() { return Thing().BenchOnly(); }
"""


@pytest.fixture(scope="module")
def report(tmp_path_factory) -> dict[str, set[str]]:
    root = tmp_path_factory.mktemp("tree")
    for rel, text in {"src/thing/thing.h": HEADER, "src/thing/thing.cpp": SOURCE,
                      "tests/unit/thing_test.cpp": TEST, "bench/thing_bench.cpp": BENCH}.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(text)
    result = subprocess.run([str(SCRIPT), str(root)], capture_output=True, text=True)
    assert result.returncode == 1, result.stdout + result.stderr
    assert "unused: 8 functions of src/ that nothing or only tests refer to" in result.stderr
    sections: dict[str, set[str]] = {}
    current = ""
    for line in result.stdout.splitlines():
        if not line.startswith(" "):
            current = line.split(":")[0]
            sections[current] = set()
        elif m := re.match(r"\s+(\w+)", line):
            sections[current].add(m.group(1))
    return sections


NOWHERE = "functions of src/ that nothing refers to"
TESTS_ONLY = "functions of src/ that only tests refer to"
KEPT = "kept though only tests refer to them, as an interface offers them"


@pytest.mark.parametrize("name, section", [
    ("Dead", NOWHERE),
    ("FreeDead", NOWHERE),
    ("TemplateDead", NOWHERE),
    ("NamedInComment", NOWHERE),
    ("NamedInString", NOWHERE),
    ("TestOnly", TESTS_ONLY),
    ("Purge", KEPT),
    ("UsedInSource", None),
    ("ThroughMacro", None),
    ("BenchOnly", None),
    ("Run", None),  # overrides a library's function, which the library calls
    ("Write", None),  # the same, defined outside its class
    ("DeadOutOfClass", NOWHERE),
    ("Thing", None),  # a constructor
])
def test_each_function_lands_where_its_references_put_it(report, name, section):
    found = {title for title, names in report.items() if name in names}
    assert found == ({section} if section else set()), report




def kept_names() -> list[str]:
    loader = importlib.machinery.SourceFileLoader("unreferenced_functions", str(SCRIPT))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return sorted(module.KEPT)


def clean_tree(root: Path, extra_source: str = "") -> None:
    """A tree in which every function is referred to from src/, but the kept
    ones, which only tests refer to, as the script expects of them."""
    kept = kept_names()
    files = {
        "src/thing/thing.h": "namespace quorvex::thing {\n" + "".join(f"int {n}();\n" for n in kept)
                             + "int Used();\nint Caller();\n}  // namespace quorvex::thing\n",
        "src/thing/thing.cpp": "namespace quorvex::thing {\nint Caller() { return Used(); }\n" + extra_source
                               + "}  // namespace quorvex::thing\n",
        "tests/unit/thing_test.cpp": "".join(f"int t{i} = quorvex::thing::{n}();\n" for i, n in enumerate(kept)),
        "bench/main.cpp": "int main() { return quorvex::thing::Caller(); }\n",
    }
    for rel, text in files.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(text)


@pytest.mark.parametrize("extra_source, listed", [
    pytest.param("", None, id="every function referred to"),
    pytest.param("int Planted() { return 3; }\n", "\n  Planted  (src/thing/thing.cpp:", id="a function nothing calls"),
    pytest.param("int Used() { return Purge(); }\n", "(take them out of KEPT): Purge",
                 id="a kept name that src/ now calls"),
])
def test_the_check_fails_for_a_function_nothing_refers_to_and_for_a_needless_keep(tmp_path, extra_source, listed):
    clean_tree(tmp_path, extra_source)
    result = subprocess.run([str(SCRIPT), str(tmp_path)], capture_output=True, text=True)
    if listed is None:
        assert result.returncode == 0, result.stdout + result.stderr
        return
    assert result.returncode == 1, result.stdout
    assert "unused: " in result.stderr
    assert listed in result.stdout, result.stdout
