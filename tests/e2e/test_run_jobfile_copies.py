"""The copies of the job file that the client writes, the processed job file
(uploaded, left in the target directory as .updatedquorvex.yaml and packed
into the payload archive as .quorvex.yaml) and the masked copy of the file
as written, read back with other YAML readers as the values they hold:
PyYAML, strict about characters outside YAML's printable set, and a reader
of the older YAML, to which the next line and the line and paragraph
separators are line breaks; and a JavaScript reader of YAML 1.2, which
measures a key's length in UTF-16 units."""

from __future__ import annotations

import io
import json
import re
import shutil
import subprocess
import zipfile

import pytest
import yaml

from harness import REPO_ROOT, target_os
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


def copies_of_run(fake, quorvex, job_file_text: str) -> dict[str, str]:
    """An untracked run of a project whose job file ends with `job_file_text`:
    every copy of the job file the run wrote, by name, as text."""
    script_service(fake)
    quorvex.use_project("run-static")
    add_to_job_file(quorvex, job_file_text)
    result = run(quorvex, "--no-track", project=None)
    assert result.returncode == 0, result
    archive = fake.stored(f"/minio/{JOB}/quorvex-code-{JOB}.zip")
    assert archive is not None, "no payload archive reached the service"
    found = {"processed": fake.stored(f"/minio/{JOB}/{JOB}.yaml"),
             "in the archive": zipfile.ZipFile(io.BytesIO(archive)).read(".quorvex.yaml"),
             "left beside the project": (quorvex.workdir / ".updatedquorvex.yaml").read_bytes(),
             "masked": fake.stored(f"/minio/{JOB}/raw.yaml")}
    for name, copy in found.items():
        assert copy is not None, f"no {name} copy reached the service"
    return {name: copy.decode("utf-8") for name, copy in found.items()}


def read_with_pyyaml(written: dict[str, str]):
    """Each copy: its name, its text and what each PyYAML reader reads in it."""
    for name, text in written.items():
        yield name, text, {loader.__name__: yaml.load(text, Loader=loader) for loader in LOADERS}


# Reads each document given on the standard input (a JSON list of texts) with
# the JavaScript reader, strictly and as YAML 1.2, and prints what it reads in
# each, or the errors it found.
JS_READ = """
const YAML = require(process.argv[1]);
const texts = JSON.parse(require('fs').readFileSync(0, 'utf8'));
console.log(JSON.stringify(texts.map(text => {
  const doc = YAML.parseDocument(text, {version: '1.2', strict: true, uniqueKeys: true});
  const problems = [...doc.errors, ...doc.warnings];
  return problems.length ? {errors: problems.map(e => `${e.code}: ${e.message}`)} : {value: doc.toJS()};
})));
"""


def read_with_javascript(texts: list[str]) -> list[dict]:
    """What the JavaScript reader reads in each text: {"value": ...} or
    {"errors": [...]}. The reader is fetched once into a cache
    (scripts/yaml-js-reader.sh, which scripts/install-deps.sh runs)."""
    fetched = subprocess.run([str(REPO_ROOT / "scripts" / "yaml-js-reader.sh")], capture_output=True, text=True,
                             timeout=600)
    assert fetched.returncode == 0, fetched.stderr
    read = subprocess.run(["node", "-e", JS_READ, fetched.stdout.strip()], input=json.dumps(texts),
                          capture_output=True, text=True, timeout=600)
    assert read.returncode == 0, read.stderr
    return json.loads(read.stdout)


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
    written = copies_of_run(fake, quorvex, "env:\n"
                            + "".join(f"  {name}: {number}\n" for name, number in WHOLE_NUMBERS.items())
                            + "".join(f"  TEXT_{n}: \"{text}\"\n" for n, text in enumerate(NUMBER_LIKE))
                            + f"  {WIDE_KEY}: wide\n"
                            + f"  ? {WIDE_LONG_KEY}\n  : wider\n"
                            + "meta:\n"
                            + "".join(f"  {name}: {number}\n" for name, number in WHOLE_NUMBERS.items())
                            + f"  texts: [{', '.join(repr(text) for text in NUMBER_LIKE)}]\n"
                            + f"  ? {LONG_KEY}\n  : {{nested: [1, \"1e400\"]}}\n")

    meta = {**WHOLE_NUMBERS, "texts": NUMBER_LIKE, LONG_KEY: {"nested": [1, "1e400"]}}
    env = {**{f"TEXT_{n}": text for n, text in enumerate(NUMBER_LIKE)}, WIDE_KEY: "wide", WIDE_LONG_KEY: "wider"}
    # Every copy holds the environment as texts, as the job's model does, and
    # the other values as it reads them, the masked copy too.
    want = ({**env, **{name: str(number) for name, number in WHOLE_NUMBERS.items()}}, meta)
    for name, text, documents in read_with_pyyaml(written):
        for loader, document in documents.items():
            assert (document["env"], document["meta"]) == want, (name, loader)
            for value in (*document["env"].values(), *document["meta"].values()):
                assert type(value) is not float, (name, loader, value)
        # Every text that looks like a number is quoted, which a reader of
        # YAML 1.2 needs to read it as a text.
        for number_like in NUMBER_LIKE:
            assert f"\"{number_like}\"" in text and not re.search(rf"[ \[]{re.escape(number_like)}\b", text), (
                name, number_like)


