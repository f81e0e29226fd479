"""A whole run's operating-system names: the built-in aliases, those the
service's platform catalogue adds (a catalogue that fails is ignored without a
word), and the check of the job file's `platformConfig` that turns its entries
into the job's matrix."""

from __future__ import annotations

import re

import pytest

from fakeservice import Response
from test_run import JOB, add_to_job_file, run, script_service


CATALOGUE = "*/v1.0/os-versions-and-platform-config"
BUILT_IN_OS = {"win", "win11", "mac", "mac13", "linux", "android", "ios"}


def catalogue(aliases: dict) -> Response:
    compatible = {platform: [platform] for platform in aliases}
    return Response(body={"status": "success",
                          "data": {"platformToOSCompatibility": compatible, "platformToOSAliases": aliases}})


def processed(quorvex) -> str:
    return (quorvex.workdir / ".updatedquorvex.yaml").read_text()


def top_level(text: str, key: str) -> str | None:
    match = re.search(rf"^{key}: (.*)$", text, re.M)
    return match.group(1) if match else None


@pytest.mark.parametrize("answer, runson, expected", [
    pytest.param(catalogue({"mac14": ["macos sonoma"]}), "macOS Sonoma", "mac14", id="service-alias"),
    # The service may take a built-in alias over for another platform.
    pytest.param(catalogue({"mac14": ["macos"]}), "MacOS", "mac14", id="service-replaces-built-in"),
    pytest.param(catalogue({"mac14": ["macos sonoma"]}), "Windows 10", "win", id="built-in-alias"),
    pytest.param(Response(404, body={"message": "not found"}), "macOS Sonoma", None, id="no-catalogue"),
    pytest.param(Response(401, body={"message": "Unauthorized"}), "macOS Sonoma", None, id="catalogue-refused"),
    pytest.param(Response(body="<html>maintenance</html>"), "macOS Sonoma", None, id="catalogue-not-json"),
    pytest.param(Response(body={"status": "success"}), "macOS Sonoma", None, id="catalogue-without-data"),
])
def test_runson_names_map_through_the_alias_table(fake, quorvex, answer, runson, expected):
    script_service(fake)
    fake.on("GET", CATALOGUE, answer)
    result = run(quorvex, "--no-track", "--runson", runson)
    # The first request fills the alias table; a system name that is not
    # built in is looked up in the catalogue again when the job file is checked.
    requests = fake.requests("GET", CATALOGUE)
    assert requests and requests[0].path == "/sentinel/v1.0/os-versions-and-platform-config"
    assert all(r.header("Authorization", "").startswith("Basic ") for r in requests)
    if expected is not None:
        assert result.returncode == 0, result
        assert top_level(processed(quorvex), "runson") == expected
        assert fake.dispatched() == [JOB]
        return
    assert result.returncode == 1, result
    assert result.stderr == f'Error: unsupported OS "{runson}" passed in `--runson` flag\n', result


@pytest.mark.parametrize("answer", [
    # Retry-After 0 keeps the client's retries quick.
    pytest.param(Response(503, body="unavailable", headers={"Retry-After": "0"}), id="server-error"),
    pytest.param(Response(body="<html>maintenance</html>"), id="not-json"),
    pytest.param(Response(body={"data": {"platformToOSAliases": "not a map"}}), id="wrong-shape"),
])
def test_a_failed_catalogue_request_is_ignored_without_a_word(fake, quorvex, answer):
    script_service(fake)
    fake.on("GET", CATALOGUE, answer)
    result = run(quorvex, "--no-track", "--runson", "windows11")
    assert result.returncode == 0, result
    assert result.stderr == "", result
    assert top_level(processed(quorvex), "runson") == "win11", "the built-in aliases still hold"
    for line in result.stdout.splitlines():
        assert not re.search(r"(?i)catalog|platform-config|os-versions|alias", line), result
    assert fake.dispatched() == [JOB]


PLATFORMS = """
platformConfig:
  platform:
{}
"""
INVALID = "ERR::YML::VAL     Invalid yaml content: "


def platforms(*entries: str) -> str:
    return PLATFORMS.format("\n".join(entries))


@pytest.mark.parametrize("config, message", [
    pytest.param("\nplatformConfig:\n  platform: []\n", "no platform provided", id="no-platform"),
    pytest.param(platforms("    - deviceName: Pixel 7"), "os is required for web app automation",
                 id="device-without-os"),
    pytest.param(platforms("    - os: ios"), "deviceName is required for mobile app automation",
                 id="mobile-without-device"),
    pytest.param(platforms("    - os: windows\n      deviceName: Pixel 7"),
                 "deviceName is only supported for android and ios", id="device-on-desktop"),
    pytest.param(platforms("    - os: android\n      deviceName: Pixel 7\n      browserName: Firefox"),
                 "web app automation is only supported for chrome", id="device-with-firefox"),
    pytest.param(platforms("    - os: android\n      deviceName: Pixel 7\n      browserVersion: '120'"),
                 "browserVersion is not supported for deviceName", id="device-with-browser-version"),
    pytest.param(platforms("    - os: win") + "matrix:\n  os: [linux]\n",
                 "matrix.os is not supported with platformConfig", id="matrix-os-given"),
])
def test_each_platform_config_check_fails_with_its_text(fake, quorvex, config, message):
    script_service(fake)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, config)
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 1, result
    assert result.stderr == f"Error: {INVALID}{message}\n", result
    assert fake.requests("POST", "*/api/init") == []


def test_an_unknown_os_lists_the_valid_ones(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, platforms("    - os: Solaris\n      browserName: chrome"))
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 1, result
    match = re.fullmatch(r"Error: " + re.escape(INVALID) +
                         r"invalid OS provided: Solaris for platform - \{Solaris chrome .*\}\. "
                         r"Valid OS list - \[(.*)\]\n", result.stderr)
    assert match, result
    assert set(match.group(1).split()) == BUILT_IN_OS


def test_platform_config_entries_are_completed_and_become_the_matrix(fake, quorvex):
    script_service(fake)
    fake.on("GET", CATALOGUE, catalogue({"mac14": ["macos sonoma"]}))
    quorvex.use_project("run-static")
    # The entries become a matrix: split over it alone, since automatic
    # splitting with a matrix would make a hybrid job, which static discovery
    # cannot serve.
    path = quorvex.workdir / "quorvex.yaml"
    path.write_text(path.read_text().replace("autosplit: true", "autosplit: false"))
    add_to_job_file(quorvex, platforms("    - os: Windows 10",
                                       "    - os: macOS Sonoma\n      browserName: safari",
                                       "    - os: android\n      deviceName: Pixel 7"))
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result
    text = processed(quorvex)
    assert top_level(text, "runson") == "${matrix.os}"
    assert re.sub(r"\s+", " ", top_level(text, "matrix") or "") == "{os: [win, mac14, linux]}", text
    entries = re.split(r"\n\s+- ", text.split("platformConfig:", 1)[1].split("\nconfig:", 1)[0])[1:]
    assert len(entries) == 3, text

    def fields(entry: str) -> dict:
        return dict(re.findall(r"(\w+): (.*)", entry))

    win, mac, android = map(fields, entries)
    assert (win["os"], win["platformOS"], win["browserName"], win["browserVersion"]) == \
        ("win", "win", "chrome", "latest")
    assert (mac["os"], mac["platformOS"], mac["browserName"]) == ("mac14", "mac14", "safari")
    assert (android["os"], android["platformOS"], android["browserName"], android["isRealDevice"],
            android["isAppAutomation"]) == ("linux", "android", "chrome", "true", "false")
