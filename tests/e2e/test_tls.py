"""HTTPS to an on-premises host: a server whose certificate no trusted root
vouches for is refused before any request goes out, once and for good, and
is accepted only with the insecure switch that the on-premises host allows.
Against the Windows build this is Schannel's road, with the system's own
certificate checks."""

from __future__ import annotations

import shutil
import ssl
import subprocess

import pytest

from fakeservice import FakeService, Response
from harness import built_version

CI = {"CI": "true"}


@pytest.fixture
def tls_fake(tmp_path):
    if shutil.which("openssl") is None:
        pytest.skip("openssl is needed to make a certificate")
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                    str(cert), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    service = FakeService(tls=context).start()
    service.on("GET", "*/v1.0/featureflags", Response(body={"data": []}))
    service.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": built_version()}))
    try:
        yield service
    finally:
        service.stop()


def test_self_signed_server_is_refused_without_a_retry(quorvex, tls_fake):
    result = quorvex("update", "-u", "u", "-k", "k", "--onprem-host", f"127.0.0.1:{tls_fake.port}", env=CI)
    assert result.returncode == 1, result
    flags = f"GET \"https://127.0.0.1:{tls_fake.port}/sentinel/v1.0/featureflags\": SSL certificate problem: "
    assert "giving up after 1 attempt(s): " + flags in result.stderr, result
    assert "Error: ERR:HTTP:HOST     Facing problem in connecting with SENTINEL_HOST" in result.stderr, result
    # One connection for each of the two requests, and neither request (nor
    # its credentials) reached the server.
    assert tls_fake.connections == 2
    assert tls_fake.requests() == []


def test_insecure_switch_of_the_on_premises_host_accepts_it(quorvex, tls_fake):
    result = quorvex("update", "-u", "u", "-k", "k", "--onprem-host", f"127.0.0.1:{tls_fake.port}", "--insecure",
                     env=CI)
    assert result.returncode == 0, result
    assert [r.path for r in tls_fake.requests()] == ["/sentinel/v1.0/featureflags", "/sentinel/v1.0/asset-version/cli"]
