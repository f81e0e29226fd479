"""The README tells a user of `quorvex serve` where it listens, how to move it
and what it answers: the address, the flag that moves it (hidden from the
help), a request example for each route, and that `--server-port` is not
serve's."""

from __future__ import annotations

import re
from pathlib import Path

import pytest

README = Path(__file__).resolve().parents[2] / "README.md"
ROUTES = [("GET", "/health"), ("POST", "/v1/analyze"), ("POST", "/v1/discover"), ("POST", "/v1/filter"),
          ("GET", "/v1/env")]


def serve_section() -> str:
    text = README.read_text(encoding="utf-8")
    found = re.search(r"^## The local API\n(.*?)(?=^## )", text, re.M | re.S)
    assert found, "no section on the local API"
    return found.group(1)


def test_the_address_and_the_flag_that_moves_it():
    section = serve_section()
    assert "127.0.0.1:9000" in section
    assert re.search(r"`--cli-server-port`[^.]*moves it", section)
    assert re.search(r"`--server-port`[^.]*not\s+`serve`'s", section)


@pytest.mark.parametrize("method, route", ROUTES, ids=[route for _, route in ROUTES])
def test_each_route_has_a_request_example(method, route):
    examples = re.findall(r"^curl (?:.*\\\n)*.*", serve_section(), re.M)
    asked = [e for e in examples if re.search(rf"http://127\.0\.0\.1:9000{re.escape(route)}(?=[\s'\"]|$)", e)]
    assert len(asked) == 1, f"no single curl line for {route}"
    assert ("-X POST" in asked[0] and " -d " in asked[0]) == (method == "POST"), asked[0]
