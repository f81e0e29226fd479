"""Every boundary the client has with the outside is bounded: answers that
never end or announce gigabytes, request bodies and slow peers at the local
servers, service text that would drive the terminal or name a file, paths
that leave the project through a link. Peak memory is read with
/usr/bin/time -v (the client) or from /proc (a running server)."""

from __future__ import annotations

import os
import re
from pathlib import Path

import pytest

from fakeservice import Response
from harness import built_version
from test_run import JOB, run, script_service

CI = {"CI": "true"}
MIB = 1 << 20
MEASURED = pytest.mark.posix_only(reason="peak memory is read with /usr/bin/time and from /proc")


def measured(quorvex, tmp_path: Path, *args: str, run_with=None, **kwargs):
    """Runs the client under /usr/bin/time -v; the result and its peak
    resident memory in bytes."""
    report = tmp_path / "time-report.txt"
    saved = quorvex.runner
    quorvex.runner = ["/usr/bin/time", "-v", "-o", os.fspath(report)]
    try:
        result = (run_with or quorvex)(*args, **kwargs)
    finally:
        quorvex.runner = saved
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", report.read_text())
    assert peak, report.read_text()
    return result, int(peak.group(1)) * 1024


# --- answers the client buffers ----------------------------------------------

@MEASURED
def test_an_endless_feature_flag_answer_is_cut_off_and_the_command_goes_on(quorvex, fake, tmp_path):
    fake.on("GET", "*/v1.0/featureflags",
            Response(endless='{"data": ["x", ', headers={"Content-Type": "application/json"}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": built_version()}))
    # Without the cap the answer grows the client by gigabytes a minute: the
    # time-out only ends a run that would never end.
    result, peak = measured(quorvex, tmp_path, "update", "-u", "u", "-k", "k", env=CI, timeout=60)
    assert result.returncode == 0, result
    assert "Unable to fetch feature flags from API:" in result.stderr, result
    assert "the answer is larger than the 64 MiB allowed" in result.stderr, result
    assert len(fake.requests("GET", "*/v1.0/featureflags")) == 1, "an oversized answer is not asked for again"
    assert peak < 100 * MIB, peak


@MEASURED
def test_a_job_poll_announcing_two_gigabytes_ends_tracking_with_exit_1(quorvex, fake, tmp_path):
    script_service(fake, running_for=1000)
    fake.on("GET", f"*/v1.0/job/{JOB}", Response(endless="{", headers={"Content-Length": str(2 << 30)}))
    result, peak = measured(quorvex, tmp_path, run_with=lambda *a, **k: run(quorvex, *a, **k), timeout=60)
    assert result.returncode == 1, result
    assert "the answer announces 2147483648 bytes, more than the 64 MiB allowed" in result.stdout + result.stderr, \
        result
    assert len(fake.requests("GET", f"*/v1.0/job/{JOB}")) == 1, "the poll is not sent again"
    assert peak < 100 * MIB, peak
