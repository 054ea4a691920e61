"""--diff as CI uses it: headers that `patch -p0` and `git apply -p0` both
read from the folder the run started in, whatever the file names hold, and
hunks as small as `diff -u`'s over the shared corpus and a long file."""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import quorlin
from conftest import SQL, child_env

CORPUS = Path(__file__).resolve().parents[3] / "shared" / "corpus"

# The layouts whose diffs are compared with `diff -u`: the settings members
# of each, written into its own settings file.
LAYOUTS = [
    ("default", {}),
    ("stable", {"stable_indentation": True}),
]


def quorlin_main(cwd: Path, *args: str | bytes) -> subprocess.CompletedProcess:
    code = "import sys, quorlin\nsys.exit(quorlin.main(sys.argv[1:]))\n"
    return subprocess.run([sys.executable, "-c", code, *args], cwd=cwd, capture_output=True,
                          env=child_env(), timeout=900)


def need_tools() -> None:
    if shutil.which("git") is None or shutil.which("patch") is None:
        pytest.fail("git and patch are needed (DEB_PACKAGES of the Makefile)")


def apply(tool: str, root: Path, patch: Path) -> subprocess.CompletedProcess:
    command = (["git", "apply", "-p0", str(patch)] if tool == "git"
               else ["patch", "-p0", "-s", "--no-backup-if-mismatch", "-i", str(patch)])
    return subprocess.run(command, cwd=root, capture_output=True, stdin=subprocess.DEVNULL)


def files_under(root: Path) -> dict[bytes, bytes]:
    """Every file under root but quorlin's own folder, by its path's bytes."""
    found = {}
    for folder, dirs, names in os.walk(os.fsencode(root)):
        dirs[:] = [d for d in dirs if d != b"quorlin"]
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, os.fsencode(root))] = f.read()
    return found


