"""The Python boundary of quorlin: the module's attributes, the call
signature, the conversion of `args` and its errors, the process arguments."""

from __future__ import annotations

import collections
import datetime
import inspect
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import quorlin
from conftest import DATA, SQL, assert_formatted, log_entries, run_python, success_lines

USAGE = (DATA / "usage.txt").read_bytes()


def test_module_attributes():
    assert quorlin.__all__ == ["run_cli", "main", "format_text", "FormatError", "SettingsError"]
    assert quorlin.__doc__ == ""
    assert quorlin.run_cli.__text_signature__ == "(args=None)"
    assert str(inspect.signature(quorlin.run_cli)) == "(args=None)"
    assert quorlin.run_cli.__module__ == "quorlin"
    assert quorlin.run_cli.__self__ is quorlin
    assert issubclass(quorlin.InternalError, BaseException)
    assert not issubclass(quorlin.InternalError, Exception)
    assert str(inspect.signature(quorlin.main)) == "(args=None)"
    assert str(inspect.signature(quorlin.format_text)) == "(text, settings=None, *, path=None)"
    for function in (quorlin.main, quorlin.format_text):
        assert function.__module__ == "quorlin" and function.__self__ is quorlin
    for error in (quorlin.FormatError, quorlin.SettingsError):
        assert issubclass(error, ValueError) and error.__module__ == "quorlin"


def test_reimport_gives_the_same_module():
    first = sys.modules.pop("quorlin")
    try:
        import quorlin as again

        assert again is first
    finally:
        sys.modules["quorlin"] = first


class NotASequence:
    def __iter__(self):
        return iter(["--help"])


class BrokenSequence(collections.UserList):
    def __iter__(self):
        raise TypeError("no iterating here")


# (positional, keywords, the TypeError message, the cause's message or None)
BAD_CALLS = [
    ((["a"], ["b"]), {}, "run_cli() takes from 0 to 1 positional arguments but 2 were given", None),
    ((), {"argv": []}, "run_cli() got an unexpected keyword argument 'argv'", None),
    ((["a"],), {"args": ["b"]}, "run_cli() got multiple values for argument 'args'", None),
    (("src",), {}, "argument 'args': ", "str"),
    ((), {"args": "src"}, "argument 'args': ", "str"),
    ((["src", 3],), {}, "argument 'args': 'int' object cannot be converted to a string", "int"),
    (([b"src"],), {}, "argument 'args': 'bytes' object cannot be converted to a string", "bytes"),
    ((5,), {}, "argument 'args': 'int' object cannot be converted to a sequence", "int"),
    (((a for a in ["src"]),), {}, "argument 'args': 'generator' object cannot be converted to a sequence", "generator"),
    (({"src": 1},), {}, "argument 'args': 'dict' object cannot be converted to a sequence", "dict"),
    (({"src"},), {}, "argument 'args': 'set' object cannot be converted to a sequence", "set"),
    ((NotASequence(),), {}, "argument 'args': 'NotASequence' object cannot be converted to a sequence", "NotASequence"),
    # A type defined in C is named with its module, as the interpreter names it.
    ((["src", datetime.date(2020, 1, 1)],), {}, "argument 'args': 'datetime.date' object cannot be converted to a string", "datetime.date"),
    ((collections.deque(["src"]).__iter__(),), {}, "argument 'args': '_collections._deque_iterator' object cannot be converted to a sequence", "_deque_iterator"),
    ((re.compile("src"),), {}, "argument 'args': 're.Pattern' object cannot be converted to a sequence", "re.Pattern"),
    ((BrokenSequence(["src"]),), {}, "argument 'args': no iterating here", "no iterating here"),
]


@pytest.mark.parametrize("positional, keywords, message, cause", BAD_CALLS)
def test_bad_calls_raise_type_error_and_do_nothing(tmp_path: Path, monkeypatch, positional, keywords, message, cause):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "src").mkdir()
    with pytest.raises(TypeError) as raised:
        quorlin.run_cli(*positional, **keywords)
    error = raised.value
    if cause is None:
        assert str(error) == message
        assert error.__cause__ is None
    else:
        assert str(error).startswith(message)
        assert type(error.__cause__) is TypeError
        assert cause in str(error.__cause__)
        assert str(error) == "argument 'args': " + str(error.__cause__)
    # Not even set-up ran.
    assert sorted(os.listdir(tmp_path)) == ["src"]


