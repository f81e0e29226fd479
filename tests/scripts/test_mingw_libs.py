"""The Windows libraries come from the exact Debian source revisions that the
Linux build uses: when a mirror lacks one, scripts/mingw-libs.sh stops and
names the package and the revision, unless the developer names an older
revision of that package on purpose. apt, dpkg-query and dpkg-source are
stand-ins here, so nothing is fetched or built: a run that gets past the
sources stops at the stand-in that unpacks them."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "mingw-libs.sh"

INSTALLED_SSH = "0.10.6-0+deb12u3"
OLDER_SSH = "0.10.6-0+deb12u2"

# Every installed package reports 1.0-1, libssh-dev the security update.
DPKG_QUERY = f"""#!/bin/sh
for last; do :; done
case "$last" in libssh-dev) echo "{INSTALLED_SSH}" ;; *) echo "1.0-1" ;; esac
"""
# The mirror serves the sources named in $MIRROR ("pkg=revision ..."), and
# lists them and $LISTED for showsrc.
APT_GET = """#!/bin/sh
echo "apt-get $*" >>"$CALLS"
for arg; do case "$arg" in *=*) want="$arg" ;; esac; done
case " $* " in
  *" update "*) exit 0 ;;
  *" source "*)
    for have in $MIRROR; do
      if [ "$have" = "$want" ]; then touch "${want%%=*}_${want#*=}.dsc"; exit 0; fi
    done
    echo "E: Failed to fetch http://mirror/pool/${want%%=*}_${want#*=}.dsc  404  Not Found" >&2
    exit 100 ;;
esac
exit 0
"""
APT_CACHE = """#!/bin/sh
for last; do :; done
for have in $MIRROR $LISTED; do
  [ "${have%%=*}" = "$last" ] && echo "Version: ${have#*=}"
