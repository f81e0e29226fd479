"""The copies of the job file that go to the service, the processed job file
and the masked copy of the file as written, read back with a second YAML
reader (PyYAML, strict about characters outside YAML's printable set, and a
reader of the older YAML, to which the next line and the line and paragraph
separators are line breaks) as the values the user wrote."""

from __future__ import annotations

import re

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


def copies_read(fake):
    """Each copy that reached the service: its name, its text and what each
    reader reads in it."""
    copies = {"processed": fake.stored(f"/minio/{JOB}/{JOB}.yaml"), "masked": fake.stored(f"/minio/{JOB}/raw.yaml")}
    for name, copy in copies.items():
        assert copy is not None, f"no {name} copy reached the service"
        text = copy.decode("utf-8")
        yield name, text, {loader.__name__: yaml.load(text, Loader=loader) for loader in LOADERS}


def test_the_processed_and_masked_copies_read_back_as_written_with_another_reader(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "env:\n" + "".join(f"  {name}: {written}\n" for name, (written, _) in VALUES.items()))
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result

    want = {name: value for name, (_, value) in VALUES.items()}
    for name, text, documents in copies_read(fake):
        for loader, document in documents.items():
            assert document["env"] == want, (name, loader, text)
        assert not set(text) & set(ESCAPED), (name, "a character stands raw", text)


# Texts that a reader of YAML 1.2 takes for numbers as soon as they stand
# unquoted, however large or small: each must stay a text.
NUMBER_LIKE = ["1e400", "-1e400", "1e-400", "1E+400", "1.0e+400", "18446744073709551616"]

# The whole numbers at the ends of the signed and unsigned 64-bit ranges,
# and one past the signed range.
WHOLE_NUMBERS = {"BIGINT": 12345678901234567890, "INT64_MAX": 2**63 - 1, "INT64_MIN": -2**63,
                 "UINT64_MAX": 2**64 - 1, "ZERO": 0}

# Keys past the 1024 characters an implicit key may span: written after "? "
# in the job file, and one of fewer characters than bytes written plain.
LONG_KEY = "k" * 1025
WIDE_KEY = "\u00e9" * 1000
WIDE_LONG_KEY = "\u00e9" * 1025


def test_numbers_texts_that_look_like_numbers_and_long_keys_read_back_as_written(fake, quorvex):
    script_service(fake)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, "env:\n"
                    + "".join(f"  {name}: {number}\n" for name, number in WHOLE_NUMBERS.items())
                    + "".join(f"  TEXT_{n}: \"{text}\"\n" for n, text in enumerate(NUMBER_LIKE))
                    + f"  {WIDE_KEY}: wide\n"
                    + f"  ? {WIDE_LONG_KEY}\n  : wider\n"
                    + "meta:\n"
                    + "".join(f"  {name}: {number}\n" for name, number in WHOLE_NUMBERS.items())
                    + f"  texts: [{', '.join(repr(text) for text in NUMBER_LIKE)}]\n"
                    + f"  ? {LONG_KEY}\n  : {{nested: [1, \"1e400\"]}}\n")
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result

    meta = {**WHOLE_NUMBERS, "texts": NUMBER_LIKE, LONG_KEY: {"nested": [1, "1e400"]}}
    env = {**{f"TEXT_{n}": text for n, text in enumerate(NUMBER_LIKE)}, WIDE_KEY: "wide", WIDE_LONG_KEY: "wider"}
    # The processed copy holds the environment as texts, as the job's model
    # does; the masked copy holds the file's values as they were written.
    want = {
        "processed": ({**env, **{name: str(number) for name, number in WHOLE_NUMBERS.items()}}, meta),
        "masked": ({**env, **WHOLE_NUMBERS}, meta),
    }
    for name, text, documents in copies_read(fake):
        for loader, document in documents.items():
            assert (document["env"], document["meta"]) == want[name], (name, loader)
            for value in (*document["env"].values(), *document["meta"].values()):
                assert type(value) is not float, (name, loader, value)
        # Every text that looks like a number is quoted, which a reader of
        # YAML 1.2 needs to read it as a text.
        for number_like in NUMBER_LIKE:
            assert f"\"{number_like}\"" in text and not re.search(rf"[ \[]{re.escape(number_like)}\b", text), (
                name, number_like)