def test_text_that_cannot_be_encoded_raises_the_encoding_error_unchanged(tmp_path: Path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(UnicodeEncodeError):
        quorlin.run_cli(["\ud800.sql"])
    assert os.listdir(tmp_path) == []


ACCEPTED = [
    "['--help', 'src']",
    "('--help', 'src')",
    "args=['--help']",
    "collections.UserList(['--help'])",
    "collections.deque(['src', '--help'])",
    "range(0) or ['--help']",
]


@pytest.mark.parametrize("call", ACCEPTED)
def test_sequences_of_str_are_accepted(tmp_path: Path, call: str):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "x.sql").write_bytes(SQL)
    done = run_python(
        tmp_path,
        "import collections, sys, quorlin\n"
        f"sys.exit(0 if quorlin.run_cli({call}) is None else 3)\n",
    )
    assert done.returncode == 0, done
    assert done.stdout == USAGE
    assert (tmp_path / "src" / "x.sql").read_bytes() == SQL


SCRIPT = "import sys, quorlin\nsys.exit(0 if quorlin.run_cli({}) is None else 3)\n"


@pytest.mark.parametrize("call", ["", "None", "args=None"])
def test_missing_args_use_the_process_arguments(tmp_path: Path, call: str):
    (tmp_path / "fmt.py").write_text(SCRIPT.format(call))
    (tmp_path / "x.sql").write_bytes(SQL)
    (tmp_path / "y.sql").write_bytes(SQL)
    done = subprocess.run(
        [sys.executable, "fmt.py", "x.sql", b"-logs_path=lo\xffgs"],
        cwd=tmp_path,
        capture_output=True,
        env={k: v for k, v in os.environ.items() if k != "PELLWICK_DIR"},
        timeout=300,
    )
    assert done.returncode == 0, done
    # fmt.py (not .sql) is ignored, x.sql is formatted, y.sql is not named.
    assert success_lines(done.stdout) == [b"x.sql"]
    assert done.stderr == b""
    assert_formatted(tmp_path / "x.sql")
    assert (tmp_path / "y.sql").read_bytes() == SQL
    # The byte that is no UTF-8 reached the command as U+FFFD.
    assert (tmp_path / "lo\ufffdgs" / ".gitignore").read_bytes() == b"*"


def test_console_script_exits_zero(tmp_path: Path):
    script = Path(sys.executable).parent / "quorlin"
    if not script.exists():
        pytest.skip("no console script beside this interpreter")
    (tmp_path / "x.sql").write_bytes(SQL)
    done = subprocess.run(
        [str(script), "x.sql"], cwd=tmp_path, capture_output=True, timeout=300,
        env={k: v for k, v in os.environ.items() if k != "PELLWICK_DIR"},
    )
    assert done.returncode == 0, done
    assert success_lines(done.stdout) == [b"x.sql"]
    assert_formatted(tmp_path / "x.sql")


def test_sub_interpreter_import_is_refused(tmp_path: Path):
    code = (
        "import quorlin\n"
        "try:\n"
        "    import _xxsubinterpreters as interpreters\n"
        "except ImportError:\n"
        "    raise SystemExit(5)\n"
        "sub = interpreters.create()\n"
        "try:\n"
        "    interpreters.run_string(sub, 'import quorlin')\n"
        "except Exception as error:\n"
        "    print(type(error).__name__, error)\n"
        "else:\n"
        "    print('imported')\n"
    )
    done = run_python(tmp_path, code)
    if done.returncode == 5:
        pytest.skip("no sub-interpreters in this Python")
    assert done.returncode == 0, done
    assert b"ImportError" in done.stdout and b"sub-interpreters" in done.stdout, done.stdout