done
exit 0
"""
DPKG_SOURCE = """#!/bin/sh
echo "dpkg-source $*" >>"$CALLS"
exit 1
"""

ALL_BUT_SSH = ["curl", "yaml-cpp", "libfyaml", "pugixml", "libzip", "re2", "cpp-httplib"]


@pytest.fixture
def stand_ins(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in {"dpkg-query": DPKG_QUERY, "apt-get": APT_GET, "apt-cache": APT_CACHE,
                       "dpkg-source": DPKG_SOURCE}.items():
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    return bin_dir


def run(tmp_path: Path, bin_dir: Path, mirror: list[str], older: str | None = None,
        listed: list[str] = ()) -> tuple[subprocess.CompletedProcess, list[str]]:
    calls = tmp_path / "calls.log"
    calls.write_text("")
    env = {**os.environ, "PATH": f"{bin_dir}:{os.environ['PATH']}", "CALLS": str(calls),
           "MIRROR": " ".join(mirror), "LISTED": " ".join(listed),
           "QVX_MINGW_CACHE": str(tmp_path / "cache"), "TMPDIR": str(tmp_path)}
    env.pop("QVX_MINGW_OLDER_SOURCES", None)
    if older is not None:
        env["QVX_MINGW_OLDER_SOURCES"] = older
    result = subprocess.run([str(SCRIPT)], env=env, capture_output=True, text=True, timeout=120)
    return result, calls.read_text().splitlines()


def fetched(calls: list[str]) -> list[str]:
    return [c.split()[-1] for c in calls if " source " in f" {c} "]


def test_the_exact_revisions_are_fetched_and_pcre2_is_not_among_them(tmp_path, stand_ins):
    result, calls = run(tmp_path, stand_ins, [f"{p}=1.0-1" for p in ALL_BUT_SSH] + [f"libssh={INSTALLED_SSH}"])
    # Past the sources: the stand-in unpacker stops the run there.
    assert "cannot unpack" in result.stderr, result.stderr
    assert sorted(fetched(calls)) == sorted([f"{p}=1.0-1" for p in ALL_BUT_SSH] + [f"libssh={INSTALLED_SSH}"])
    assert "older" not in result.stderr


def test_a_missing_exact_revision_stops_the_build_with_its_name(tmp_path, stand_ins):
    result, calls = run(tmp_path, stand_ins, [f"{p}=1.0-1" for p in ALL_BUT_SSH] + [f"libssh={OLDER_SSH}"],
                        listed=[f"libssh={INSTALLED_SSH}"])
    assert result.returncode == 1
    assert (f"cannot fetch the sources of libssh {INSTALLED_SSH}, the revision the Linux build uses "
            f"(listed: {INSTALLED_SSH} {OLDER_SSH})") in result.stderr, result.stderr
    assert 'QVX_MINGW_OLDER_SOURCES="libssh=<revision>"' in result.stderr
    assert "404" in result.stderr, "apt's own reason is shown"
    # Not the older revision the mirror has, and nothing built.
    assert f"libssh={OLDER_SSH}" not in fetched(calls)
    assert not any(c.startswith("dpkg-source") for c in calls)
    assert not list((tmp_path / "cache").glob("*/.complete"))


def test_an_older_revision_named_on_purpose_is_built_and_said_so(tmp_path, stand_ins):
    result, calls = run(tmp_path, stand_ins, [f"{p}=1.0-1" for p in ALL_BUT_SSH] + [f"libssh={OLDER_SSH}"],
                        older=f"libssh={OLDER_SSH}")
    assert f"libssh: built from {OLDER_SSH}, older than the installed {INSTALLED_SSH}" in result.stderr, result.stderr
    # The fixes it lacks, named from the installed package's Debian changelog.
    lacks = f"libssh {OLDER_SSH} lacks the fixes of the installed {INSTALLED_SSH}: "
    assert lacks in result.stderr, result.stderr
    named = result.stderr.split(lacks, 1)[1].splitlines()[0]
    assert named.startswith(("CVE-", "unknown (no /usr/share/doc/libssh-dev/changelog.Debian.gz)")), named
    assert f"libssh={OLDER_SSH}" in fetched(calls)
    assert "cannot unpack" in result.stderr


@pytest.mark.parametrize("missing", [True, False], ids=["fixes missing", "nothing missing"])
def test_a_build_from_the_cache_warns_of_missing_fixes_every_time(tmp_path, stand_ins, missing):
    mirror = [f"{p}=1.0-1" for p in ALL_BUT_SSH] + [f"libssh={OLDER_SSH}"]
    first, _ = run(tmp_path, stand_ins, mirror, older=f"libssh={OLDER_SSH}")
    assert "cannot unpack" in first.stderr, first.stderr
    # The libraries this key names, as a finished build leaves them.
    [partial] = (tmp_path / "cache").glob(".*.partial")
    prefix = tmp_path / "cache" / partial.name[1:-len(".partial")]
    prefix.mkdir()
    line = f"missing libssh {OLDER_SSH} lacks the fixes of the installed {INSTALLED_SSH}: CVE-2026-0964 CVE-2026-0965"
    (prefix / "MANIFEST").write_text(f"installed libssh={INSTALLED_SSH}\nbuilt libssh={OLDER_SSH}\n"
                                     + (line + "\n" if missing else ""))
    (prefix / ".complete").touch()
    for _ in range(2):
        again, calls = run(tmp_path, stand_ins, mirror, older=f"libssh={OLDER_SSH}")
        assert again.returncode == 0, again.stderr
        assert again.stdout.strip() == str(prefix)
        assert fetched(calls) == [], "nothing is fetched for libraries in the cache"
        warning = ("mingw-libs: WARNING: security fixes missing from the Windows build: libssh "
                   f"{OLDER_SSH} lacks the fixes of the installed {INSTALLED_SSH}: CVE-2026-0964 CVE-2026-0965")
        assert (warning in again.stderr) == missing, again.stderr
        assert ("once the mirror carries the sources of the installed revision, build without it"
                in again.stderr) == missing


@pytest.mark.parametrize("older, complaint", [
    # Another package's allowance does not cover libssh.
    ("curl=0.9-1", f"cannot fetch the sources of libssh {INSTALLED_SSH}"),
    # Not older than what is installed.
    ("libssh=0.10.6-0+deb12u4", "which is not older than the installed"),
    # Named, but the mirror lacks it too.
    ("libssh=0.10.6-0+deb12u1", "cannot fetch the sources of libssh 0.10.6-0+deb12u1 either"),
], ids=["other package", "not older", "not on the mirror"])
def test_an_allowance_covers_only_the_older_revision_it_names(tmp_path, stand_ins, older, complaint):
    result, calls = run(tmp_path, stand_ins, [f"{p}=1.0-1" for p in ALL_BUT_SSH] + [f"libssh={OLDER_SSH}"],
                        older=older)
    assert result.returncode == 1
    assert complaint in result.stderr, result.stderr
    assert not any(c.startswith("dpkg-source") for c in calls)