# Plain values of the environment that a reader takes for another type than
# a text, as the job file writes them, and the text the job runs with: the
# job file's own, a null being the empty text.
PLAIN_FORMS = {
    "ZIP": ("01234", "01234"),
    "NODE_VERSION": ("18.10", "18.10"),
    "PORT": ("08080", "08080"),
    "SHA": ("0x1F", "0x1F"),
    "OCTAL": ("0o17", "0o17"),
    "BINARY": ("0b101", "0b101"),
    "BUILD": ("1e3", "1e3"),
    "RATIO": ("1.", "1."),
    "COUNT": ("+1", "+1"),
    "NEGATIVE_ZERO": ("-0", "-0"),
    "THOUSAND": ("1_000", "1_000"),
    "SEXAGESIMAL": ("1:20", "1:20"),
    "INF": (".inf", ".inf"),
    "NEGATIVE_INF": ("-.Inf", "-.Inf"),
    "NAN": (".nan", ".nan"),
    "EMPTY": ("~", ""),
    "NULL_WORD": ("null", ""),
    "NULL_TITLE": ("Null", ""),
    "NOTHING": ("", ""),
    "TRUE": ("true", "true"),
    "FALSE_TITLE": ("False", "False"),
    "YES": ("yes", "yes"),
    "ON": ("on", "on"),
    "OFF": ("OFF", "OFF"),
    "DATE": ("2024-01-02", "2024-01-02"),
    "TIMESTAMP": ("2001-12-14t21:59:43.10-05:00", "2001-12-14t21:59:43.10-05:00"),
    "WHOLE": ("5", "5"),
    "DOUBLE_QUOTED": ('"quoted: 1"', "quoted: 1"),
    "SINGLE_QUOTED": ("'single # 2'", "single # 2"),
    "LITERAL": ("|\n    line 1\n    line 2", "line 1\nline 2\n"),
    "FOLDED": (">-\n    folded\n    text", "folded text"),
    "PLAIN_LINES": ("plain\n    continued", "plain continued"),
    "WORDS": ("just words", "just words"),
}


# The masked copy as the processed ones: the characters YAML allows only
# escaped or quoted, and the plain forms.
@pytest.mark.parametrize("table", [VALUES, PLAIN_FORMS], ids=["characters", "plain forms"])
def test_every_copy_reads_back_the_environment_the_job_runs_with(fake, quorvex, table):
    written = copies_of_run(fake, quorvex,
                            "env:\n" + "".join(f"  {name}: {text}\n" for name, (text, _) in table.items()))

    want = {name: value for name, (_, value) in table.items()}
    for name, text, documents in read_with_pyyaml(written):
        for loader, document in documents.items():
            assert document["env"] == want, (name, loader, text)
        assert not set(text) & set(ESCAPED), (name, "a character stands raw", text)
    for name, read in zip(written, read_with_javascript(list(written.values()))):
        assert read.get("value", {}).get("env") == want, (name, read)


