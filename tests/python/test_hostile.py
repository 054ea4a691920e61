"""Runs under hostile conditions: closed standard streams, odd arguments,
protected files, concurrent runs and writers, few descriptors. A user's file
either ends formatted, with only whitespace and keyword letter case changed,
or stays byte for byte as it was, with its protection.
"""

from __future__ import annotations

import os
from pathlib import Path

import pytest

from conftest import SQL, assert_formatted, log_entries, run_cli, run_python, success_lines


def sql_tree(root: Path, count: int, content: bytes = SQL) -> list[Path]:
    root.mkdir(parents=True, exist_ok=True)
    paths = [root / f"f{i}.sql" for i in range(count)]
    for path in paths:
        path.write_bytes(content)
    return paths


@pytest.mark.parametrize("closed", [(0,), (1,), (2,), (1, 2), (0, 1, 2)])
def test_closed_standard_streams_never_receive_a_file(tmp_path: Path, closed):
    # With 1 or 2 closed, a file opened for rewriting would take its number
    # and the console lines would be written into it.
    files = sql_tree(tmp_path / "src", 40)
    (tmp_path / "src" / "bad.sql").write_bytes(b"select \xff;\n")
    code = (
        "import os, sys, quorlin\n"
        f"for fd in {closed!r}: os.close(fd)\n"
        "quorlin.run_cli(['src'])\n"
    )
    done = run_python(tmp_path, code)
    assert done.returncode == 0, done
    for path in files:
        assert_formatted(path)
    assert (tmp_path / "src" / "bad.sql").read_bytes() == b"select \xff;\n"
    if 1 not in closed:
        assert len(success_lines(done.stdout)) == 40
    if 2 not in closed:
        assert done.stderr.count(b"ERROR : ") == 1


def test_a_path_that_is_not_utf8_names_its_own_file(tmp_path: Path):
    # The display text of b"x\xff.sql" is the name of the other file.
    root = os.fsencode(tmp_path)
    named, lookalike = os.path.join(root, b"x\xff.sql"), os.path.join(root, "x\ufffd.sql".encode())
    folder = os.path.join(root, b"d\xfe")
    os.mkdir(folder)
    for path in (named, lookalike, os.path.join(folder, b"y.sql")):
        with open(path, "wb") as f:
            f.write(SQL)
    code = "import quorlin\nquorlin.run_cli()\n"
    done = run_python(tmp_path, code, b"x\xff.sql", b"d\xfe")
    assert done.returncode == 0, done
    assert sorted(success_lines(done.stdout)) == sorted(
        ["d\ufffd/y.sql".encode(), "x\ufffd.sql".encode()])
    assert done.stderr == b""
    for path, formatted in ((named, True), (lookalike, False), (os.path.join(folder, b"y.sql"), True)):
        with open(path, "rb") as f:
            assert (f.read() != SQL) == formatted, path


def run_in_code(cwd: Path, args: list[str]):
    """run_cli(args) for arguments that no command line can carry."""
    done = run_python(cwd, f"import quorlin\nquorlin.run_cli({args!r})\n")
    assert done.returncode == 0, done
    return done


def test_an_argument_with_a_nul_names_no_file(tmp_path: Path):
    (tmp_path / "x.sql").write_bytes(SQL)
    (tmp_path / "newdir").mkdir()
    (tmp_path / "newdir" / "y.sql").write_bytes(SQL)
    # Cut at the NUL, they would name x.sql and the folder newdir.
    done = run_in_code(tmp_path, ["x.sql\x00.sql", "newdir\x00/y.sql"])
    assert (done.stdout, done.stderr) == (b"", b"")
    assert (tmp_path / "x.sql").read_bytes() == SQL
    assert (tmp_path / "newdir" / "y.sql").read_bytes() == SQL

    done = run_in_code(tmp_path, ["x.sql", "--settings_path=other\x00/evil"])
    assert done.stdout == b""
    assert b'Invalid : "other' in done.stderr
    assert not (tmp_path / "other").exists()
    assert (tmp_path / "x.sql").read_bytes() == SQL


def test_concurrent_runs_log_into_their_own_folders(tmp_path: Path):
    # Every file fails, so every file is one log entry.
    for k in range(4):
        sql_tree(tmp_path / f"src{k}", 150, b"select \xff;\n")
    code = (
        "import threading, quorlin\n"
        "def run(k):\n"
        "    quorlin.run_cli([f'src{k}', f'--logs_path=L{k}'])\n"
        "threads = [threading.Thread(target=run, args=(k,)) for k in range(4)]\n"
        "for t in threads: t.start()\n"
        "for t in threads: t.join()\n"
    )
    done = run_python(tmp_path, code)
    assert done.returncode == 0, done
    assert done.stderr.count(b"ERROR : ") == 600
    for k in range(4):
        messages = [m for _, m in log_entries(tmp_path / f"L{k}")]
        assert messages.count(b"stream did not contain valid UTF-8") == 150, k
    assert not (tmp_path / "logs.txt").exists()
