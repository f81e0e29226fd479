"""The command line as a user meets it: versions, help, unknown commands and
flag errors, which end the program before any request reaches the service."""

from __future__ import annotations

import base64
import json
import os
import re
import shutil
import subprocess
import zipfile

import pytest

from fakeservice import Response
from harness import built_version

CI = {"CI": "true"}
BUILT = built_version()

HIDDEN_FLAGS = ["--features", "--insecure", "--env-name", "--exclude-external-binaries",
                "--discovery-file", "--health-check", "--callback", "--cli-server-port"]


@pytest.mark.parametrize("args, text", [
    (["--version"], f"Quorvex version {BUILT}\n"),
    (["analyze", "--version"], f"analyze version {BUILT}\n"),
    (["serve", "--version"], f"serve version {BUILT}\n"),
])
def test_version(quorvex, fake, args, text):
    result = quorvex(*args, env=CI)
    assert result.returncode == 0, result
    assert result.stdout == text
    assert result.stderr == ""
    assert fake.requests() == []


def library_paths(quorvex) -> dict[str, str]:
    """The libraries the binary loads at start, by name, with their paths."""
    env = dict(os.environ, LD_TRACE_LOADED_OBJECTS="1")
    listing = subprocess.run([os.fspath(quorvex.binary)], env=env, capture_output=True, text=True).stdout
    return dict(re.findall(r"^\s*(\S+) => (/\S+)", listing, re.MULTILINE))


@pytest.mark.posix_only(reason="the dynamic loader's own listing")
def test_start_up_loads_neither_the_http_nor_the_zip_library(quorvex):
    # They and the thirty libraries behind them load when a command first
    # needs them; the version, help and flag errors never do.
    loaded = library_paths(quorvex)
    assert "libc.so.6" in loaded, loaded
    for library in ("libcurl", "libzip", "libpcre2"):
        assert not [name for name in loaded if name.startswith(library)], loaded


@pytest.mark.posix_only(reason="the dynamic loader's search path")
@pytest.mark.parametrize("library, unusable, text", [
    ("libcurl", "not a library", "libcurl is needed and cannot load a shared library"),
    ("libcurl", "another library", "the libcurl found lacks curl_global_init"),
    ("libzip", "not a library", "libzip is needed and cannot load a shared library"),
    ("libzip", "another library", "the libzip found lacks zip_discard"),
])
def test_a_library_loaded_on_first_use_that_is_unusable_is_named_in_the_error(quorvex, fake, tmp_path, library,
                                                                              unusable, text):
    # Every name the loader is asked for is found first in a folder of
    # files that are not the library: something else, or another library
    # without its functions.
    shadow = tmp_path / "shadow"
    shadow.mkdir()
    for name in {"libcurl": ("libcurl.so.4", "libcurl.so"), "libzip": ("libzip.so.4", "libzip.so")}[library]:
        if unusable == "not a library":
            (shadow / name).write_bytes(b"not a shared library\n")
        else:
            shutil.copyfile(library_paths(quorvex)["libz.so.1"], shadow / name)
    fake.add_account("lib-user", "lib-key", org_id=42, role="admin")
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": []}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": "0.0.1"}))
    quorvex.use_project("run-static")
    archive = quorvex.workdir / "job.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("quorvex.yaml", (quorvex.workdir / "quorvex.yaml").read_text())
    args = ["-u", "lib-user", "-k", "lib-key"] + (["--use-zip", os.fspath(archive)] if library == "libzip" else [])
    result = quorvex(*args, env={"CI": "true", "LD_LIBRARY_PATH": os.fspath(shadow)})
    assert result.returncode > 0, result
    assert text in result.stdout + result.stderr, result


def test_help_shows_description_commands_and_visible_flags(quorvex, fake):
    result = quorvex("--help", env=CI)
    assert result.returncode == 0, result
    out = result.stdout
    assert out.startswith(
        "Quorvex - Quorvex CLI is a command line client to interact and run tests on Quorvex and "
        "provides a host of other useful features that accelerate test execution\n\n"
        "For more information, please visit the documentation: ")
    assert "\n\nExample usage:\n> quorvex --user <username> --key <accesskey>\n  \n  Quorvex [command]\n" in out
    for line in ["  analyze     Analyze runs Quorvex Analyze which is a language and environment detection tool \n",
                 "  completion  Generate the autocompletion script for the specified shell\n",
                 "  help        Help about any command\n",
                 "  serve       Serve command starts a server for Quorvex info APIs\n",
                 "  update      Update the Binary Version\n"]:
        assert "\n" + line in out
    assert "\n\nAll flags:\n" in out
    assert "  -c, --quorvex-config string " in out
    assert "  -v, --verbose " in out
    assert '      --server-port string               Port number for the server (default "9191")\n' in out
    assert out.endswith('\n\nUse "Quorvex [command] --help" for more information about a command.\n')
    for flag in HIDDEN_FLAGS:
        assert flag not in out, flag
    assert fake.requests() == []

    # `help` prints the same text; a sub-command lists the inherited flags apart.
    assert quorvex("help", env=CI).stdout == out
    analyze = quorvex("analyze", "--help", env=CI).stdout
    assert "  -t, --target-directory string   Target directory containing test script\n" in analyze
    assert "\n\nGlobal Flags:\n" in analyze


