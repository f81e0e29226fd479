"""The discovery helper in a whole run: a static discovery command that names
it gets the helper downloaded into the work folder and swapped in, quoted,
so a project folder with a blank in its name runs it. The lock an update
holds leaves nothing in the project."""

from __future__ import annotations

import shutil
from pathlib import Path

from fakeservice import Response, shell_script, write_executable
from harness import FIXTURE_PROJECTS, executable_name, target_os, tool_program
from test_run import CREDENTIALS, FAST, script_service

def lock_files(project: Path) -> list[str]:
    """Files of an update lock (the lock and the file that orders its
    takeover) anywhere in the project."""
    return [p.relative_to(project).as_posix() for p in project.rglob("*") if ".lock" in p.name]


HELPER = shell_script('if [ "$1" = "--version" ]; then echo 1.2.0; else cat tests.txt; fi')


def test_static_discovery_runs_the_downloaded_helper_from_a_folder_with_a_blank(fake, quorvex, tmp_path):
    script_service(fake)
    fake.on("GET", "*/v1.0/fennick-version", Response(body={"min": "1.0.0", "max": "1.2.0"}))
    # The helper of the system the binary was built for.
    served_path = "/quorvex/windows/fennick.exe" if target_os() == "windows" else "/quorvex/linux/fennick"
    served = tool_program(write_executable(tmp_path / "fennick-script", HELPER))
    fake.serve_file(served_path, served)
    project = tmp_path / "my project"
    shutil.copytree(FIXTURE_PROJECTS / "run-static", project)
    job = project / "quorvex.yaml"
    job.write_text(job.read_text().replace("command: type tests.txt", "command: fennick --list"))

    result = quorvex(*CREDENTIALS, cwd=project, env=FAST)

    assert result.returncode == 0, result
    helper = project / ".quorvex" / executable_name("fennick")
    assert helper.read_bytes() == served
    if target_os() != "windows":
        assert oct(helper.stat().st_mode & 0o777) == "0o755"
    assert len(fake.requests("GET", served_path)) == 1
    assert "Test discovery dependency binary binary downloaded successfully" in result.stdout + result.stderr
    assert lock_files(project) == []
    if target_os() != "windows":
        # Kept in the user's cache folder instead, named after the helper's folder.
        locks = quorvex.home / ".cache" / "quorvex" / "locks"
        assert [p.name for p in locks.iterdir() if p.name.startswith("fennick-") and p.name.endswith(".lock")]


def test_a_failed_helper_update_leaves_the_installed_helper_byte_for_byte(fake, quorvex, tmp_path):
    script_service(fake)
    fake.on("GET", "*/v1.0/fennick-version", Response(body={"min": "1.0.0", "max": "1.2.0"}))
    # No table serves the helper: every download answers 404.
    project = quorvex.use_project("run-static")
    job = project / "quorvex.yaml"
    job.write_text(job.read_text().replace("command: type tests.txt", "command: fennick --list"))
    work = project / ".quorvex"
    work.mkdir(exist_ok=True)
    name = executable_name("fennick")
    helper = work / name
    # Installed, but its "--version" answers nothing: due for replacement.
    installed = tool_program(write_executable(tmp_path / "fennick-script",
                                              shell_script('[ "$1" = "--version" ] || cat tests.txt')))
    helper.write_bytes(installed)
    helper.chmod(0o755)
    # What a download killed outright leaves behind.
    (work / f".{name}.new-Zq81Lp").write_bytes(b"")

    result = quorvex(*CREDENTIALS, env=FAST)

    assert result.returncode == 1, result
    served_path = "*/quorvex/windows/fennick.exe" if target_os() == "windows" else "*/quorvex/linux/fennick"
    assert len(fake.requests("GET", served_path)) == 3
    assert helper.read_bytes() == installed
    assert oct(helper.stat().st_mode & 0o777) == "0o755"
    assert not [p.name for p in work.iterdir() if p.name.startswith(f".{name}.new-")]
    assert lock_files(project) == []
    assert "ERR::FENNICK::DOWN" in result.stdout + result.stderr
