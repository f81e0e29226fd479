"""The README says what the upload always leaves out, and where: each name of
its list, planted where the list says and where it does not, is left out of
the payload of a run of the real binary against the fake service exactly
there, and a folder named like the client's own but deeper down goes up."""

from __future__ import annotations

import io
import re
import zipfile

# The serve test's helpers put the end-to-end harness on the path.
from test_readme_serve import KEY, USER, binary, fake, script_serve, section  # noqa: F401
from harness import Quorvex  # noqa: E402

JOB = "2c7d9e41-6b3a-4f85-a0d2-9e1b7c5f3a64"

ANYWHERE = "anywhere in the project:"
ROOT_ONLY = "in the project folder itself only:"
# What stands for a placeholder of a name.
PLACEHOLDERS = {"<job id>": "0d9f3c2e-1a4b-4c5d-8e6f-7a8b9c0d1e2f", "*": "1"}


def listed(lead: str) -> list[str]:
    """The names of the README's upload list item that starts with `lead`."""
    items = re.split(r"^- ", section("What a run uploads"), flags=re.M)
    found = [item for item in items if item.startswith(lead)]
    assert len(found) == 1, f"no item {lead!r} in the upload list"
    names = re.findall(r"`([^`]+)`", found[0])
    for placeholder, value in PLACEHOLDERS.items():
        names = [name.replace(placeholder, value) for name in names]
    return names


def plant(root, rel: str) -> str:
    """A file at `rel`, or inside the folder `rel` names with a final "/"; the
    file's path."""
    path = rel + "kept.txt" if rel.endswith("/") else rel
    (root / path).parent.mkdir(parents=True, exist_ok=True)
    (root / path).write_text(rel)
    return path


def test_each_name_the_readme_lists_is_left_out_where_it_says(binary, fake, tmp_path):
    anywhere, root_only = listed(ANYWHERE), listed(ROOT_ONLY)
    assert {".git/", "test-output/", "quorvex-cli.log"} <= set(anywhere), anywhere
    assert root_only == ["logs/", "artifacts/", "artifacts-old/"], root_only
    quorvex = Quorvex(binary, tmp_path, fake.hosts_file(tmp_path / "hosts.json"))
    project = quorvex.use_project("run-static")
    script_serve(fake)
    fake.set_reception(answer={"jobId": JOB})
    fake.set_vault(secrets=[])
    out = [plant(project, where + name) for name in anywhere for where in ("", "src/deep/")]
    out += [plant(project, name) for name in root_only]
    up = [plant(project, "src/deep/" + name) for name in root_only]

    result = quorvex("--user", USER, "--key", KEY, "--no-track", env={"CI": "true"})
    assert result.returncode == 0, result
    stored = fake.stored(f"/minio/{JOB}/quorvex-code-{JOB}.zip")
    assert stored is not None, "no payload was uploaded"
    with zipfile.ZipFile(io.BytesIO(stored)) as archive:
        entries = {name: archive.read(name) for name in archive.namelist()}
    # The archive's own job file is named like one the list leaves out: a
    # planted file shows by its content.
    assert [path for path in out if (project / path).read_bytes() == entries.get(path)] == [], \
        "listed as left out, but uploaded"
    assert [path for path in up if (project / path).read_bytes() != entries.get(path)] == [], \
        "a project's own folder was left out"
