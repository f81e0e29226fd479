"""Runs behind a forward proxy or a failing gateway: a request that creates
something is sent once whatever answer comes back, a proxy value that cannot
be used ends the command at once without showing its password, a failure the
proxy reports is named as the proxy's, and the programs the client starts
reach its loopback server directly, not through the proxy."""

from __future__ import annotations

import json
import os
import time
from pathlib import Path
from urllib.parse import urlsplit

import pytest

from fakeservice import ForwardProxy, ProxyAnswer, Response, refusing_port, write_hosts_file
from test_run import JOB, polls, run, script_service
from test_run_wdio import VERSION, calls, port_args, setup_project

# A name no resolver knows: only the proxy, which reaches every host at
# 127.0.0.1, can take a request there. The client never proxies a loopback
# address, so a service named by one would be reached directly.
SERVICE_HOST = "svc.test"
PASSWORD = "Pa55word"
# The client's own attempts at one request take 1 + 2 + 4 + 8 s of waits: a
# command that ends sooner has not tried again.
RETRY_WAITS = 15.0
CREDENTIALS_FORM = "http://user:password@host:port"


@pytest.fixture
def proxy():
    server = ForwardProxy().start()
    try:
        yield server
    finally:
        server.stop()


def behind_the_proxy(fake, hosts_file, scheme: str = "http") -> None:
    """Points every service table at the fake by a name that only the proxy
    can reach."""
    write_hosts_file(hosts_file, f"{scheme}://{SERVICE_HOST}:{urlsplit(fake.url).port}")


def log_records(quorvex) -> list[dict]:
    path = quorvex.workdir / "quorvex-cli.log"
    return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []


def files_holding(roots: list[Path], text: str) -> list[Path]:
    return [p for root in roots for p in root.rglob("*") if p.is_file() and text.encode() in p.read_bytes()]


@pytest.mark.parametrize("method, path, status, via_proxy, says", [
    pytest.param("POST", "*/api/init", 504, False,
                 "The job request reached the service, which answered 504 Gateway Timeout: a job may have been "
                 "created. It was not sent again.", id="job creation answered 504 by the service"),
    pytest.param("POST", "*/api/init", 504, True,
                 "The job request got status 504 Gateway Timeout from the proxy {proxy} (from HTTP_PROXY): a job may "
                 "have been created. It was not sent again.", id="job creation answered 504 by the proxy after it"),
    pytest.param("POST", "*/api/dispatcher", 502, False,
                 "The dispatch reached the service, which answered 502 Bad Gateway: the job may have been "
                 "dispatched", id="the dispatch answered 502"),
])
def test_a_request_that_creates_something_is_sent_once_whatever_it_is_answered(
        fake, quorvex, proxy, hosts_file, method, path, status, via_proxy, says):
    script_service(fake)
    env = {}
    if via_proxy:
        # The proxy passes the request on, and answers its time-out once the
        # service has made the job: a gateway that gave up waiting.
        behind_the_proxy(fake, hosts_file)
        proxy.on(method, "*" + path, ProxyAnswer(status, {"Proxy-Status": "corp; error=http_response_timeout"},
                                                 after_forward=True))
        env["HTTP_PROXY"] = proxy.url
        says = says.replace("{proxy}", proxy.url)
    else:
        fake.on(method, path, Response(status, body="<html>gateway</html>"))
    result = run(quorvex, env=env)
    assert result.returncode == 1, result
    assert len(fake.requests(method, path)) == 1, "a second request could create a second job"
    text = result.stdout + result.stderr
    assert says in text, result
    assert "Facing problem in connecting" not in text, result
    if via_proxy:
        assert len([r for r in proxy.requests() if r.method == method and r.target.endswith(path[1:])]) == 1
        assert len(fake.created_jobs()) == 1, "the service made the job the proxy timed out on"