# Keys of characters above U+FFFF, each two UTF-16 units: 512 span the 1024
# units an implicit key may have, 513 and 1024 (as many characters as YAML
# allows an implicit key, which the job file writes) pass them.
ASTRAL = "\U0001F600"
ASTRAL_KEYS = {ASTRAL * 512: "at the limit", ASTRAL * 513: "past it", ASTRAL * 1024: "far past it"}


def test_keys_past_1024_utf16_units_are_written_so_every_reader_reads_them(fake, quorvex):
    written = copies_of_run(
        fake, quorvex, "env:\n" + "".join(f"  {key}: {value}\n" for key, value in ASTRAL_KEYS.items())
        + "meta:\n" + "".join(f"  {key}: {{nested: [{value}]}}\n" for key, value in ASTRAL_KEYS.items()))

    meta = {key: {"nested": [value]} for key, value in ASTRAL_KEYS.items()}
    for name, text, documents in read_with_pyyaml(written):
        for loader, document in documents.items():
            assert (document["env"], document["meta"]) == (ASTRAL_KEYS, meta), (name, loader)
    for name, read in zip(written, read_with_javascript(list(written.values()))):
        assert "errors" not in read, (name, read["errors"])
        assert (read["value"]["env"], read["value"]["meta"]) == (ASTRAL_KEYS, meta), name


# ---- the masked copy as a job file ----

# Job files that run as they are in their project (a job file of its own
# folder) or in the static project in place of its own; a file that does
# not run is left out with the client's reason, except these, which must.
JOB_FILES = sorted(path.relative_to(REPO_ROOT).as_posix()
                   for folder in ("examples", "tests/fixtures") for suffix in ("yaml", "yml")
                   for path in (REPO_ROOT / folder).rglob(f"*.{suffix}") if "lock" not in path.name)
MUST_RUN = {"examples/demo-project/quorvex.yaml", "tests/fixtures/projects/run-static/quorvex.yaml",
            "tests/fixtures/projects/run-datajson/quorvex.yaml", "typed fields"}
# Its discovery command is a POSIX one ("cat specs.txt"), which cmd.exe does not know.
if target_os() != "windows":
    MUST_RUN.add("tests/fixtures/projects/readme-js/quorvex.yaml")

# Every kind of typed field the job file has, beside texts that a reader
# would take for another type: each value in several of its spellings.
TYPED_FIELDS = """concurrency: 0x2
parallelism: 017
retryOnFailure: yes
autosplit: TRUE
appium: ~
tunnel: 0
globalTimeout: 1e2
differentialUpload:
  enabled: true
  ttlHours: +12
env:
  ZIP: 01234
  VERSION: 18.10
  SHA: 0x1F
  ANSWER: yes
  DAY: 2024-01-02
  NOTHING: ~
  COUNT: 5
meta:
  build: 017
  ratio: 1.50
  flag: True
  none: null
  word: yes
  when: 2024-01-02
  list: [1, "2", 0x3, on]
"""
# What the job reads in them, and so every reader in the masked copy.
TYPED_READINGS = {
    ("concurrency",): 2, ("parallelism",): 15, ("retryOnFailure",): True, ("autosplit",): True, ("appium",): None,
    ("tunnel",): False, ("globalTimeout",): 100, ("differentialUpload", "enabled"): True,
    ("differentialUpload", "ttlHours"): 12,
    ("env", "ZIP"): "01234", ("env", "VERSION"): "18.10", ("env", "SHA"): "0x1F", ("env", "ANSWER"): "yes",
    ("env", "DAY"): "2024-01-02", ("env", "NOTHING"): "", ("env", "COUNT"): "5",
    ("meta", "build"): 15, ("meta", "ratio"): 1.5, ("meta", "flag"): True, ("meta", "none"): None,
    ("meta", "word"): "yes", ("meta", "when"): "2024-01-02", ("meta", "list"): [1, "2", 3, "on"],
}


# Booleans that the processed copy writes as texts, as the service reads
# them; the job holds them as booleans, and so does the masked copy.
TEXT_BOOLEANS = {("tunnel",), ("appium",)}


