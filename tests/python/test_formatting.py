"""The formatting phase: which files are collected, one message per file on
the right stream, failures logged, the pool request logged once per run."""

from __future__ import annotations

import os
import re
from pathlib import Path

from conftest import (
    POOL_MESSAGE,
    SQL,
    assert_formatted,
    log_entries,
    run_cli,
    run_python,
    success_lines,
)

BAD_UTF8 = b"select \xff from t;\n"
UTF8_ERROR = b"stream did not contain valid UTF-8"


def write(root: Path, names: list[str], data: bytes = SQL) -> None:
    for name in names:
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)


def messages(entries, site_prefix: str = "src/cli/") -> list[bytes]:
    assert all(site.startswith(site_prefix) for site, _ in entries), entries
    return [message for _, message in entries]


def test_collection_depth_names_and_folder_named_like_a_script(tmp_path: Path):
    collected = ["src/a/b/c/x.sql", "src/top.sql", "src/old.sql/inner.sql", "src/.hidden.sql"]
    ignored = ["src/a/b/c/x.sql.bak", "src/a/X.SQL", "src/a/b/notes.txt", "src/sql", "src/a/.sql.txt"]
    write(tmp_path, collected)
    write(tmp_path, ignored)

    done = run_cli(tmp_path, "src")
    assert sorted(success_lines(done.stdout)) == sorted(n.encode() for n in collected)
    assert done.stderr == b""
    for name in collected:
        assert_formatted(tmp_path / name)
    for name in ignored:
        assert (tmp_path / name).read_bytes() == SQL
    # The only log line of a good run is the refused pool request.
    assert messages(log_entries(tmp_path / "quorlin")) == [POOL_MESSAGE]


def test_failing_file_is_reported_and_logged_while_the_others_are_formatted(tmp_path: Path):
    write(tmp_path, ["src/good1.sql", "src/sub/good2.sql", "named.sql"])
    write(tmp_path, ["src/bad.sql"], BAD_UTF8)

    done = run_cli(tmp_path, "src", "named.sql")
    assert sorted(success_lines(done.stdout)) == [b"named.sql", b"src/good1.sql", b"src/sub/good2.sql"]
    assert done.stderr == b"ERROR : " + UTF8_ERROR + b" with the file : src/bad.sql\n"
    assert (tmp_path / "src" / "bad.sql").read_bytes() == BAD_UTF8
    for name in ["src/good1.sql", "src/sub/good2.sql", "named.sql"]:
        assert_formatted(tmp_path / name)
    assert sorted(messages(log_entries(tmp_path / "quorlin"))) == sorted([POOL_MESSAGE, UTF8_ERROR])


def test_run_where_every_file_fails_still_returns_none(tmp_path: Path):
    write(tmp_path, ["src/a.sql", "src/b.sql"], BAD_UTF8)
    done = run_cli(tmp_path, "src")  # run_cli asserts the None result
    assert done.stdout == b""
    assert sorted(done.stderr.splitlines()) == [
        b"ERROR : " + UTF8_ERROR + b" with the file : src/a.sql",
        b"ERROR : " + UTF8_ERROR + b" with the file : src/b.sql",
    ]


def test_one_pool_line_per_formatting_run(tmp_path: Path):
    write(tmp_path, ["a.sql"])
    for _ in range(3):
        run_cli(tmp_path, "a.sql")
    assert messages(log_entries(tmp_path / "quorlin")) == [POOL_MESSAGE] * 3


def test_empty_sets_touch_nothing_and_log_nothing(tmp_path: Path):
    write(tmp_path, ["notes.txt"])
    (tmp_path / "empty").mkdir()
    for args in [[], ["empty"], ["missing.sql"], ["notes.txt"]]:
        done = run_cli(tmp_path, *args)
        assert (done.stdout, done.stderr) == (b"", b"")
    assert log_entries(tmp_path / "quorlin") == []


def test_file_reached_twice_is_formatted_once(tmp_path: Path):
    write(tmp_path, ["src/x.sql", "src/sub/y.sql"])
    os.symlink("x.sql", tmp_path / "src" / "alias.sql")
    os.link(tmp_path / "src" / "x.sql", tmp_path / "src" / "sub" / "hard.sql")

    done = run_cli(tmp_path, "src", "src/x.sql", "./src/x.sql", "src/sub", ".")
    printed = success_lines(done.stdout)
    assert done.stderr == b""
    # Every file once, under whichever of its names was met first: x.sql is
    # also reached as its symbolic link and as its hard link.
    names = sorted(os.path.basename(p.decode()) for p in printed)
    assert len(printed) == 2
    assert "y.sql" in names
    assert len({"x.sql", "alias.sql", "hard.sql"} & set(names)) == 1
    assert (tmp_path / "src" / "alias.sql").is_symlink()
    for p in printed:
        assert_formatted(tmp_path / p.decode())


def test_symbolic_link_loop_ends(tmp_path: Path):
    write(tmp_path, ["src/x.sql", "src/sub/y.sql"])
    os.symlink("..", tmp_path / "src" / "sub" / "up")
    os.symlink(".", tmp_path / "src" / "self")
    os.symlink(tmp_path / "src", tmp_path / "src" / "sub" / "again")

    done = run_cli(tmp_path, "src")
    printed = sorted(success_lines(done.stdout))
    assert len(printed) == 2
    assert {os.path.realpath(tmp_path / p.decode()) for p in printed} == {
        os.path.realpath(tmp_path / "src" / "x.sql"),
        os.path.realpath(tmp_path / "src" / "sub" / "y.sql"),
    }
    assert done.stderr == b""


