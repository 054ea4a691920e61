"""--output_format: the json document and the GitHub workflow commands, read
back as their consumers read them, for every outcome of a file and for names
that hold the characters each format must escape."""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import quorlin
from conftest import SQL, child_env

BAD_SQL = b"select 'open\n"
FORMATTED = quorlin.format_text(SQL.decode()).encode()
PLACE_MESSAGE = "Unterminated string literal"
UTF8_MESSAGE = "stream did not contain valid UTF-8"

# name under src -> (content, outcome in check mode, message, line, column)
TREE = {
    b"a.sql": (SQL, "would_format", None, None, None),
    b"done.sql": (FORMATTED, "unchanged", None, None, None),
    b"bad.sql": (BAD_SQL, "failed", PLACE_MESSAGE, 1, 8),
    b"latin1.sql": (b"select '\xe9' from t;\n", "failed", UTF8_MESSAGE, None, None),
    b"sub/x, y:z%25.sql": (SQL, "would_format", None, None, None),
    b"sub/line\nbreak\r.sql": (BAD_SQL, "failed", PLACE_MESSAGE, 1, 8),
    b'sub/q"uote\\tab\t.sql': (SQL, "would_format", None, None, None),
    b"sub/\xff\x1b[31m.sql": (SQL, "would_format", None, None, None),
}


def shown(name: bytes) -> str:
    """A name as both formats show it: relative to the run's folder, bytes
    that are not UTF-8 as U+FFFD."""
    return "src/" + name.decode("utf-8", errors="replace")


def quorlin_main(cwd: Path, *args: str, stdin: bytes = b"") -> subprocess.CompletedProcess:
    code = "import sys, quorlin\nsys.exit(quorlin.main(sys.argv[1:]))\n"
    return subprocess.run([sys.executable, "-c", code, *args], cwd=cwd, input=stdin,
                          capture_output=True, env=child_env(), timeout=300)