def test_unknown_command_fails_without_requests(quorvex, fake):
    result = quorvex("foo", env=CI)
    assert result.returncode == 1, result
    assert result.stderr.startswith('Error: unknown command "foo" for "Quorvex"\n')
    assert result.stdout == ""
    assert fake.requests() == []

    close = quorvex("updat", env=CI)
    assert close.returncode == 1
    assert 'Error: unknown command "updat" for "Quorvex"\n\nDid you mean this?\n\tupdate\n' in close.stderr


# Plain words: which flag, what it wants, and where the help is.
@pytest.mark.parametrize("args, error, command", [
    (["--concurrency", "abc"], 'invalid argument "abc" for "--concurrency" flag: a whole number is wanted',
     "Quorvex"),
    (["--verbos"], "unknown flag: --verbos", "Quorvex"),
    (["--add-testids"], "flag needs an argument: --add-testids", "Quorvex"),
    (["serve", "--tests-per-tunnel", "many"],
     'invalid argument "many" for "--tests-per-tunnel" flag: a whole number is wanted', "Quorvex serve"),
])
def test_parse_errors_end_before_any_request(quorvex, fake, args, error, command):
    result = quorvex("--user", "u", "--key", "k", *args, env=CI)
    assert result.returncode == 1, result
    assert result.stderr == f"Error: {error}\nRun '{command} --help' for usage.\n"
    assert result.stdout == ""
    assert fake.requests() == []


# A mistyped flag is named as that flag wherever it stands: the word after
# it is not taken for its value (and then for an unknown command).
@pytest.mark.parametrize("args, error, command", [
    (["--verbos", "-u", "u", "-k", "k"], "unknown flag: --verbos", "Quorvex"),
    (["--no-trak", "-u", "alice", "-k", "K"], "unknown flag: --no-trak", "Quorvex"),
    (["-u", "alice", "--no-trak=true", "-k", "K"], "unknown flag: --no-trak", "Quorvex"),
    (["-x", "alice", "-k", "K"], "unknown shorthand flag: 'x' in -x", "Quorvex"),
    (["-vx", "alice"], "unknown shorthand flag: 'x' in -x", "Quorvex"),
    # A character of several bytes is named whole, never by its first byte.
    (["-é"], "unknown shorthand flag: 'é' in -é", "Quorvex"),
    (["-vé", "alice"], "unknown shorthand flag: 'é' in -é", "Quorvex"),
    (["analyze", "-ü"], "unknown shorthand flag: 'ü' in -ü", "Quorvex analyze"),
    (["alice", "--no-trak"], "unknown flag: --no-trak", "Quorvex"),
    (["--verbos", "update", "-u", "u"], "unknown flag: --verbos", "Quorvex update"),
])
def test_a_mistyped_flag_is_named_wherever_it_stands(quorvex, fake, args, error, command):
    result = quorvex(*args, env=CI)
    assert result.returncode == 1, result
    assert result.stderr == f"Error: {error}\nRun '{command} --help' for usage.\n", result
    assert result.stdout == ""
    assert fake.requests() == []


@pytest.mark.parametrize("args, text", [
    # A flag of a sub-command before the sub-command's name takes its value.
    (["--cli-server-port", "9001", "serve", "--version"], f"serve version {BUILT}\n"),
    (["--test-match", "x", "-k", "k", "analyze", "--version"], f"analyze version {BUILT}\n"),
    # A value that names a command is still the value of the flag before it.
    (["-u", "update", "--version"], f"Quorvex version {BUILT}\n"),
])
def test_flags_before_the_command_name_keep_their_values(quorvex, fake, args, text):
    result = quorvex(*args, env=CI)
    assert result.returncode == 0, result
    assert result.stdout == text
    assert result.stderr == ""


