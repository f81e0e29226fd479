"""The discovery helper's version probe in docker mode: the helper is the one
on the search path, asked for its version before the static discovery
command runs. A helper that never answers must not hold the run past the
user's interrupt, nor outlive it."""

from __future__ import annotations

import os
import signal


from fakeservice import shell_script
from harness import alive, install_tool, wait_until
from test_run import finish, job_file, script_service, start


def install_hanging_helper(quorvex) -> os.PathLike:
    """A `fennick` on a folder of the search path that records its process
    id, ignores the polite signals and never answers."""
    folder = quorvex.workdir.parent / "helper-bin"
    folder.mkdir(exist_ok=True)
    pid_file = folder / "fennick.pid"
    helper = folder / "fennick"
    install_tool(helper, shell_script(f"trap '' INT TERM\necho $$ > '{pid_file}'\nexec sleep 300"))
    return pid_file


def test_an_interrupt_during_a_hanging_helper_probe_ends_the_run_and_the_helper(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-static")
    # A static discovery command that names the helper sends the run through
    # the probe first.
    text = job_file(quorvex).read_text().replace("command: type tests.txt", "command: fennick --list && type tests.txt")
    job_file(quorvex).write_text(text)
    pid_file = install_hanging_helper(quorvex)
    search_path = f"{pid_file.parent}{os.pathsep}{os.environ.get('PATH', '/usr/bin:/bin')}"

    process = start(quorvex, env={"CLI_DOCKER_MODE": "true", "PATH": search_path})
    try:
        assert wait_until(lambda: pid_file.exists() and pid_file.read_text().strip(), timeout=30), \
            "the helper was never asked for its version"
    except AssertionError:
        finish(process, timeout=1)
        raise
    helper = int(pid_file.read_text())
    assert alive(helper)

    try:
        process.send_signal(signal.SIGINT)
        status, out, err = finish(process, timeout=30)
        assert status == 1, (out, err)
        assert "ERR::JOB::ABT     The run was interrupted." in err, err
        assert fake.requests("POST", "*/api/init") == [], "no job was created after the interrupt"
        assert wait_until(lambda: not alive(helper), timeout=5), "the helper outlived the run"
    finally:
        # The helper leads a process group of its own: a failed run leaves it.
        if alive(helper):
            os.kill(helper, signal.SIGKILL)