def project_with(quorvex, name: str) -> None:
    """The working folder as the job file `name` runs in."""
    if name == "typed fields":
        quorvex.use_project("run-static")
        text = (quorvex.workdir / "quorvex.yaml").read_text()
        text = re.sub(r"^(concurrency|autosplit|globalTimeout):.*\n", "", text, flags=re.MULTILINE)
        (quorvex.workdir / "quorvex.yaml").write_text(text + TYPED_FIELDS)
        return
    path = REPO_ROOT / name
    if path.name == "quorvex.yaml":
        shutil.rmtree(quorvex.workdir)
        shutil.copytree(path.parent, quorvex.workdir)
    else:
        quorvex.use_project("run-static")
        shutil.copyfile(path, quorvex.workdir / "quorvex.yaml")


def processed_and_masked(fake, quorvex) -> tuple[bytes, str] | str:
    """An untracked run: the processed job file and the masked copy that
    reached the service, or the client's error."""
    result = run(quorvex, "--no-track", project=None)
    if result.returncode != 0:
        return result.stderr
    processed, masked = fake.stored(f"/minio/{JOB}/{JOB}.yaml"), fake.stored(f"/minio/{JOB}/raw.yaml")
    assert processed is not None and masked is not None, result
    return processed, masked.decode("utf-8")


def kind(value) -> str:
    """A value's kind as a job reads it: a boolean is no number, and a
    whole number is one whether a reader holds it as an integer or not."""
    if isinstance(value, bool) or value is None or isinstance(value, str):
        return type(value).__name__
    if isinstance(value, (int, float)):
        return "number"
    return type(value).__name__


def leaves(value, path=()):
    """Each scalar of a document with the keys and indices that lead to it."""
    if isinstance(value, dict):
        for key, item in value.items():
            yield from leaves(item, (*path, key))
    elif isinstance(value, list):
        for index, item in enumerate(value):
            yield from leaves(item, (*path, index))
    else:
        yield path, value


def leaves_of(value) -> list:
    return [leaf for _, leaf in leaves(value)]


def at(document, path):
    for step in path:
        if isinstance(document, dict) and step in document:
            document = document[step]
        elif isinstance(document, list) and isinstance(step, int) and step < len(document):
            document = document[step]
        else:
            return KeyError
    return document


@pytest.mark.parametrize("name", [*JOB_FILES, "typed fields"])
def test_the_masked_copy_loads_into_the_same_job_and_reads_as_the_job_does(fake, quorvex, name):
    script_service(fake)
    project_with(quorvex, name)
    first = processed_and_masked(fake, quorvex)
    if isinstance(first, str):
        assert name not in MUST_RUN, first
        pytest.skip(f"does not run as it is: {first.strip()}")
    processed, masked = first

    # The copy, as the job file, makes the same job.
    (quorvex.workdir / "quorvex.yaml").write_text(masked)
    again = processed_and_masked(fake, quorvex)
    assert not isinstance(again, str), (again, masked)
    assert again[0] == processed, (masked, processed.decode(), again[0].decode())

    # Each value the job holds reads in the copy as the kind the job holds
    # it, with every reader: the texts as texts, the typed values typed (the
    # loader may change a value, such as the concurrency a data file sets).
    job = yaml.safe_load(processed)
    [javascript] = read_with_javascript([masked])
    assert "errors" not in javascript, javascript
    for reader, document in [*((f"PyYAML {loader.__name__}", yaml.load(masked, Loader=loader)) for loader in LOADERS),
                             ("JavaScript", javascript["value"])]:
        compared = 0
        for path, value in leaves(document):
            held = at(job, path)
            if held is KeyError or value == "********":
                continue
            compared += 1
            if path in TEXT_BOOLEANS and held in ("true", "false"):
                held = held == "true"
            assert kind(value) == kind(held), (reader, path, value, held, masked)
        assert compared, (reader, masked)
        if name == "typed fields":
            for path, want in TYPED_READINGS.items():
                read = at(document, path)
                assert [kind(v) for v in leaves_of(read)] == [kind(v) for v in leaves_of(want)] and read == want, (
                    reader, path, read, masked)