def test_a_job_poll_answered_503_is_asked_again_and_the_run_completes(fake, quorvex):
    script_service(fake)
    fake.on("GET", f"*/v1.0/job/{JOB}", Response(503, body="busy"), times=1)
    result = run(quorvex)
    assert result.returncode == 0, result
    assert len(polls(fake)) >= 3, "the poll answered 503 was asked again, and polling went on"
    assert fake.dispatched() == [JOB]


def test_the_job_created_notification_answered_500_is_sent_once_and_logged_once_as_a_warning(fake, quorvex):
    script_service(fake)
    fake.on("POST", "*/v1.0/xkq/event", Response(500, body="down"))
    result = run(quorvex)
    assert result.returncode == 0, result
    assert len(fake.requests("POST", "*/v1.0/xkq/event")) == 1
    warnings = [r["msg"] for r in log_records(quorvex)
                if r["level"] == "warn" and "job-created notification" in r["msg"]]
    assert len(warnings) == 1 and "500 Internal Server Error" in warnings[0], warnings


@pytest.mark.parametrize("value, why", [
    (f"http://user:{PASSWORD}@proxy.test:99999", "its port 99999 is out of range"),
    (f"http://user:{PASSWORD}@proxy test:3128", "its host holds a blank"),
    (f"ftp://user:{PASSWORD}@proxy.test:21", 'its scheme "ftp" is not one this client speaks'),
    (f"http://user:{PASSWORD}@[fd00::1:3128", "its IPv6 address has no closing"),
    (f"user:{PASSWORD}/x@proxy.test:3128", "must be percent-encoded"),
], ids=["port out of range", "blank in the host", "ftp scheme", "broken IPv6 literal", "not a URL"])
def test_an_unusable_proxy_ends_the_command_at_once_naming_the_variable_and_never_its_password(
        fake, quorvex, hosts_file, value, why):
    script_service(fake)
    behind_the_proxy(fake, hosts_file)
    started = time.monotonic()
    result = run(quorvex, env={"HTTP_PROXY": value})
    elapsed = time.monotonic() - started
    assert result.returncode == 1, result
    assert result.stderr.startswith("Error: ERR::HTTP::PRXY "), result
    assert "HTTP_PROXY names a proxy this client cannot use, " in result.stderr and why in result.stderr, result
    assert "xxxxx@" in result.stderr, "the user information is shown masked"
    assert PASSWORD not in result.stdout + result.stderr, result
    assert files_holding([quorvex.workdir, quorvex.home], PASSWORD) == []
    assert not any("retrying" in r["msg"] for r in log_records(quorvex)), "no attempt can cure it"
    assert fake.requests() == []
    assert elapsed < RETRY_WAITS, "ended before a single retry would have"


@pytest.mark.parametrize("where, key, value, says", [
    ("hosts file", "KRVA_HOST", f"http://user:{PASSWORD}@127.0.0.1:1/krva",
     "ERR:HTTP:HOST     Facing problem in connecting with KRVA_HOST :: http://user:xxxxx@127.0.0.1:1/krva - prod"),
    ("preferences", "DISPATCHER_HOST", f"http://user:{PASSWORD}@127.0.0.1:1",
     "Facing problem in connecting with DISPATCHER_HOST :: http://user:xxxxx@127.0.0.1:1 - prod"),
    ("preferences", "SENTINEL_HOST", f"http://user:{PASSWORD}/x@127.0.0.1:1",
     'ERR::URL::PAR     Unable to parse url. The SENTINEL_HOST host "http://xxxxx@127.0.0.1:1" is not a URL'),
], ids=["unreachable, from the hosts file", "unreachable, from the preferences", "no URL, from the preferences"])
def test_a_service_host_with_a_password_is_shown_with_it_masked(fake, quorvex, hosts_file, where, key, value, says):
    script_service(fake)
    if where == "hosts file":
        fake.hosts_file(hosts_file, extra={"prod": {key: value}})
    else:
        fake.set_preferences(42, {key: value})
    result = run(quorvex, timeout=120)
    assert result.returncode == 1, result
    assert says in result.stderr, result
    assert PASSWORD not in result.stdout + result.stderr, result
    assert files_holding([quorvex.workdir, quorvex.home], PASSWORD) == []


