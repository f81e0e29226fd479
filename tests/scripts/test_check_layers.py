"""The layer check fails on an include that points up the layers, closes a
cycle between packages, climbs with ".." in quotes or in angle brackets,
names a system header in quotes, brings an operating-system header outside
the platform layer or one system's header into a platform file the other
system builds, and passes the real tree."""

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
    # A path with ".." would slip past the layer rule, wherever it seems to land.
    ({"foundation/config/config.cpp": '#include "../../cmd/root.h"\n'},
     'foundation/config/config.cpp:1: "../../cmd/root.h" climbs with ".."'),
    ({"packaging/storage/azure.cpp": '#include "x.h"\n#include "../gitclient/git_command.h"\n'},
     'packaging/storage/azure.cpp:2: "../gitclient/git_command.h" climbs with ".."'),
    # Beside the file it would name platform/cmd/root.h; the compiler finds cmd/root.h.
    ({"platform/files_posix.cpp": '#include "platform/../cmd/root.h"\n'},
     'platform/files_posix.cpp:1: "platform/../cmd/root.h" climbs with ".."'),
    ({"foundation/config/config.cpp": '#include "../config/config.h"\n'},
     'foundation/config/config.cpp:1: "../config/config.h" climbs with ".."'),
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
    # Quotes would find a file beside the includer first and slip past every bracket rule.
    ({"platform/files_posix.cpp": '#include <fcntl.h>\n#include "unistd.h"\n'},
     'platform/files_posix.cpp:2: "unistd.h" names an operating-system header in quotes'),
    ({"foundation/config/config.cpp": '#include "windows.h"\n'},
     'foundation/config/config.cpp:1: "windows.h" names an operating-system header in quotes'),
    ({"tunnel/server/server.cpp": '#include "sys/socket.h"\n'},
     'tunnel/server/server.cpp:1: "sys/socket.h" names an operating-system header in quotes'),
    # Angle brackets climb from wherever the include paths lead.
    ({"platform/files_posix.cpp": '#include <../src/cmd/root.h>\n'},
     'platform/files_posix.cpp:1: <../src/cmd/root.h> climbs with ".."'),
    ({"foundation/config/config.cpp": '#include <foundation/../cmd/root.h>\n'},
     'foundation/config/config.cpp:1: <foundation/../cmd/root.h> climbs with ".."'),
    # Each system's files hold only its own headers.
    ({"platform/files_posix.cpp": '#include <unistd.h>\n#include <Windows.h>\n'},
     "platform/files_posix.cpp:2: <Windows.h> is a Windows header in a POSIX file"),
    ({"platform/network_posix.cpp": '#include <winsock2.h>\n'},
     "platform/network_posix.cpp:1: <winsock2.h> is a Windows header in a POSIX file"),
    ({"platform/files_windows.cpp": '#include <windows.h>\n#include <sys/stat.h>\n'},
     "platform/files_windows.cpp:2: <sys/stat.h> is a POSIX header in a Windows file"),
    ({"platform/process_windows.cpp": '#include <unistd.h>\n'},
     "platform/process_windows.cpp:1: <unistd.h> is a POSIX header in a Windows file"),
    # A header that both systems' files include holds neither system's headers.
    ({"platform/files.h": '#pragma once\n#include <unistd.h>\n',
      "platform/files_posix.cpp": '#include "platform/files.h"\n',
      "platform/files_windows.cpp": '#include "platform/files.h"\n'},
     "platform/files.h:2: <unistd.h> is a POSIX header in a header both systems include"),
    ({"platform/files.h": '#pragma once\n#include <windows.h>\n',
      "platform/files_posix.cpp": '#include "files.h"\n',
      "platform/files_windows.cpp": '#include "files.h"\n'},
     "platform/files.h:2: <windows.h> is a Windows header in a header both systems include"),
    # ...also when a file outside the platform layer is the one that includes it.
    ({"platform/console.h": '#pragma once\n#include <termios.h>\n',
      "foundation/terminal/terminal.cpp": '#include "platform/console.h"\n'},
     "platform/console.h:2: <termios.h> is a POSIX header in a header both systems include"),
    # ...or reaches it through another header.
    ({"platform/fd_posix.h": '#pragma once\n#include <unistd.h>\n',
      "platform/files.h": '#pragma once\n#include "platform/fd_posix.h"\n',
      "platform/files_windows.cpp": '#include "platform/files.h"\n'},
     "platform/fd_posix.h:2: <unistd.h> is a POSIX header in a header that Windows files include"),
    # A source of neither system's is built by both.
    ({"platform/process.cpp": '#include <string>\n#include <sys/wait.h>\n'},
     "platform/process.cpp:2: <sys/wait.h> is a POSIX header in a file both systems build"),
    # A system header neither list knows belongs to one system at least.
    ({"platform/system.h": '#pragma once\n#include <cpuid.h>\n'},
     "platform/system.h:2: <cpuid.h> is an operating-system header in a header both systems include"),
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
        "foundation/config/config_detail.h": '#pragma once\n',
        "foundation/config/config.cpp": '#include "config.h"\n#include <cstdio>\n#include <re2/re2.h>\n',
        "platform/files_posix.cpp": '#include <unistd.h>\n#include <sys/stat.h>\n#include "platform/files.h"\n',
        "platform/files_windows.cpp": '#include <windows.h>\n#include "platform/win_util_windows.h"\n',
        "platform/win_util_windows.h": '#pragma once\n#include <winsock2.h>\n#include <windows.h>\n',
        # A header that only one system's files reach holds that system's headers.
        "platform/fd_posix.h": '#pragma once\n#include <fcntl.h>\n',
        "platform/stop_signal_posix.h": '#pragma once\n#include "platform/fd_posix.h"\n#include <poll.h>\n',
        "platform/event_poller_posix.cpp": '#include "platform/stop_signal_posix.h"\n',
        # The shared header holds neither system's.
        "platform/files.h": '#pragma once\n#include <string>\n#include <ctime>\n',
        "platform/files.cpp": '#include "platform/files.h"\n#include <cstdio>\n',
        "main.cpp": '#include "cmd/root.h"\n#include "platform/files.h"\n',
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
