"""The layer check fails on an include that points up the layers, closes a
cycle between packages, climbs out of its package by a relative path or
brings an operating-system header outside the platform layer, and passes the
real tree."""

from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-layers"


def run(src: Path) -> subprocess.CompletedProcess:
    return subprocess.run([str(SCRIPT), str(src)], capture_output=True, text=True)


def plant(root: Path, files: dict[str, str]) -> Path:
    for rel, text in files.items():
        path = root / "src" / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root / "src"


def test_the_tree_passes():
    result = run(ROOT / "src")
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("files, complaint", [
    ({"foundation/config/config.cpp": '#include "pipeline/core/job.h"\n'},
     "foundation/config/config.cpp:1: foundation must not include pipeline/core/job.h"),
    ({"support/strings.h": '#pragma once\n\n#include "platform/files.h"\n'},
     "support/strings.h:3: support must not include platform/files.h"),
    ({"tunnel/updater/updater.cpp": '#include "cmd/root.h"\n'},
     "tunnel/updater/updater.cpp:1: tunnel must not include cmd/root.h"),
    ({"foundation/a/a.h": '#include "foundation/b/b.h"\n', "foundation/b/b.h": '#include "foundation/a/a.h"\n'},
     "include cycle between packages: foundation/a <-> foundation/b"),
    # A relative path would slip past the layer rule.
    ({"foundation/config/config.cpp": '#include "../../cmd/root.h"\n'},
     "foundation/config/config.cpp:1: relative include ../../cmd/root.h climbs out of foundation/config"),
    ({"packaging/storage/azure.cpp": '#include "x.h"\n#include "../gitclient/git_command.h"\n'},
     "packaging/storage/azure.cpp:2: relative include ../gitclient/git_command.h climbs out of packaging/storage"),
    # The operating system is the platform layer's alone.
    ({"foundation/execute/runner.cpp": '#include <vector>\n#include <sys/wait.h>\n'},
     "foundation/execute/runner.cpp:2: <sys/wait.h> is an operating-system header"),
    ({"tunnel/updater/updater.h": '#pragma once\n#include <unistd.h>\n'},
     "tunnel/updater/updater.h:2: <unistd.h> is an operating-system header"),
    ({"cmd/root.cpp": '#include <Windows.h>\n'},
     "cmd/root.cpp:1: <Windows.h> is an operating-system header"),
    # Brackets do not hide a header of ours from the layer rule.
    ({"foundation/config/config.cpp": '#include <vector>\n#include <cmd/root.h>\n'},
     "foundation/config/config.cpp:2: foundation must not include cmd/root.h"),
    # Headers nobody listed are the system's too: only the standard and the linked libraries pass.
    ({"foundation/execute/runner.cpp": '#include <sched.h>\n'},
     "foundation/execute/runner.cpp:1: <sched.h> is an operating-system header"),
    ({"tunnel/server/server.cpp": '#include <string>\n#include <winbase.h>\n'},
     "tunnel/server/server.cpp:2: <winbase.h> is an operating-system header"),
    ({"analyzer/linguist/paths.cpp": '#include <shlwapi.h>\n'},
     "analyzer/linguist/paths.cpp:1: <shlwapi.h> is an operating-system header"),
])
def test_planted_violation_fails(tmp_path, files, complaint):
    result = run(plant(tmp_path, files))
    assert result.returncode == 1
    assert complaint in result.stderr


def test_downward_and_sibling_includes_pass(tmp_path):
    src = plant(tmp_path, {
        "cmd/root.cpp": '#include "tunnel/updater/updater.h"\n#include <support/cli/command.h>\n',
        "tunnel/updater/updater.h": '#include "foundation/config/config.h"\n#include <vector>\n',
        "foundation/config/config.h": '#include "foundation/errs/errs.h"\n#include "config_detail.h"\n',
        "foundation/config/config.cpp": '#include "../config/config.h"\n#include <cstdio>\n#include <re2/re2.h>\n',
        "platform/files_posix.cpp": '#include <unistd.h>\n#include <sys/stat.h>\n#include "platform/files.h"\n',
        "platform/files_windows.cpp": '#include <windows.h>\n',
        "main.cpp": '#include "cmd/root.h"\n',
    })
    result = run(src)
    assert result.returncode == 0, result.stderr


def test_planted_upward_include_in_a_copy_of_the_tree_fails(tmp_path):
    subprocess.run(["cp", "-r", str(ROOT / "src"), str(tmp_path / "src")], check=True)
    target = tmp_path / "src" / "foundation" / "lumber" / "lumber.h"
    target.write_text(target.read_text() + '\n#include "cmd/steps.h"\n')
    result = run(tmp_path / "src")
    assert result.returncode == 1
    assert "foundation/lumber/lumber.h" in result.stderr and "cmd/steps.h" in result.stderr
