"""The command through quorlin.run_cli: argument reading, set-up, the three
reports and which paths reach the formatting phase."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

from conftest import DATA, SQL, assert_formatted, log_entries, run_cli, success_lines

USAGE = (DATA / "usage.txt").read_bytes()
SETTINGS_HELP = (DATA / "settings_help.txt").read_bytes()


def status(logs: str, settings: str) -> bytes:
    return f"\nParsed paths :\nLogs path : {logs}\nSettings path : {settings}\n\n".encode()


def test_help_texts_fixtures_are_the_published_ones():
    # Guards the fixtures themselves: program name in place, no tabs, no
    # trailing blanks, the escaped characters kept literally.
    assert USAGE.splitlines()[1] == b"    quorlin <PATHS> [OPTIONS]"
    assert b"quorlin" in SETTINGS_HELP.splitlines()[2]
    assert b'"tab2" ("\\t\\t")' in SETTINGS_HELP
    assert SETTINGS_HELP.count(b"/!\\ Paid attention") == 2
    for text in (USAGE, SETTINGS_HELP):
        assert b"\t" not in text and text.endswith(b"\n")
        assert all(line == line.rstrip() for line in text.splitlines())


def test_empty_argument_list_sets_up_and_prints_nothing(tmp_path: Path):
    done = run_cli(tmp_path)
    assert (done.stdout, done.stderr) == (b"", b"")
    assert (tmp_path / "quorlin" / ".gitignore").read_bytes() == b"*"
    assert (tmp_path / "quorlin" / "settings.json").is_file()
    assert log_entries(tmp_path / "quorlin") == []


# {tmp} stands for the test's folder, {real} for its real path (as the
# current directory reads it).
REPORT_CASES = [
    (["--help"], "usage"),
    (["-help"], "usage"),
    (["--status", "--help"], "usage"),
    (["--help", "--help-settings", "--status"], "usage"),
    (["--status", "--help-settings"], "settings"),
    (["-help-settings"], "settings"),
    (["--status"], ("", "{real}/quorlin/settings.json")),
    (["-status"], ("", "{real}/quorlin/settings.json")),
    (["-Help", "--help=1", "-h", "--", "-x", "--status"], ("", "{real}/quorlin/settings.json")),
    (["--status", "-logs_path={tmp}/logs"], ("{tmp}/logs", "{real}/quorlin/settings.json")),
    (["--status", "-logs_path={tmp}/a", "--logs_path=/b"], ("{tmp}/a/b", "{real}/quorlin/settings.json")),
    (["--status", "--logs_path={tmp}/x=y=z"], ("{tmp}/x", "{real}/quorlin/settings.json")),
    (["--status", "--logs_path="], ("", "{real}/quorlin/settings.json")),
    (["--status", "-settings_path=one", "--settings_path=two"], ("", "two/settings.json")),
    (["--status", "-settings_path=one", "--settings_path="], ("", "{real}/quorlin/settings.json")),
    (["--status", "--settings_path=deep/er/conf=ignored"], ("", "deep/er/conf/settings.json")),
]


@pytest.mark.parametrize("args, expected", REPORT_CASES, ids=lambda v: " ".join(v) if isinstance(v, list) else None)
def test_reports(tmp_path: Path, args, expected):
    real = os.path.realpath(tmp_path)
    args = [a.format(tmp=tmp_path, real=real) for a in args]
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "x.sql").write_bytes(SQL)
    done = run_cli(tmp_path, *args, "src")

    if expected == "usage":
        want = USAGE
    elif expected == "settings":
        want = SETTINGS_HELP
    else:
        logs, settings = (t.format(tmp=tmp_path, real=real) for t in expected)
        want = status(logs, settings)
    assert done.stdout == want
    assert done.stderr == b""
    # A report ends the run: the named folder is not formatted.
    assert (tmp_path / "src" / "x.sql").read_bytes() == SQL


def test_logs_and_settings_options_set_up_those_folders(tmp_path: Path):
    run_cli(tmp_path, "-logs_path=" + str(tmp_path / "a"), "-logs_path=/b",
            "-settings_path=one", "-settings_path=two")
    assert (tmp_path / "a" / "b" / ".gitignore").read_bytes() == b"*"
    assert (tmp_path / "two" / ".gitignore").read_bytes() == b"*"
    assert (tmp_path / "two" / "settings.json").is_file()
    assert not (tmp_path / "one").exists()
    assert not (tmp_path / "quorlin").exists()


def make_tree(root: Path) -> None:
    for name in ["top.sql", "src/x.sql", "src/sub/y.sql", "old.sql/z.sql"]:
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(SQL)
    for name in ["q.SQL", "notes.txt", "src/x.sql.bak", "src/X.SQL"]:
        (root / name).write_bytes(SQL)


ALL_SQL = ["top.sql", "src/x.sql", "src/sub/y.sql", "old.sql/z.sql"]

PATH_CASES = [
    (["src"], ["src/x.sql", "src/sub/y.sql"]),
    (["./src/"], ["./src/x.sql", "./src/sub/y.sql"]),
    (["."], ["{real}/" + n for n in ALL_SQL]),
    (["*"], ["{real}/" + n for n in ALL_SQL]),
    (["old.sql"], ["old.sql/z.sql"]),
    (["top.sql", "src/x.sql"], ["top.sql", "src/x.sql"]),
    (["q.SQL", "notes.txt", "src/x.sql.bak", "missing.sql", "missing", "-x"], []),
]


@pytest.mark.parametrize("args, printed", PATH_CASES, ids=lambda v: " ".join(v) if isinstance(v, list) else None)
def test_paths_reaching_the_formatter(tmp_path: Path, args, printed):
    make_tree(tmp_path)
    done = run_cli(tmp_path, *args)
    real = os.path.realpath(tmp_path)
    expected = sorted(p.format(real=real).encode() for p in printed)
    assert sorted(success_lines(done.stdout)) == expected
    assert done.stderr == b""
    for name in ALL_SQL:
        reached = any(p.endswith(name.encode()) for p in expected)
        if reached:
            assert_formatted(tmp_path / name)
        else:
            assert (tmp_path / name).read_bytes() == SQL
    for name in ["q.SQL", "notes.txt", "src/x.sql.bak", "src/X.SQL"]:
        assert (tmp_path / name).read_bytes() == SQL


def test_log_folder_that_cannot_be_created_ends_the_run_before_any_report(tmp_path: Path):
    (tmp_path / "blocker").write_bytes(b"")
    done = run_cli(tmp_path, "--help", "-logs_path=blocker/logs")
    assert done.stdout == b""
    assert done.stderr == (
        b"ERROR : Failed when try to create the folder : blocker/logs\n"
        b"Not a directory (os error 20)\n"
    )
    # Nothing after the failed step happened: no settings were set up.
    assert not (tmp_path / "quorlin").exists()


def test_settings_that_cannot_be_loaded_format_nothing(tmp_path: Path):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "x.sql").write_bytes(SQL)
    (tmp_path / "bad.json").write_bytes(b"{ not json")

    done = run_cli(tmp_path, "src", "-settings_path=bad.json")
    assert done.stdout == b""
    lines = done.stderr.splitlines(keepends=True)
    assert len(lines) == 1 and lines[0].startswith(b"ERROR : ")
    assert b'Invalid : "bad.json"' in lines[0]
    assert str(Path(os.path.realpath(tmp_path)) / "quorlin" / "logs.txt").encode() in lines[0]
    assert (tmp_path / "src" / "x.sql").read_bytes() == SQL
    assert not (tmp_path / ".gitignore").exists()
    assert (tmp_path / "bad.json").read_bytes() == b"{ not json"
    # The log says why, from the settings store.
    sites = [site for site, _ in log_entries(tmp_path / "quorlin")]
    assert sites and all(site.startswith("src/settings/") for site in sites)

    # The status report still prints and shows the marker text.
    done = run_cli(tmp_path, "--status", "-settings_path=bad.json")
    assert done.stdout == status("", 'Invalid : "bad.json"')
    assert done.stderr == b""


def test_settings_whose_path_reads_like_the_refusal_marker_are_used(tmp_path: Path):
    # "Invalid : " only marks refused settings where they are shown.
    (tmp_path / "x.sql").write_bytes(SQL)
    done = run_cli(tmp_path, "x.sql", "-settings_path=Invalid : conf")
    assert done.stderr == b""
    assert success_lines(done.stdout) == [b"x.sql"]
    assert_formatted(tmp_path / "x.sql")
    assert (tmp_path / "Invalid : conf" / "settings.json").is_file()
    assert (tmp_path / "Invalid : conf" / ".gitignore").read_bytes() == b"*"


def test_settings_file_named_without_folder_is_used_and_run_goes_on(tmp_path: Path):
    run_cli(tmp_path)  # writes the default settings file
    (tmp_path / "mine.json").write_bytes((tmp_path / "quorlin" / "settings.json").read_bytes())
    (tmp_path / "x.sql").write_bytes(SQL)

    done = run_cli(tmp_path, "x.sql", "-settings_path=mine.json")
    assert success_lines(done.stdout) == [b"x.sql"]
    assert done.stderr == b""
    assert_formatted(tmp_path / "x.sql")
    assert not (tmp_path / ".gitignore").exists()