def make_tree(root: Path, files: dict[bytes, bytes]) -> None:
    for name, data in files.items():
        path = os.path.join(os.fsencode(root), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


INJECTION = b"z\n+++ victim.txt\n@@ -1 +1 @@\n-hello\n+pwned\nz.sql"

# (case, files of the tree, the argument naming what to format). victim.txt
# must come through every diff untouched.
NAME_CASES = [
    ("space", {b"src/a b.sql": SQL}, "src"),
    ("tab", {b"src/a\tb.sql": SQL}, "src"),
    ("newline", {b"src/a\nb.sql": SQL}, "src"),
    ("quote", {b'src/a"b".sql': SQL}, "src"),
    ("backslash", {b"src/a\\b.sql": SQL}, "src"),
    ("not UTF-8", {b"src/\xff\xfe.sql": SQL}, "src"),
    ("control characters", {b"src/\x1b[31m\x7f.sql": SQL}, "src"),
    ("UTF-8", {"src/café.sql".encode(): SQL}, "src"),
    ("injected header and hunk", {b"src/" + INJECTION: SQL}, "src"),
    ("nested folders", {b"src/a/b c/d.sql": SQL, b"src/a/e.sql": SQL}, "src"),
    ("the current folder", {b"a b.sql": SQL, b"sub/\xff.sql": SQL, b"sub/c.sql": SQL}, "."),
    ("a named file", {b"src/a b.sql": SQL}, "src/a b.sql"),
    ("a named folder with ./", {b"src/x.sql": SQL}, "./src"),
]


@pytest.mark.parametrize("case, files, argument", NAME_CASES, ids=[c[0] for c in NAME_CASES])
def test_diff_applies_with_both_tools_whatever_the_names(tmp_path: Path, case, files, argument):
    need_tools()
    files = {**files, b"victim.txt": b"hello\n"}
    expected = tmp_path / "expected"
    make_tree(expected, files)
    assert quorlin_main(expected, argument).returncode == 0
    formatted = files_under(expected)
    assert formatted != files

    made = tmp_path / "made"
    make_tree(made, files)
    diff = quorlin_main(made, "--diff", argument)
    assert diff.returncode == 1 and diff.stderr == b"", diff
    # The run's summary follows the diffs; the tools skip it as trailing text.
    (tmp_path / "changes.patch").write_bytes(diff.stdout)
    for tool in ("git", "patch"):
        root = tmp_path / tool
        make_tree(root, files)
        applied = apply(tool, root, tmp_path / "changes.patch")
        assert applied.returncode == 0, (tool, applied, diff.stdout)
        assert files_under(root) == formatted, tool
    # Every header line names a file, and each is one line.
    headers = [line for line in diff.stdout.split(b"\n") if line.startswith((b"--- ", b"+++ "))]
    assert len(headers) == 2 * (len(files) - 1), headers


def test_header_names_are_relative_to_where_the_run_started(tmp_path: Path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "a.sql").write_bytes(SQL)
    done = quorlin_main(tmp_path, "--diff", ".")
    assert done.stdout.startswith(b"--- sub/a.sql\n+++ sub/a.sql\n@@ -1,1 +1,"), done.stdout


# -- the size of the hunks ----------------------------------------------------

HUNK = re.compile(rb"@@ -\d+(?:,(\d+))? \+\d+(?:,(\d+))? @@")


def changed_lines_per_file(diff: bytes, strip: bytes) -> dict[bytes, int]:
    """Removed plus added lines per file of a unified diff (ours or `diff -ru`'s),
    keyed by the new file's name without `strip` and without a time stamp;
    hunk bodies are read by their counts, so that no content is taken for a header."""
    counts: dict[bytes, int] = {}
    lines = diff.split(b"\n")
    i = 0
    name = None
    while i < len(lines):
        line = lines[i]
        if line.startswith(b"+++ "):
            name = line[4:].split(b"\t")[0]
            assert name.startswith(strip), name
            name = name[len(strip):]
            counts[name] = 0
            i += 1
            continue
        match = HUNK.match(line)
        if not match:
            i += 1
            continue
        old = int(match.group(1) or 1)
        new = int(match.group(2) or 1)
        i += 1
        while old > 0 or new > 0:
            body = lines[i]
            i += 1
            if body.startswith(b"\\"):
                continue
            if body.startswith(b"-"):
                old -= 1
                counts[name] += 1
            elif body.startswith(b"+"):
                new -= 1
                counts[name] += 1
            else:
                old -= 1
                new -= 1
    return counts


def compare_with_diff_u(tmp_path: Path, files: dict[bytes, bytes], settings: dict) -> None:
    """Formats `files` under `settings`; the diff of --diff applies with both
    tools, and per file it changes at most 1.05 times the lines `diff -u` does."""
    conf = tmp_path / "conf"
    conf.mkdir()
    (conf / "settings.json").write_text(json.dumps(settings))
    settings_arg = "--settings_path=" + str(conf)
    original = tmp_path / "original"
    make_tree(original / "tree", files)
    expected = tmp_path / "expected"
    make_tree(expected / "tree", files)
    quorlin_main(expected, settings_arg, "tree")

    made = tmp_path / "made"
    make_tree(made / "tree", files)
    diff = quorlin_main(made, "--diff", settings_arg, "tree")
    assert diff.returncode in (0, 1), diff
    ours = changed_lines_per_file(diff.stdout, b"tree/")

    theirs_run = subprocess.run(["diff", "-ru", "original/tree", "expected/tree"], cwd=tmp_path,
                                capture_output=True)
    assert theirs_run.returncode in (0, 1), theirs_run
    theirs = changed_lines_per_file(theirs_run.stdout, b"expected/tree/")
    assert set(ours) == set(theirs)
    worse = {name: (ours[name], theirs[name]) for name in ours if ours[name] > 1.05 * theirs[name]}
    assert worse == {}

    (tmp_path / "changes.patch").write_bytes(diff.stdout)
    for tool in ("git", "patch"):
        root = tmp_path / tool
        make_tree(root / "tree", files)
        applied = apply(tool, root, tmp_path / "changes.patch")
        assert applied.returncode == 0, (tool, applied.stderr[-2000:])
        assert files_under(root / "tree") == files_under(expected / "tree"), tool


@pytest.mark.parametrize("layout, settings", LAYOUTS, ids=[l[0] for l in LAYOUTS])
def test_corpus_diffs_are_as_small_as_diff_u(tmp_path: Path, layout, settings):
    need_tools()
    if not CORPUS.is_dir():
        if os.environ.get("CI") == "true":
            pytest.fail(f"the shared corpus is missing: {CORPUS}")
        pytest.skip("the shared corpus is not beside the project")
    files = {bytes(p.relative_to(CORPUS)): p.read_bytes() for p in sorted(CORPUS.rglob("*.sql"))
             if p.is_file() and not p.is_symlink()}
    assert len(files) > 1000
    compare_with_diff_u(tmp_path, files, settings)


# Settings under which a one-line INSERT statement stays on its line: a file
# of them formatted once is a fixed point, and a line written by hand is
# rewritten on its own line.
SAMPLE_SETTINGS = {"stable_indentation": True, "linebreak_after_comma": False,
                   "linebreak_after_lparenthesis": False, "linebreak_after_semicolon": False,
                   "indentation_parenthesis": False}


def sample_data_file(lines: int) -> bytes:
    """A sample-data file of `lines` lines: one-line INSERT statements as the
    settings above write them, and in every other run of 900 lines, every
    seventh statement written by hand (keywords in lower case), which
    formatting rewrites: 26 runs with changes for 46,744 lines."""
    out = []
    for row in range(1, lines + 1):
        values = f"({row}, 'name {row % 977}', 'city {row % 89}', {row * 7 % 1000}.5)"
        hand_written = ((row - 1) // 900) % 2 == 1 and row % 7 == 0
        if hand_written:
            out.append(f"insert into people (id,name,city,score) values {values};")
        else:
            out.append(f"INSERT INTO people (ID, NAME, city, score) VALUES {values};")
    return ("\n".join(out) + "\n").encode()


def test_a_long_sample_data_file_gets_small_hunks(tmp_path: Path):
    need_tools()
    data = sample_data_file(46_744)
    compare_with_diff_u(tmp_path, {b"seed.sql": data}, SAMPLE_SETTINGS)
    diff = (tmp_path / "changes.patch").read_bytes()
    # One hunk per run with changes, and only the rewritten lines: never one
    # hunk over the whole file.
    assert diff.count(b"\n@@ ") == 26
    rewritten = data.count(b"insert into")
    assert changed_lines_per_file(diff, b"tree/") == {b"seed.sql": 2 * rewritten}