def test_two_threads_run_at_once(tmp_path: Path):
    """Two Python threads format two folders at the same time; both finish,
    every file is formatted once, and the shared log stays whole."""
    for folder in ("one", "two"):
        for i in range(60):
            (tmp_path / folder / f"d{i % 3}").mkdir(parents=True, exist_ok=True)
            (tmp_path / folder / f"d{i % 3}" / f"f{i}.sql").write_bytes(SQL)
        (tmp_path / folder / "bad.sql").write_bytes(b"select \xff;\n")
    code = (
        "import sys, threading, quorlin\n"
        "results = []\n"
        "def run(folder):\n"
        "    results.append(quorlin.run_cli([folder]))\n"
        "threads = [threading.Thread(target=run, args=(f,)) for f in ('one', 'two')]\n"
        "for t in threads: t.start()\n"
        "for t in threads: t.join()\n"
        "sys.exit(0 if results == [None, None] else 3)\n"
    )
    done = run_python(tmp_path, code)
    assert done.returncode == 0, done
    printed = success_lines(done.stdout)
    expected = [f"{folder}/d{i % 3}/f{i}.sql".encode() for folder in ("one", "two") for i in range(60)]
    assert sorted(printed) == sorted(expected)
    assert sorted(done.stderr.splitlines()) == [
        b"ERROR : stream did not contain valid UTF-8 with the file : one/bad.sql",
        b"ERROR : stream did not contain valid UTF-8 with the file : two/bad.sql",
    ]
    for folder in ("one", "two"):
        for i in range(60):
            assert_formatted(tmp_path / folder / f"d{i % 3}" / f"f{i}.sql")
    messages = sorted(message for _, message in log_entries(tmp_path / "quorlin"))
    assert messages == sorted(
        [b"The global thread pool has already been initialized."] * 2
        + [b"stream did not contain valid UTF-8"] * 2
    )


def test_other_python_threads_run_while_a_run_waits(tmp_path: Path):
    """A run does not hold the interpreter lock: its standard output is a
    small pipe that only another Python thread of the same process drains.
    Holding the lock, the run would block on the full pipe for ever."""
    for i in range(400):
        (tmp_path / "src" / f"d{i % 4}").mkdir(parents=True, exist_ok=True)
        (tmp_path / "src" / f"d{i % 4}" / f"f{i}.sql").write_bytes(SQL)
    code = (
        "import fcntl, os, sys, threading, quorlin\n"
        "r, w = os.pipe()\n"
        "fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)\n"
        "saved = os.dup(1)\n"
        "os.dup2(w, 1)\n"
        "os.close(w)\n"
        "runner = threading.Thread(target=quorlin.run_cli, args=(['src'],))\n"
        "runner.start()\n"
        "chunks = []\n"
        "def drain():\n"
        "    while data := os.read(r, 4096):\n"
        "        chunks.append(data)\n"
        "reader = threading.Thread(target=drain, daemon=True)\n"
        "reader.start()\n"
        "runner.join()\n"
        "os.dup2(saved, 1)\n"  # closes the pipe's last write end: the reader sees its end
        "reader.join()\n"
        "os.write(1, b''.join(chunks))\n"
    )
    done = run_python(tmp_path, code, timeout=120)
    assert done.returncode == 0, done
    assert len(success_lines(done.stdout)) == 400


def test_type_stub_names_what_the_module_has():
    import ast

    stub = ast.parse((Path(__file__).resolve().parents[2] / "quorlin.pyi").read_text())
    names = {node.name: node for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    declared_all = next(ast.literal_eval(node.value) for node in stub.body
                        if isinstance(node, ast.Assign) and node.targets[0].id == "__all__")
    assert declared_all == quorlin.__all__
    assert set(names) == set(quorlin.__all__) | {"InternalError"}
    for name, node in names.items():
        if isinstance(node, ast.FunctionDef):
            parameters = [a.arg for a in node.args.args + node.args.kwonlyargs]
            assert list(inspect.signature(getattr(quorlin, name)).parameters) == parameters