def test_unlistable_folder_fails_as_a_file_does_and_the_rest_is_formatted(
        tmp_path: Path, unlistable_folder_preexec):
    write(tmp_path, ["src/a.sql", "src/locked/hidden.sql", "src/open/b.sql"])
    locked = tmp_path / "src" / "locked"
    locked.chmod(0)
    status = "import sys, quorlin\nsys.exit(quorlin.main(sys.argv[1:]))\n"
    error = b"Permission denied (os error 13) with the folder : src/locked"
    try:
        check = run_python(tmp_path, status, "--check", "src", preexec_fn=unlistable_folder_preexec)
        done = run_python(tmp_path, status, "src", preexec_fn=unlistable_folder_preexec)
    finally:
        locked.chmod(0o755)
    assert done.returncode == 1, done
    assert sorted(success_lines(done.stdout)) == [b"src/a.sql", b"src/open/b.sql"]
    assert done.stderr == b"ERROR : " + error + b"\n"
    assert (locked / "hidden.sql").read_bytes() == SQL
    assert check.returncode == 1, check
    assert check.stderr == b"ERROR : " + error + b"\n"
    assert check.stdout.endswith(b"\nWould format : 2, already formatted : 0, failed : 1\n")
    assert sorted(messages(log_entries(tmp_path / "quorlin"))) == sorted(
        [error, error, POOL_MESSAGE, POOL_MESSAGE]
    )


def test_messages_arrive_whole_with_many_files(tmp_path: Path):
    names = [f"src/d{i % 7}/f{i}.sql" for i in range(300)]
    write(tmp_path, names)
    write(tmp_path, [f"src/bad{i}.sql" for i in range(20)], BAD_UTF8)
    done = run_cli(tmp_path, "src")
    assert sorted(success_lines(done.stdout)) == sorted(n.encode() for n in names)
    errors = done.stderr.splitlines(keepends=True)
    assert len(errors) == 20
    for line in errors:
        assert re.fullmatch(rb"ERROR : " + UTF8_ERROR + rb" with the file : src/bad\d+\.sql\n", line)
    assert sorted(messages(log_entries(tmp_path / "quorlin"))) == sorted([POOL_MESSAGE] + [UTF8_ERROR] * 20)


def test_folder_whose_name_is_not_utf8_is_searched_under_its_real_name(tmp_path: Path):
    folder = os.path.join(os.fsencode(tmp_path), b"src", b"caf\xe9")
    os.makedirs(folder)
    with open(os.path.join(folder, b"x.sql"), "wb") as f:
        f.write(SQL)
    done = run_cli(tmp_path, "src")
    # Shown with U+FFFD in place of the byte, formatted under the real name.
    assert success_lines(done.stdout) == ["src/caf\ufffd/x.sql".encode()]
    assert done.stderr == b""
    with open(os.path.join(folder, b"x.sql"), "rb") as f:
        assert f.read() != SQL


def test_opt_in_layout_is_a_fixed_point_and_regions_stay_as_written(tmp_path: Path):
    # A settings file written by hand with the opt-in keys and lower-case
    # keywords: the load adds the clause keywords and keeps the opt-in keys.
    settings = tmp_path / "quorlin" / "settings.json"
    settings.parent.mkdir()
    settings.write_bytes(
        b'{"keywords_case":"lower","tabulation_format":"space4",'
        b'"stable_indentation":true,"keep_blank_lines":true}'
    )
    region = b"-- quorlin: off\nSELECT   x  ,y FROM t WHERE a!=1;\n-- quorlin: on\n"
    original = b"select a,\n      b\n\n\n  from t;\n" + region + b"select 1;\n"
    script = tmp_path / "q.sql"
    script.write_bytes(original)

    run_cli(tmp_path, "q.sql")
    once = script.read_bytes()
    assert once.startswith(b"select\n    a,\n    b\n\nfrom\n    t;\n\n"), once
    assert region in once
    run_cli(tmp_path, "q.sql")
    assert script.read_bytes() == once

    text = settings.read_bytes()
    assert text.endswith(b'"indentation_clauses":true,"stable_indentation":true,"keep_blank_lines":true}'), text
    assert b'"select"' in text


def test_a_file_that_formatting_leaves_as_it_is_is_not_written(tmp_path: Path):
    settings = tmp_path / "quorlin" / "settings.json"
    settings.parent.mkdir()
    settings.write_bytes(b'{"stable_indentation":true}')
    write(tmp_path, ["src/q.sql", "src/empty.sql"])
    (tmp_path / "src" / "empty.sql").write_bytes(b"")
    run_cli(tmp_path, "src")
    formatted = (tmp_path / "src" / "q.sql").read_bytes()
    assert formatted != SQL
    # A second name for it, and times in the past, which a rewrite would change.
    os.link(tmp_path / "src" / "q.sql", tmp_path / "src" / "other_name")
    for name in ("q.sql", "empty.sql"):
        os.utime(tmp_path / "src" / name, ns=(1_000_000_000, 2_000_000_000))
    before = {name: os.stat(tmp_path / "src" / name) for name in ("q.sql", "empty.sql")}

    done = run_cli(tmp_path, "src", "src/q.sql")
    assert sorted(success_lines(done.stdout)) == [b"src/empty.sql", b"src/q.sql"]
    assert done.stderr == b""
    for name, old in before.items():
        now = os.stat(tmp_path / "src" / name)
        assert (now.st_ino, now.st_mtime_ns, now.st_ctime_ns, now.st_nlink) == (
            old.st_ino, old.st_mtime_ns, old.st_ctime_ns, old.st_nlink), name
    assert (tmp_path / "src" / "q.sql").read_bytes() == formatted