@pytest.mark.parametrize("command", ["update", "analyze"])
def test_malformed_vars_fail_the_step(quorvex, fake, command):
    result = quorvex(command, "--vars", "a=1,b=2", env=CI)
    assert result.returncode == 1, result
    assert ("Error: ERR::REC::SET     Unable to recursively set. invalid usage for multiple vars, please use it "
            'in this format: \n\t\t\t\t\t\t\t--vars "var1=1" --vars "var2=1,2,3" --vars "var3=one,two"\n'
            ) in result.stderr
    assert "[Error] Failed to load config: " in result.stderr
    assert fake.requests() == []

    missing = quorvex(command, "--vars", "novalue", env=CI)
    assert missing.returncode == 1
    assert "Invalid var: novalue, accepts in the format: key=val1,val2" in missing.stderr


def test_deprecated_flag_is_accepted_with_a_notice(quorvex, fake):
    result = quorvex("-H", "--version", env=CI)
    assert result.returncode == 0, result
    assert result.stderr == "Flag --health-check has been deprecated, --health-check flag is now deprecated\n"
    assert result.stdout == f"Quorvex version {BUILT}\n"


def test_dotenv_and_configuration_file_notices(quorvex, fake):
    (quorvex.workdir / ".env").write_text("QVX_UNUSED_SETTING=from-dotenv\n")
    (quorvex.workdir / ".bellwick.json").write_text('{"concurrency": 2}')
    result = quorvex("analyze", env=CI)
    # Printed once, with the date and time of the plain process logger.
    assert re.search(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Info: \.env file found!$", result.stderr, re.M), result
    assert result.stderr.count("Info: .env file found!") == 1, result
    assert "Info: Custom configuration file found\n" in result.stdout, result

    # Neither is mentioned when there is neither.
    (quorvex.workdir / ".env").unlink()
    (quorvex.workdir / ".bellwick.json").unlink()
    plain = quorvex("analyze", env=CI)
    assert "Info: .env file found!" not in plain.stderr, plain
    assert "Info: Custom configuration file found" not in plain.stdout, plain

    # A named file replaces the search; one that is missing is passed over in silence.
    (quorvex.workdir / "settings.toml").write_text("concurrency = 2\n")
    named = quorvex("analyze", "--quorvex-config", "settings.toml", env=CI)
    # (The analysis of the empty folder logs its own failure after the notice.)
    assert named.returncode == 0 and named.stdout.startswith("Info: Custom configuration file found\n"), named
    missing = quorvex("analyze", "-c", "missing.json", env=CI)
    assert missing.returncode == 0 and "configuration file" not in missing.stdout and missing.stderr == "", missing


def basic(user: str, key: str) -> str:
    return "Basic " + base64.b64encode(f"{user}:{key}".encode()).decode()


@pytest.mark.parametrize("args, env, files, credentials", [
    ([], {}, {"project/.bellwick.json": json.dumps({"user": "fu", "key": "fk"})}, ("fu", "fk")),
    pytest.param([], {}, {"home/.bellwick/.bellwick.yaml": "user: hu\nkey: hk\n"}, ("hu", "hk"),
                 marks=pytest.mark.posix_only(reason="the home folder is HOME; wine's profile folder is its own")),
    ([], {"JQW_USER": "ju"}, {"project/.bellwick.json": json.dumps({"user": "fu", "key": "fk"})}, ("ju", "fk")),
    (["-u", "cu"], {"JQW_USER": "ju"}, {"project/.bellwick.json": json.dumps({"user": "fu", "key": "fk"})},
     ("cu", "fk")),
    # .env is loaded before the first step, so the pre-run step's checks see
    # its credentials; a variable that is already set keeps its value.
    ([], {}, {"project/.env": "QZ_USERNAME=du\nQZ_ACCESS_KEY=dk\n"}, ("du", "dk")),
    ([], {"QZ_ACCESS_KEY": "ek"}, {"project/.env": "JQW_USER=du\nQZ_ACCESS_KEY=dk\n"}, ("du", "ek")),
])
def test_credentials_come_from_the_first_layer_that_has_them(quorvex, fake, args, env, files, credentials):
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": []}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": BUILT}))
    for name, text in files.items():
        path = quorvex.workdir.parent / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    result = quorvex("update", *args, env={**CI, **env})
    assert result.returncode == 0, result
    assert fake.requests(), result
    assert all(r.header("Authorization") == basic(*credentials) for r in fake.requests()), result


@pytest.mark.parametrize("content, text", [(None, "cannot read hosts file"), ("{bad", "cannot parse hosts file")])
def test_unusable_hosts_file_fails_at_start(quorvex, fake, tmp_path, content, text):
    hosts = tmp_path / "broken-hosts.json"
    if content is not None:
        hosts.write_text(content)
    result = quorvex("update", "-u", "u", "-k", "k", env={**CI, "QVX_HOSTS_FILE": str(hosts)})
    assert result.returncode == 1, result
    assert result.stderr.startswith(f"Error: {text} {hosts}"), result
    assert result.stdout == ""
    assert fake.requests() == []
