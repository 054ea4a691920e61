"""The `quorlin` console command as its users run it: the exit status, --check,
--diff applied with git apply and patch, --version, and `-` as the editor pipe."""

from __future__ import annotations

import importlib.metadata
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import quorlin
from conftest import DATA, SQL, child_env, log_entries

# The script that pip made for the console entry point, beside the interpreter.
QUORLIN = Path(sys.executable).parent / "quorlin"
USAGE = (DATA / "usage.txt").read_bytes()
BAD_SQL = b"select 'open\n"
FORMATTED = quorlin.format_text(SQL.decode()).encode()


def command(cwd: Path, *args: str, stdin: bytes = b"") -> subprocess.CompletedProcess:
    assert QUORLIN.exists(), f"the console command is not installed at {QUORLIN}"
    return subprocess.run([str(QUORLIN), *args], cwd=cwd, input=stdin, capture_output=True,
                          env=child_env(), timeout=300)


def make_tree(root: Path, files: dict[str, bytes]) -> None:
    for name, data in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)


def snapshot(root: Path) -> dict[str, tuple[bytes, int, int]]:
    """Every file under root: bytes, modification time and mode."""
    return {str(p.relative_to(root)): (p.read_bytes(), p.stat().st_mtime_ns, p.stat().st_mode)
            for p in sorted(root.rglob("*")) if p.is_file()}


# (files under src, arguments, standard input, exit status)
STATUS_CASES = [
    ("success", {"a.sql": SQL}, ["src"], b"", 0),
    ("nothing to do", {}, ["src"], b"", 0),
    ("a failed file", {"a.sql": SQL, "bad.sql": BAD_SQL}, ["src"], b"", 1),
    ("refused settings", {"a.sql": SQL}, ["src", "--settings_path=bad.json"], b"", 1),
    ("set-up failure", {"a.sql": SQL}, ["src", "--logs_path=src/a.sql/logs"], b"", 1),
    ("a report", {"a.sql": SQL}, ["src", "--help"], b"", 0),
    ("a report with refused settings", {}, ["--status", "--settings_path=bad.json"], b"", 0),
    ("check, changes", {"a.sql": SQL, "b.sql": FORMATTED}, ["--check", "src"], b"", 1),
    ("check, no changes", {"b.sql": FORMATTED}, ["-check", "src"], b"", 0),
    ("check, a failed file", {"b.sql": FORMATTED, "bad.sql": BAD_SQL}, ["--check", "src"], b"", 1),
    ("diff, changes", {"a.sql": SQL}, ["--diff", "src"], b"", 1),
    ("diff, no changes", {"b.sql": FORMATTED}, ["-diff", "src"], b"", 0),
    ("pipe", {}, ["-"], SQL, 0),
    ("pipe, tokenizer error", {}, ["-"], BAD_SQL, 1),
    ("pipe, check, changes", {}, ["-", "--check"], SQL, 1),
    ("pipe, check, no changes", {}, ["-", "--check"], FORMATTED, 0),
    ("pipe, diff, changes", {}, ["--diff", "-"], SQL, 1),
    ("version", {}, ["--version"], b"", 0),
]


@pytest.mark.parametrize("name, files, args, stdin, status", STATUS_CASES, ids=[c[0] for c in STATUS_CASES])
def test_exit_status(tmp_path: Path, name, files, args, stdin, status):
    (tmp_path / "src").mkdir()
    make_tree(tmp_path / "src", files)
    (tmp_path / "bad.json").write_text("{")
    done = command(tmp_path, *args, stdin=stdin)
    assert done.returncode == status, done
    # The Python function returns the same status without exiting.
    code = "import sys, quorlin\nprint(quorlin.main(sys.argv[1:]))\n"
    (tmp_path / "src").mkdir(exist_ok=True)
    again = subprocess.run([sys.executable, "-c", code, *args], cwd=tmp_path, input=stdin,
                           capture_output=True, env=child_env(), timeout=300)
    assert again.returncode == 0 and again.stdout.endswith(f"{status}\n".encode()), again


def test_check_names_files_sums_up_and_changes_nothing(tmp_path: Path):
    src = tmp_path / "src"
    make_tree(src, {"a.sql": SQL, "deep/b.sql": SQL, "done.sql": FORMATTED, "bad.sql": BAD_SQL,
                    "notes.txt": b"select 1"})
    before = snapshot(src)
    done = command(tmp_path, "--check", "src")
    assert done.returncode == 1
    lines = done.stdout.split(b"\n")
    assert sorted(lines[:4]) == [b"", b"", b"Would format the file : src/a.sql",
                                 b"Would format the file : src/deep/b.sql"]
    assert done.stdout.endswith(b"\nWould format : 2, already formatted : 1, failed : 1\n")
    assert done.stderr == b"ERROR : Unterminated string literal at Line: 1, Column: 8 with the file : src/bad.sql\n"
    assert [m for _, m in log_entries(tmp_path / "quorlin")
            if not m.startswith(b"The global")] == [b"Unterminated string literal at Line: 1, Column: 8"]
    # Not a byte, a time or a mode changed, and nothing was added.
    assert snapshot(src) == before


