"""quorlin.format_text: its errors, the three kinds of settings, threads, and the
same bytes as the command over the whole shared corpus."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import threading
from collections.abc import Mapping
from pathlib import Path

import pytest

import quorlin
from conftest import child_env, run_cli

CORPUS = Path(__file__).resolve().parents[3] / "shared" / "corpus"
SQL = "select a, b from t where a = 1;\n"


@pytest.mark.parametrize("text, message, line, column", [
    ("select 'open", "Unterminated string literal", 1, 8),
    # Columns count code points.
    ("select 1;\n-- é\nselect 'é', \"x", "Expected close delimiter '\"' before EOF.", 3, 13),
])
def test_format_error_attributes(text, message, line, column):
    with pytest.raises(quorlin.FormatError) as raised:
        quorlin.format_text(text)
    error = raised.value
    assert isinstance(error, ValueError)
    assert (error.message, error.line, error.column) == (message, line, column)
    assert str(error) == f"{message} at Line: {line}, Column: {column}"


# A mapping value and the message the settings file reader gives for the same
# JSON value, which a file adds its position to.
REFUSED = [
    ({"database": 5}, "invalid type: integer `5`, expected a string"),
    ({"database": 1.5}, "invalid type: floating point `1.5`, expected a string"),
    ({"keywords_case": None}, "invalid type: null, expected a string"),
    ({"linebreak_after_comma": "yes"}, 'invalid type: string "yes", expected a boolean'),
    ({"indentation_clauses": 1}, "invalid type: integer `1`, expected a boolean"),
    ({"linebreak_after_keywords": "SELECT"}, 'invalid type: string "SELECT", expected a sequence'),
    ({"linebreak_before_keywords": ["AND", 2]}, "invalid type: integer `2`, expected a string"),
    ({"linebreak_before_keywords": [["AND"]]}, "invalid type: sequence, expected a string"),
    ({"tabulation_format": {"a": 1}}, "invalid type: map, expected a string"),
    ({"keywords_case": "Upper"}, "Unsupported case : 'Upper'"),
    ({"line_length": 30}, "invalid value: integer `30`, expected an integer from 40 to 1000"),
    ({"line_length": 88.0}, "invalid type: floating point `88.0`, expected an integer from 40 to 1000"),
    ({"line_length": True}, "invalid type: boolean `true`, expected an integer from 40 to 1000"),
]


@pytest.mark.parametrize("settings, message", REFUSED)
def test_refused_settings_have_the_file_readers_messages(tmp_path: Path, settings, message):
    with pytest.raises(quorlin.SettingsError) as raised:
        quorlin.format_text(SQL, settings)
    assert isinstance(raised.value, ValueError)
    assert str(raised.value) == raised.value.message == message
    path = tmp_path / "settings.json"
    path.write_text(json.dumps(settings))
    with pytest.raises(quorlin.SettingsError) as from_file:
        quorlin.format_text(SQL, path)
    assert str(from_file.value) == message or str(from_file.value).startswith(message + " at line 1 column ")


def test_settings_file_errors(tmp_path: Path):
    (tmp_path / "broken.json").write_text('{"database": "mysql",')
    (tmp_path / "empty").mkdir()
    cases = [
        (tmp_path / "broken.json", "EOF while parsing a value at line 1 column 21"),
        (tmp_path / "missing.json", "No such file or directory (os error 2)"),
        (tmp_path / "empty", "No such file or directory (os error 2)"),
    ]
    for path, message in cases:
        with pytest.raises(quorlin.SettingsError) as raised:
            quorlin.format_text(SQL, path)
        assert str(raised.value) == message
    # Nothing was created by the failed reads.
    assert sorted(os.listdir(tmp_path)) == ["broken.json", "empty"]
    assert os.listdir(tmp_path / "empty") == []


def test_the_three_kinds_of_settings_agree_with_the_command(tmp_path: Path, monkeypatch):
    # Lower-case keywords with the default keyword lists: the file needs the
    # clause keywords added, which format_text does in memory only.
    chosen = {"keywords_case": "lower", "tabulation_format": "space2", "unknown": [1, {}],
              "linebreak_before_keywords": ("and",), "linebreak_after_comma": False}
    on_disk = dict(chosen, linebreak_before_keywords=["and"])
    conf = tmp_path / "conf"
    conf.mkdir()
    (conf / "settings.json").write_text(json.dumps(on_disk))
    (tmp_path / "other.json").write_text(json.dumps(on_disk))
    kept = {p: (p.read_bytes(), p.stat().st_mtime_ns) for p in (conf / "settings.json", tmp_path / "other.json")}
    text = "select a, b from t where a = 1 and b = 2;\n"

    monkeypatch.chdir(tmp_path)
    results = {
        "mapping": quorlin.format_text(text, chosen),
        "file str": quorlin.format_text(text, str(tmp_path / "other.json")),
        "file PathLike": quorlin.format_text(text, tmp_path / "other.json"),
        "folder": quorlin.format_text(text=text, settings=conf),
    }
    # Nothing was written, created or logged.
    assert {p: (p.read_bytes(), p.stat().st_mtime_ns) for p in kept} == kept
    assert sorted(os.listdir(tmp_path)) == ["conf", "other.json"]

    (tmp_path / "work").mkdir()
    (tmp_path / "work" / "q.sql").write_text(text)
    run_cli(tmp_path, "work", "--settings_path=conf")
    expected = (tmp_path / "work" / "q.sql").read_text()
    assert expected != text and "  a,b" not in expected and "\nand" in expected
    assert results == dict.fromkeys(results, expected)
    assert quorlin.format_text(text) != expected
    assert quorlin.format_text(text, None) == quorlin.format_text(text, {})


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "format_text() missing required argument 'text' (pos 1)"),
    ((b"select 1",), {}, "format_text() argument 'text' must be str, not 'bytes'"),
    ((SQL, 3), {}, "format_text() argument 'settings' must be None, a path or a mapping, not 'int'"),
    ((SQL, ["a"]), {}, "format_text() argument 'settings' must be None, a path or a mapping, not 'list'"),
    ((SQL, {1: "x"}), {}, "settings: keys must be str, not 'int'"),
    ((SQL, {"database": object()}), {}, "settings: the value of 'database' is a 'object', which a settings file cannot hold"),
    ((SQL, None, None), {}, "format_text() takes from 1 to 2 positional arguments but 3 were given"),
    ((SQL,), {"text": SQL}, "format_text() got multiple values for argument 'text'"),
    ((SQL,), {"setting": None}, "format_text() got an unexpected keyword argument 'setting'"),
])
def test_wrong_argument_types_raise_type_error(args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        quorlin.format_text(*args, **kwargs)
    assert str(raised.value) == message


class Raised(Exception):
    pass


class Settings(Mapping):
    """A mapping that is no dict, whose method `failing` raises `error`."""

    def __init__(self, members: dict, failing: str = "", error: BaseException | None = None):
        self.members, self.failing, self.error = members, failing, error

    def __getitem__(self, key):
        if self.failing == "__getitem__":
            raise self.error
        return self.members[key]

    def __iter__(self):
        if self.failing == "__iter__":
            raise self.error
        return iter(self.members)

    def __len__(self):
        if self.failing == "__len__":
            raise self.error
        return len(self.members)


def test_a_mapping_that_is_no_dict_is_read_as_one():
    chosen = {"keywords_case": "lower", "tabulation_format": "space2"}
    assert quorlin.format_text(SQL, Settings(chosen)) == quorlin.format_text(SQL, chosen)
    assert quorlin.format_text(SQL, Settings(chosen)) != quorlin.format_text(SQL)


@pytest.mark.parametrize("failing", ["__getitem__", "__iter__", "__len__"])
@pytest.mark.parametrize("error", [Raised("own"), TypeError("own"), KeyError("own")],
                         ids=lambda e: type(e).__name__)
def test_what_a_mapping_raises_comes_through(failing, error):
    with pytest.raises(type(error)) as raised:
        quorlin.format_text(SQL, Settings({"keywords_case": "lower"}, failing, error))
    assert raised.value is error


def test_many_threads_at_once():
    texts = [f"select c{i}, d from t{i} where x = {i};" * (1 + i % 7) for i in range(40)]
    settings = [None, {"keywords_case": "lower"}, {"tabulation_format": "space4"}]
    expected = {(i, k): quorlin.format_text(t, settings[k]) for i, t in enumerate(texts) for k in range(3)}
    got: dict = {}
    errors: list = []

    def work(seed: int) -> None:
        try:
            for n in range(200):
                key = ((seed * 7 + n) % len(texts), n % 3)
                result = quorlin.format_text(texts[key[0]], settings[key[1]])
                if result != expected[key]:
                    got[key] = result
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    threads = [threading.Thread(target=work, args=(s,)) for s in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and got == {}


def test_same_bytes_as_the_command_over_the_shared_corpus(tmp_path: Path):
    if not CORPUS.is_dir():
        if os.environ.get("CI") == "true":
            pytest.fail(f"the shared corpus is missing: {CORPUS}")
        pytest.skip("the shared corpus is not beside the project")
    originals = {}
    for path in sorted(CORPUS.rglob("*.sql")):
        if path.is_file() and not path.is_symlink():
            relative = path.relative_to(CORPUS)
            originals[relative] = path.read_bytes()
            (tmp_path / "tree" / relative).parent.mkdir(parents=True, exist_ok=True)
            (tmp_path / "tree" / relative).write_bytes(originals[relative])
    assert len(originals) > 1000
    done = subprocess.run([sys.executable, "-c", "import sys, quorlin; sys.exit(quorlin.main(['tree']))"],
                          cwd=tmp_path, capture_output=True, env=child_env(), timeout=600)
    failed_in_command = {line.split(b" with the file : tree/", 1)[1].decode()
                         for line in done.stderr.splitlines()}
    mismatches = []
    failed = 0
    for relative, data in originals.items():
        now = (tmp_path / "tree" / relative).read_bytes()
        try:
            expected = quorlin.format_text(data.decode("utf-8")).encode()
        except (UnicodeDecodeError, quorlin.FormatError):
            failed += 1
            if str(relative) not in failed_in_command or now != data:
                mismatches.append(relative)
            continue
        if now != expected:
            mismatches.append(relative)
    assert mismatches == []
    assert len(failed_in_command) == failed
    assert done.returncode == (1 if failed else 0)
