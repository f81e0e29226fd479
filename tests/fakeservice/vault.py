"""The vault and catalogue side of the fake service: the listing of the
account's secret names, the store of a job's secrets, and the platform
catalogue with its operating-system aliases. Off until a test configures it
(FakeService.set_vault, or POST /__fake/vault).

    GET .../v1.0/all-secrets/list?projectId=&username=
                                    {"status": "success", "data": [names]};
                                    404 when `new_listing` is false
    GET .../v1.0/secrets/list/<user>  the older listing, same answer
    PUT .../v1.0/secrets/create     stores the body (a job's secrets) and
                                    answers 200 {"status": "success"}
    GET .../v1.0/os-versions-and-platform-config
                                    {"status": "success", "data":
                                    {"platformToOSCompatibility": {},
                                    "platformToOSAliases": aliases}} when
                                    `aliases` is given

All need basic authentication naming an account (else 401). Settings
(`configure`): `secrets` (list of names), `new_listing` (default true),
`aliases` (platform name to its list of aliases; None: no catalogue).
"""

from __future__ import annotations

import json
import re
import urllib.parse
from typing import Any, Callable, Mapping

_NEW_LIST = re.compile(r"(?:.*/)?v1\.0/all-secrets/list")
_OLD_LIST = re.compile(r"(?:.*/)?v1\.0/secrets/list/([^/]+)")
_CREATE = re.compile(r"(?:.*/)?v1\.0/secrets/create")
_CATALOGUE = re.compile(r"(?:.*/)?v1\.0/os-versions-and-platform-config")


class Vault:
    """State of the vault endpoints. Not locked itself: the fake calls it with
    its own lock held."""

    def __init__(self) -> None:
        self.reset()

    def reset(self) -> None:
        self.enabled = False
        self.secrets: list[str] = []
        self.new_listing = True
        self.aliases: dict[str, list[str]] | None = None
        self.stored: list[Any] = []

    def configure(self, spec: Mapping[str, Any]) -> None:
        self.enabled = True
        self.secrets = list(spec.get("secrets", []))
        self.new_listing = bool(spec.get("new_listing", True))
        self.aliases = spec.get("aliases")

    def answer(self, method: str, path: str, headers: Mapping[str, str], body: bytes,
               authorised: Callable[[Mapping[str, str]], bool]) -> tuple[int, Any] | None:
        if not self.enabled:
            return None
        listing = _NEW_LIST.fullmatch(path) or _OLD_LIST.fullmatch(path)
        if method == "GET" and listing:
            if not authorised(headers):
                return 401, {"status": "failed", "message": "Unauthorized"}
            if _NEW_LIST.fullmatch(path) and not self.new_listing:
                return 404, {"message": "not found"}
            return 200, {"status": "success", "data": self.secrets}
        if method == "PUT" and _CREATE.fullmatch(path):
            if not authorised(headers):
                return 401, {"status": "failed", "message": "Unauthorized"}
            try:
                self.stored.append(json.loads(body))
            except ValueError:
                return 400, {"status": "failed", "message": "the body must be JSON"}
            return 200, {"status": "success"}
        if method == "GET" and _CATALOGUE.fullmatch(path) and self.aliases is not None:
            if not authorised(headers):
                return 401, {"status": "failed", "message": "Unauthorized"}
            return 200, {"status": "success",
                         "data": {"platformToOSCompatibility": {}, "platformToOSAliases": self.aliases}}
        return None


def old_listing_user(path: str) -> str | None:
    match = _OLD_LIST.fullmatch(path)
    return urllib.parse.unquote(match.group(1)) if match else None