def test_diff_applies_with_git_apply_and_patch(tmp_path: Path):
    if shutil.which("git") is None or shutil.which("patch") is None:
        pytest.fail("git and patch are needed (DEB_PACKAGES of the Makefile)")
    files = {"a.sql": SQL, "sub/b.sql": b"select x from (select y from z) where k in (1, 2);",
             "sub/c.sql": b"-- kept\n" + FORMATTED, "d.sql": FORMATTED,
             "e.sql": b"".join(b"select %d, a from t;\n" % i for i in range(40))}
    for tool in ("git", "patch"):
        root = tmp_path / tool
        expected = tmp_path / f"{tool}-expected"
        make_tree(root / "src", files)
        make_tree(expected / "src", files)
        before = snapshot(root / "src")
        diff = command(root, "--diff", "src")
        assert diff.returncode == 1 and diff.stderr == b"", diff
        assert snapshot(root / "src") == before
        assert diff.stdout.endswith(b"\nWould format : 4, already formatted : 1, failed : 0\n")
        # The formatted files as the command itself writes them.
        assert command(expected, "src").returncode == 0
        (root / "changes.patch").write_bytes(diff.stdout)
        apply = (["git", "apply", "-p0", "changes.patch"] if tool == "git"
                 else ["patch", "-p0", "-s", "-i", "changes.patch"])
        applied = subprocess.run(apply, cwd=root, capture_output=True)
        assert applied.returncode == 0, applied
        assert {k: v[0] for k, v in snapshot(root / "src").items()} == \
               {k: v[0] for k, v in snapshot(expected / "src").items()}


def test_version_is_the_package_version_and_sets_up_nothing(tmp_path: Path):
    done = command(tmp_path, "--version", "--help")
    assert done.stdout == f"quorlin {importlib.metadata.version('quorlin')}\n".encode()
    assert done.stderr == b"" and os.listdir(tmp_path) == []


def test_help_text_and_plain_run_output_are_unchanged(tmp_path: Path):
    assert command(tmp_path, "--help").stdout == USAGE
    make_tree(tmp_path / "src", {"a.sql": SQL})
    done = command(tmp_path, "src")
    assert (done.stdout, done.stderr) == (b"\nSuccessfully format the file : src/a.sql\n", b"")
    assert (tmp_path / "src" / "a.sql").read_bytes() == FORMATTED


def test_pipe_writes_the_formatted_text_only(tmp_path: Path):
    settings = tmp_path / "conf"
    settings.mkdir()
    (settings / "settings.json").write_text('{"keywords_case": "lower", "tabulation_format": "space2"}')
    done = command(tmp_path, "-", "--settings_path=conf", stdin=SQL)
    assert done.returncode == 0 and done.stderr == b""
    assert done.stdout == quorlin.format_text(SQL.decode(), settings).encode()
    assert b"  a," in done.stdout and b"from" in done.stdout


def test_width_layout_from_the_settings_file_in_every_mode(tmp_path: Path):
    # line_length in a settings file written by hand: the command, --check,
    # --diff and the pipe use the width layout, which a second run leaves as
    # it is.
    conf = tmp_path / "conf"
    conf.mkdir()
    (conf / "settings.json").write_text('{"line_length": 40, "tabulation_format": "space4"}')
    text = "select first_name, last_name, email_address from customers where id = 1;\n"
    expected = quorlin.format_text(text, {"line_length": 40, "tabulation_format": "space4"})
    assert expected == ("SELECT\n    first_name,\n    last_name,\n    email_address\n"
                        "FROM customers\nWHERE id = 1;\n")
    make_tree(tmp_path / "src", {"a.sql": text.encode()})
    assert command(tmp_path, "--diff", "src", "--settings_path=conf").returncode == 1
    done = command(tmp_path, "src", "--settings_path=conf")
    assert done.returncode == 0, done
    assert (tmp_path / "src" / "a.sql").read_bytes() == expected.encode()
    assert command(tmp_path, "--check", "src", "--settings_path=conf").returncode == 0
    piped = command(tmp_path, "-", "--settings_path=conf", stdin=text.encode())
    assert piped.stdout == expected.encode()
    assert quorlin.format_text(text, conf) == expected


def test_pipe_with_ten_megabytes(tmp_path: Path):
    statement = "select a.x, b.y, 'text é' from a join b on a.id = b.id where a.k in (1, 2); -- c\n"
    text = statement * (10_000_000 // len(statement) + 1)
    done = command(tmp_path, "-", stdin=text.encode())
    assert done.returncode == 0 and done.stderr == b""
    assert done.stdout == quorlin.format_text(text).encode()


@pytest.mark.parametrize("stdin, message", [
    (b"select \xff from t", b"stream did not contain valid UTF-8"),
    (BAD_SQL, b"Unterminated string literal at Line: 1, Column: 8"),
])
def test_pipe_failure_writes_nothing_to_standard_output(tmp_path: Path, stdin, message):
    for args in (["-"], ["-", "--diff"], ["-", "--check"]):
        done = command(tmp_path, *args, stdin=stdin)
        assert (done.returncode, done.stdout) == (1, b"")
        assert done.stderr == b"ERROR : " + message + b" with the file : -\n"
    assert [m for _, m in log_entries(tmp_path / "quorlin")] == [message] * 3


def test_pipe_check_and_diff(tmp_path: Path):
    check = command(tmp_path, "--check", "-", stdin=SQL)
    assert (check.returncode, check.stdout, check.stderr) == (1, b"", b"")
    diff = command(tmp_path, "--diff", "-", stdin=SQL)
    assert diff.returncode == 1 and diff.stderr == b""
    assert diff.stdout.startswith(b"--- -\n+++ -\n@@ -1,1 +1,")
    assert b"\n-" + SQL in diff.stdout
