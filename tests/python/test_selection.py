"""Choosing what to format: the settings members exclude, respect_gitignore,
force_exclude and databases, end to end through the command and format_text."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import quorlin
from conftest import SQL, log_entries, run_cli, success_lines


def write_tree(root: Path, files: dict[str, bytes]) -> None:
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)


def formatted_paths(stdout: bytes) -> set[str]:
    return {p.decode() for p in success_lines(stdout)}


def settings_file(root: Path, **members) -> str:
    (root / "quorlin.json").write_text(json.dumps(members))
    return "--settings_path=quorlin.json"


@pytest.mark.parametrize(
    "members, message",
    [
        ({"exclude": "build/"}, 'invalid type: string "build/", expected a sequence'),
        ({"exclude": ["a", 1]}, "invalid type: integer `1`, expected a string"),
        ({"respect_gitignore": "yes"}, 'invalid type: string "yes", expected a boolean'),
        ({"force_exclude": None}, "invalid type: null, expected a boolean"),
        ({"databases": ["pg/"]}, "invalid type: sequence, expected a map"),
        ({"databases": {"pg/": 5}}, "invalid type: integer `5`, expected a string"),
    ],
)
def test_refused_members_stop_the_run_and_format_text(tmp_path: Path, members, message):
    write_tree(tmp_path, {"src/a.sql": SQL})
    done = run_cli(tmp_path, "src", settings_file(tmp_path, **members))
    assert done.stdout == b""
    assert b"The settings could not be loaded" in done.stderr
    assert (tmp_path / "src/a.sql").read_bytes() == SQL
    logged = [m for _, m in log_entries(tmp_path / "quorlin")]
    assert logged[0].decode().startswith(message + " at line 1 column "), logged
    with pytest.raises(quorlin.SettingsError) as refused:
        quorlin.format_text("select 1", members)
    assert refused.value.message == message


def test_members_are_absent_from_the_default_file_and_kept_by_the_rewrite(tmp_path: Path):
    run_cli(tmp_path)
    default = (tmp_path / "quorlin" / "settings.json").read_text()
    for key in ("exclude", "respect_gitignore", "force_exclude", "databases"):
        assert key not in default

    members = {
        "keywords_case": "lower",
        "databases": {"pg/**": "postgresql", "a/": "clickhouse"},
        "exclude": ["build/"],
        "force_exclude": True,
    }
    settings_file(tmp_path, **members)
    run_cli(tmp_path, "--settings_path=quorlin.json", "--status")
    rewritten = (tmp_path / "quorlin.json").read_text()
    assert rewritten.endswith(
        '"indentation_clauses":true,"exclude":["build/"],"force_exclude":true,'
        '"databases":{"pg/**":"postgresql","a/":"clickhouse"}}'
    ), rewritten


TREE = {
    "src/a.sql": SQL,
    "src/keep.tmp.sql": SQL,
    "src/x.tmp.sql": SQL,
    "src/build/b.sql": SQL,
    "src/deep/build/c.sql": SQL,
    "src/deep/d.sql": SQL,
    "src/top.sql": SQL,
    "src/deep/top.sql": SQL,
}
EXCLUDE = ["build/", "*.tmp.sql", "!keep.tmp.sql", "/src/top.sql"]


def test_a_folder_search_skips_what_exclude_matches(tmp_path: Path):
    write_tree(tmp_path, TREE)
    done = run_cli(tmp_path, "src", settings_file(tmp_path, exclude=EXCLUDE))
    assert formatted_paths(done.stdout) == {
        "src/a.sql",
        "src/keep.tmp.sql",
        "src/deep/d.sql",
        "src/deep/top.sql",
    }
    assert (tmp_path / "src/build/b.sql").read_bytes() == SQL
    # Patterns are relative to the settings file's folder, not to the search.
    done = run_cli(tmp_path / "src", ".", "--settings_path=../quorlin.json")
    src = tmp_path.resolve() / "src"
    assert formatted_paths(done.stdout) == {
        str(src / p) for p in ("a.sql", "keep.tmp.sql", "deep/d.sql", "deep/top.sql")
    }


def test_default_settings_folder_takes_patterns_relative_to_the_current_folder(tmp_path: Path):
    write_tree(tmp_path, TREE)
    run_cli(tmp_path, "--status")
    (tmp_path / "quorlin" / "settings.json").write_text(json.dumps({"exclude": EXCLUDE}))
    done = run_cli(tmp_path, "src")
    assert formatted_paths(done.stdout) == {
        "src/a.sql",
        "src/keep.tmp.sql",
        "src/deep/d.sql",
        "src/deep/top.sql",
    }


@pytest.mark.parametrize(
    "named, force, formatted",
    [
        (["src/build/b.sql", "src/x.tmp.sql", "src/a.sql"], False,
         {"src/build/b.sql", "src/x.tmp.sql", "src/a.sql"}),
        (["src/build/b.sql", "src/x.tmp.sql", "src/a.sql"], True, {"src/a.sql"}),
        # A named folder is searched even when it is left out itself...
        (["src/build"], False, {"src/build/b.sql"}),
        # ...unless force_exclude leaves it out, or a folder above it.
        (["src/build"], True, set()),
        (["src/deep/build/c.sql"], True, set()),
    ],
)
def test_named_paths_are_left_out_only_with_force_exclude(tmp_path: Path, named, force, formatted):
    write_tree(tmp_path, TREE)
    done = run_cli(tmp_path, *named, settings_file(tmp_path, exclude=EXCLUDE, force_exclude=force))
    assert formatted_paths(done.stdout) == formatted
    assert done.stderr == b""


def test_an_excluded_folder_is_not_entered(tmp_path: Path, unlistable_folder_preexec):
    write_tree(tmp_path, {"src/a.sql": SQL, "src/locked/b.sql": SQL})
    settings = settings_file(tmp_path, exclude=["locked/"])
    (tmp_path / "src/locked").chmod(0)
    try:
        done = run_cli(tmp_path, "src", settings, preexec_fn=unlistable_folder_preexec)
        assert formatted_paths(done.stdout) == {"src/a.sql"}
        assert done.stderr == b""
        assert [m for _, m in log_entries(tmp_path / "quorlin") if b"ermission" in m] == []
        # Without the pattern the search tries to enter it and logs why it could not.
        (tmp_path / "quorlin.json").write_text("{}")
        run_cli(tmp_path, "src", settings, preexec_fn=unlistable_folder_preexec)
        assert [m for _, m in log_entries(tmp_path / "quorlin") if b"ermission" in m] != []
    finally:
        (tmp_path / "src/locked").chmod(0o755)


def git(cwd: Path, env: dict[str, str], *args: str) -> str:
    return subprocess.run(
        ["git", *args], cwd=cwd, env=env, check=True, capture_output=True, text=True
    ).stdout


@pytest.mark.skipif(shutil.which("git") is None, reason="git is not installed")
def test_respect_gitignore_formats_what_git_does_not_ignore(tmp_path: Path, monkeypatch):
    home = tmp_path / "home"
    repo = tmp_path / "repo"
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
               GIT_CONFIG_NOSYSTEM="1")
    env.pop("GIT_CONFIG_GLOBAL", None)
    write_tree(repo, {
        "models/a.sql": SQL,
        "models/scratch.sql": SQL,
        "models/keep/scratch.sql": SQL,
        "models/.gitignore": b"scratch.sql\n!keep/scratch.sql\n",
        "dbt_packages/p/x.sql": SQL,
        "target/compiled/y.sql": SQL,
        "target/run/z.sql": SQL,
        "logs/l.sql": SQL,
        "local.sql": SQL,
        "sub/deeper/.gitignore": b"*\n!*.sql\n",
        "sub/deeper/w.sql": SQL,
        "sub/nested/v.sql": SQL,
        ".gitignore": b"dbt_packages/\ntarget/*\n!target/run/\n",
    })
    write_tree(home, {".config/git/ignore": b"logs/\n"})
    git(repo, env, "init", "-q")
    (repo / ".git/info/exclude").write_text("local.sql\n")
    # What git itself leaves to format: the files it does not ignore.
    expected = {
        "repo/" + p
        for p in git(repo, env, "ls-files", "--others", "--exclude-standard").split()
        if p.endswith(".sql")
    }
    assert "repo/models/keep/scratch.sql" in expected and "repo/local.sql" not in expected

    # The run reads the same home as git did.
    for name in ("HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_NOSYSTEM"):
        monkeypatch.setenv(name, env[name])
    monkeypatch.delenv("GIT_CONFIG_GLOBAL", raising=False)
    (tmp_path / "quorlin.json").write_text(json.dumps({"respect_gitignore": True}))
    done = run_cli(tmp_path, "repo", "--settings_path=quorlin.json")
    assert formatted_paths(done.stdout) == expected
    # A search that starts below the top still reads the files above it.
    done = run_cli(tmp_path, "repo/target", "--settings_path=quorlin.json")
    assert formatted_paths(done.stdout) == {"repo/target/run/z.sql"}


# Texts that three rule sets format in three different ways.
PG_TEXT = b"select `a,b` from t\n"
CH_TEXT = b"select {name:UInt8}, 0x1f from t\n"


def test_a_mixed_tree_in_one_run_equals_each_part_with_its_own_settings(tmp_path: Path):
    files = {
        "migrations/001.sql": PG_TEXT,
        "migrations/sub/002.sql": CH_TEXT,
        "queries/ch.sql": CH_TEXT,
        "queries/pg_like.sql": CH_TEXT + PG_TEXT,
        "queries/readme.pg.sql": PG_TEXT,
        "other/gen.sql": CH_TEXT + PG_TEXT,
    }
    write_tree(tmp_path, files)
    databases = {
        "migrations/": "postgresql",
        "queries/*.pg.sql": "Postgres",
        "queries/": "clickhouse",
        "queries/pg_like.sql": "postgresql",  # after a match: never chosen
    }
    chosen = {
        "migrations/001.sql": "postgresql",
        "migrations/sub/002.sql": "postgresql",
        "queries/ch.sql": "clickhouse",
        "queries/pg_like.sql": "clickhouse",
        "queries/readme.pg.sql": "postgresql",
        "other/gen.sql": "generic",
    }
    run_cli(tmp_path, "migrations", "queries", "other",
            settings_file(tmp_path, databases=databases, keywords_case="lower"))
    for name, database in chosen.items():
        alone = quorlin.format_text(files[name].decode(),
                                    {"database": database, "keywords_case": "lower"})
        others = {quorlin.format_text(files[name].decode(), {"database": d, "keywords_case": "lower"})
                  for d in {"postgresql", "clickhouse", "generic"} - {database}}
        assert alone not in others, name  # the text tells the rule sets apart
        assert (tmp_path / name).read_text() == alone, name

    # format_text chooses by path= the same way.
    for name, database in chosen.items():
        alone = quorlin.format_text(files[name].decode(),
                                    {"database": database, "keywords_case": "lower"})
        assert quorlin.format_text(files[name].decode(), tmp_path / "quorlin.json",
                                   path=tmp_path / name) == alone, name
    # A path outside the settings' folder, or none, keeps `database`.
    outside = quorlin.format_text(PG_TEXT.decode(), tmp_path / "quorlin.json",
                                  path=tmp_path.parent / "migrations/001.sql")
    assert outside == quorlin.format_text(PG_TEXT.decode(), {"keywords_case": "lower"})
    assert quorlin.format_text(PG_TEXT.decode(), tmp_path / "quorlin.json") == outside


def test_format_text_path_is_relative_to_the_current_folder_for_a_mapping(tmp_path: Path,
                                                                           monkeypatch):
    monkeypatch.chdir(tmp_path)
    members = {"databases": {"pg/": "postgresql"}}
    pg = quorlin.format_text(PG_TEXT.decode(), {"database": "postgresql"})
    assert quorlin.format_text(PG_TEXT.decode(), members, path="pg/x.sql") == pg
    assert quorlin.format_text(PG_TEXT.decode(), members, path=b"pg/x.sql") == pg
    assert quorlin.format_text(PG_TEXT.decode(), members, path=str(tmp_path / "pg/x.sql")) == pg
    assert quorlin.format_text(PG_TEXT.decode(), members, path="x.sql") != pg
    assert quorlin.format_text(PG_TEXT.decode(), members, path=None) != pg
    with pytest.raises(TypeError):
        quorlin.format_text(PG_TEXT.decode(), members, path=5)
    with pytest.raises(TypeError):
        quorlin.format_text(PG_TEXT.decode(), members, "pg/x.sql")
    with pytest.raises(TypeError, match="keys must be str"):
        quorlin.format_text("select 1", {"databases": {1: "postgresql"}})
