"""The runner assets of the framework builders: the asset-version ranges the
builders ask for by name, and the archives and engines they download (served
with serve_file, which publishes the .sha256 beside them)."""

from __future__ import annotations

import io
import stat
import zipfile
from typing import Any, Mapping

from .server import Response


def set_asset_versions(fake: Any, ranges: Mapping[str, Mapping[str, str]]) -> None:
    """GET .../v1.0/asset-version/<name> answers each name's range
    ({"min": ..., "max": ...}) as the service does; other names stay
    unanswered (404) unless a rule answers them."""
    for name, answer in ranges.items():
        fake.on("GET", f"*/v1.0/asset-version/{name}", Response(body=dict(answer)))


def zip_archive(entries: Mapping[str, bytes | str], links: Mapping[str, str] | None = None) -> bytes:
    """A zip of `entries` (name -> content; a name ending in "/" is a folder)
    and of symbolic links (name -> target), as a runner archive is built."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in entries.items():
            archive.writestr(name, content if isinstance(content, bytes) else content.encode())
        for name, target in (links or {}).items():
            info = zipfile.ZipInfo(name)
            info.create_system = 3  # unix, so the mode bits below count
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            archive.writestr(info, target)
    return buffer.getvalue()