def make_tree(root: Path) -> None:
    for name, (data, *_) in TREE.items():
        path = os.path.join(os.fsencode(root / "src"), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


# -- json ---------------------------------------------------------------------

def expected_record(name: bytes, outcome: str, message, line, column) -> dict:
    record = {"path": shown(name), "outcome": outcome}
    if outcome == "failed":
        record.update(message=message, line=line, column=column)
    return record


@pytest.mark.parametrize("mode", ["--check", "--diff", "write"])
def test_json_document_has_a_record_per_file_and_the_summary(tmp_path: Path, mode):
    make_tree(tmp_path)
    args = ["-output_format=json", "src"] + ([] if mode == "write" else [mode])
    done = quorlin_main(tmp_path, *args)
    assert done.returncode == 1 and done.stderr == b"", done
    document = json.loads(done.stdout)
    records = sorted(document["files"], key=lambda r: r["path"])
    diffs = {r["path"]: r.pop("diff") for r in records if "diff" in r}
    expected = []
    for name, (_, outcome, message, line, column) in TREE.items():
        if mode == "write" and outcome != "failed":
            outcome = "formatted"
        expected.append(expected_record(name, outcome, message, line, column))
    assert records == sorted(expected, key=lambda r: r["path"])
    assert document["mode"] == mode.strip("-")
    # The escapes as written, which a JSON reader would take in any spelling.
    for written in (b'"src/sub/line\\nbreak\\r.sql"', b'"src/sub/q\\"uote\\\\tab\\t.sql"',
                    b'"src/sub/\xef\xbf\xbd\\u001B[31m.sql"'):
        assert written in done.stdout
    outcomes = [r["outcome"] for r in expected]
    assert document["summary"] == {
        outcome: outcomes.count(outcome)
        for outcome in ("formatted", "unchanged", "would_format", "failed")}
    assert document["summary"]["failed"] == 3
    if mode == "--diff":
        # Each record carries its file's diff, as the text format prints it.
        assert set(diffs) == {r["path"] for r in expected if r["outcome"] == "would_format"}
        text = quorlin_main(tmp_path, "--diff", "src").stdout.decode("utf-8", errors="replace")
        for diff in diffs.values():
            assert diff.startswith("--- ") and diff in text
    else:
        assert diffs == {}


def test_json_with_nothing_to_do_and_for_standard_input(tmp_path: Path):
    (tmp_path / "empty").mkdir()
    done = quorlin_main(tmp_path, "--check", "--output_format=json", "empty")
    assert done.returncode == 0
    assert json.loads(done.stdout) == {"mode": "check", "files": [], "summary": {
        "formatted": 0, "unchanged": 0, "would_format": 0, "failed": 0}}
    for stdin, status, record in [
        (SQL, 1, {"path": "-", "outcome": "would_format"}),
        (FORMATTED, 0, {"path": "-", "outcome": "unchanged"}),
        (BAD_SQL, 1, {"path": "-", "outcome": "failed", "message": PLACE_MESSAGE, "line": 1,
                      "column": 8}),
    ]:
        done = quorlin_main(tmp_path, "--check", "--output_format=json", "-", stdin=stdin)
        assert done.returncode == status and done.stderr == b"", done
        assert json.loads(done.stdout)["files"] == [record]


# -- github -------------------------------------------------------------------

# A workflow command: ::name key=value,key=value::message, where a value
# holds no ":" or "," and neither part a line end (all escaped).
COMMAND = re.compile(r"::([a-z-]+)(?: ([^:]*))?::(.*)")


def unescape_data(text: str) -> str:
    return text.replace("%0D", "\r").replace("%0A", "\n").replace("%25", "%")


def unescape_property(text: str) -> str:
    return (text.replace("%0D", "\r").replace("%0A", "\n").replace("%3A", ":")
            .replace("%2C", ",").replace("%25", "%"))


def read_commands(stdout: bytes) -> list[tuple[str, dict[str, str], str]]:
    """The workflow commands of stdout, as the runner reads them; every line
    that is not one is plain log text."""
    commands = []
    for line in stdout.decode("utf-8").split("\n"):
        assert not re.search(r"[\x00-\x08\x0b-\x1f\x7f]", line), line
        match = COMMAND.fullmatch(line)
        if not match:
            assert not line.startswith("::"), line
            continue
        properties = {}
        for part in (match.group(2) or "").split(","):
            key, value = part.split("=", 1)
            properties[key] = unescape_property(value)
        commands.append((match.group(1), properties, unescape_data(match.group(3))))
    return commands


def github_path(name: bytes) -> str:
    # Control characters other than CR and LF come out %-escaped, which the
    # runner shows as written.
    return re.sub(r"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]", lambda m: "%%%02X" % ord(m.group()),
                  shown(name))


@pytest.mark.parametrize("mode", ["--check", "--diff"])
def test_github_commands_for_failures_and_files_that_would_change(tmp_path: Path, mode):
    make_tree(tmp_path)
    done = quorlin_main(tmp_path, mode, "--output_format=github", "src")
    assert done.returncode == 1 and done.stderr == b"", done
    expected = []
    for name, (_, outcome, message, line, column) in TREE.items():
        path = github_path(name)
        if outcome == "would_format":
            expected.append(("error", {"file": path, "title": "quorlin"}, "Would format"))
        elif outcome == "failed":
            properties = {"file": path, "title": "quorlin"}
            if line:
                properties.update(line=str(line), col=str(column))
            expected.append(("error", properties, message))
    commands = read_commands(done.stdout)
    assert sorted(commands, key=repr) == sorted(expected, key=repr)
    # The summary line stays, as the text format prints it.
    assert done.stdout.endswith(b"\nWould format : 4, already formatted : 1, failed : 3\n")
    if mode == "--diff":
        assert done.stdout.count(b"\n+++ ") == 4


def test_github_write_mode_names_failures_only(tmp_path: Path):
    make_tree(tmp_path)
    done = quorlin_main(tmp_path, "--output_format=github", "src")
    assert done.returncode == 1 and done.stderr == b""
    commands = read_commands(done.stdout)
    assert sorted(c[2] for c in commands) == sorted([PLACE_MESSAGE, PLACE_MESSAGE, UTF8_MESSAGE])
    assert done.stdout.count(b"\n") == 3
    assert (tmp_path / "src" / "a.sql").read_bytes() == FORMATTED


# -- the option itself ----------------------------------------------------------

def test_text_is_the_default_and_an_unknown_format_is_an_error(tmp_path: Path):
    make_tree(tmp_path)
    plain = quorlin_main(tmp_path, "--check", "src")
    text = quorlin_main(tmp_path, "--check", "--output_format=json", "--output_format=text", "src")
    # Files are checked in parallel: their lines come in any order.
    assert (text.returncode, sorted(text.stdout.split(b"\n")), sorted(text.stderr.split(b"\n"))) == \
        (plain.returncode, sorted(plain.stdout.split(b"\n")), sorted(plain.stderr.split(b"\n")))
    assert plain.stdout.endswith(b"\nWould format : 4, already formatted : 1, failed : 3\n")

    for value in ("xml", "JSON", ""):
        fresh = tmp_path / f"fresh-{value}"
        fresh.mkdir()
        done = quorlin_main(fresh, "--check", f"-output_format={value}", "src")
        assert (done.returncode, done.stdout) == (1, b"")
        assert done.stderr == f'ERROR : Unknown output format "{value}" (text, github or json)\n'.encode()
        # Nothing was set up: no log or settings folder.
        assert list(fresh.iterdir()) == []
        done = quorlin_main(fresh, "--check", f"--output_format={value}", "-output_format=json")
        assert done.returncode == 0 and json.loads(done.stdout)["files"] == [], done  # the last counts
