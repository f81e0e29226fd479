"""The copies of the job file that go to the service, the processed job file
and the masked copy of the file as written, read back with a second YAML
reader (PyYAML, strict about characters outside YAML's printable set, and a
reader of the older YAML, to which the next line and the line and paragraph
separators are line breaks) as the values the user wrote."""

from __future__ import annotations

import yaml

from test_run import JOB, add_to_job_file, run, script_service

# Each value as the job file writes it and as it reads.
VALUES = {
    "LINE_SEPARATOR_ESCAPED": ('"a\\Lb"', "a\u2028b"),
    "CSI_ESCAPED": ('"a\\x9bb"', "a\x9bb"),
    "LINE_SEPARATOR_RAW": ('"a\u2028b"', "a\u2028b"),
    "NEXT_LINE_RAW": ('"a\u0085b"', "a\u0085b"),
    "PARAGRAPH_SEPARATOR_RAW": ("'\u2029'", "\u2029"),
    # Raw inside quotes YAML allows them; nowhere else.
    "CSI_RAW": ("'a\x9bb'", "a\x9bb"),
    "DELETE_AND_NONCHARACTER_RAW": ('"\x7f\ufffe"', "\x7f\ufffe"),
    "ESCAPE_ESCAPED": ('"\\e]0;title\\a"', "\x1b]0;title\x07"),
    "NONCHARACTER_ESCAPED": ('"\\uFFFF x"', "\uffff x"),
}

# The characters among them that a copy writes escaped.
ESCAPED = "\u2028\u2029\x85\x9b\x7f\ufffe\uffff\x1b\x07"

LOADERS = [yaml.SafeLoader] + ([yaml.CSafeLoader] if yaml.__with_libyaml__ else [])


def test_the_processed_and_masked_copies_read_back_as_written_with_another_reader(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "env:\n" + "".join(f"  {name}: {written}\n" for name, (written, _) in VALUES.items()))
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result

    want = {name: value for name, (_, value) in VALUES.items()}
    copies = {"processed": fake.stored(f"/minio/{JOB}/{JOB}.yaml"), "masked": fake.stored(f"/minio/{JOB}/raw.yaml")}
    for name, copy in copies.items():
        assert copy is not None, f"no {name} copy reached the service"
        text = copy.decode("utf-8")
        for loader in LOADERS:
            document = yaml.load(text, Loader=loader)
            assert document["env"] == want, (name, loader.__name__, text)
        assert not set(text) & set(ESCAPED), (name, "a character stands raw", text)