@pytest.mark.parametrize("scheme, variable", [("http", "HTTP_PROXY"), ("https", "HTTPS_PROXY")],
                         ids=["plain request", "CONNECT"])
@pytest.mark.parametrize("credentials", ["", f"user:{PASSWORD}@"], ids=["none given", "refused"])
def test_a_proxy_asking_for_credentials_is_asked_once_and_named_with_how_to_give_them(
        fake, quorvex, proxy, hosts_file, scheme, variable, credentials):
    script_service(fake)
    behind_the_proxy(fake, hosts_file, scheme)
    proxy.on("*", "*", ProxyAnswer(407, {"Proxy-Authenticate": 'Basic realm="corp"'}, b"<html>log in</html>"))
    result = run(quorvex, env={variable: f"http://{credentials}127.0.0.1:{proxy.port}"})
    assert result.returncode == 1, result
    assert len(proxy.requests()) == 1, proxy.requests()
    assert proxy.requests()[0].method == ("CONNECT" if scheme == "https" else "GET")
    text = result.stdout + result.stderr
    assert f"status 407 Proxy Authentication Required from the proxy {proxy.url} (from {variable})" in text, result
    assert CREDENTIALS_FORM in text and "percent-encoded" in text, result
    assert ("refused the credentials given" if credentials else "asks for credentials") in text, result
    assert "Unable to Decode" not in text, "the proxy's answer is never read as the service's"
    assert PASSWORD not in text and files_holding([quorvex.workdir, quorvex.home], PASSWORD) == []
    assert fake.requests() == []


@pytest.mark.slow
def test_a_proxy_that_refuses_connections_is_named_after_the_clients_usual_retries(fake, quorvex, hosts_file):
    script_service(fake)
    behind_the_proxy(fake, hosts_file)
    proxy = refusing_port()
    result = quorvex("update", "-u", "u", "-k", "k", env={"CI": "true", "HTTP_PROXY": proxy.url}, timeout=120)
    assert result.returncode == 1, result
    assert f"no connection to the proxy {proxy.url} (from HTTP_PROXY)" in result.stderr, result
    assert "ERR::HTTP::PRXY" in result.stderr and "Facing problem in connecting" not in result.stderr, result
    assert fake.requests() == []


@pytest.mark.parametrize("how", ["http_proxy", "--auto-proxy"])
def test_a_program_given_the_local_api_address_posts_to_the_client_not_the_proxy(
        fake, quorvex, proxy, hosts_file, tmp_path, how):
    script_service(fake)
    fake.on("GET", VERSION, Response(body={"min": "1.0.0", "max": "2.3.4"}))
    # The client's own calls go through the proxy; the discovery program
    # (Python's urllib, which honours the proxy variables) posts its tests to
    # the client's loopback server.
    behind_the_proxy(fake, hosts_file)
    env, _ = setup_project(quorvex, tmp_path, "yarn", manifest={"name": "shop"})
    args = list(port_args())
    if how == "--auto-proxy":
        env["HTTP_PROXY"] = proxy.url
        args.append("--auto-proxy")
    else:
        env["http_proxy"] = proxy.url
    result = run(quorvex, "--no-track", *args, project=None, env=env)
    assert result.returncode == 0, result
    assert len(calls(tmp_path, "yarn")) == 2, "the install and the discovery ran"
    assert "Total tests discovered: 2" in result.stdout, result
    seen = [r.target for r in proxy.requests()]
    assert any(SERVICE_HOST in target for target in seen), "the client's own calls went through the proxy"
    assert not any("test-list" in target or "127.0.0.1" in target for target in seen), seen
