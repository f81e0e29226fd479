"""The region and operating-system catalogues of the fake service, answered
whenever no rule answers, once a test has given them (set_regions):

    GET .../v1.0/queues/infra
        {"message": "ok", "data": queues}: platform -> region -> {os: queue
        name, ..., "storage": storage name}; `queues` None answers a null data
    GET .../v1.0/os-versions-and-platform-config   (when `os` is given)
        {"status": "success", "data": {"platformToOSCompatibility": os,
         "platformToOSAliases": {}}}

Both need basic authentication (401 with {"message": "Unauthorized"} without
it). The holder keeps the lock while it asks."""

from __future__ import annotations

from typing import Any, Mapping

_UNSET = object()


class RegionCatalogue:
    def __init__(self) -> None:
        self.reset()

    def reset(self) -> None:
        self.queues: Any = _UNSET
        self.os: dict[str, list[str]] | None = None

    def load(self, spec: Mapping[str, Any]) -> None:
        if "queues" in spec:
            self.queues = spec["queues"]
        if "os" in spec:
            self.os = None if spec["os"] is None else {k: list(v) for k, v in spec["os"].items()}

    def answer(self, method: str, path: str, headers: Mapping[str, str]) -> tuple[int, Any] | None:
        if method != "GET":
            return None
        if path.endswith("/v1.0/queues/infra") and self.queues is not _UNSET:
            body: Any = {"message": "ok", "data": self.queues}
        elif path.endswith("/v1.0/os-versions-and-platform-config") and self.os is not None:
            body = {"status": "success", "data": {"platformToOSCompatibility": self.os, "platformToOSAliases": {}}}
        else:
            return None
        auth = next((v for k, v in headers.items() if k.lower() == "authorization"), "")
        if not auth.startswith("Basic "):
            return 401, {"message": "Unauthorized"}
        return 200, body
