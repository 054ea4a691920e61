"""What editors use besides the language server: --line_ranges on files and on
`-`, --stdin_filename, and a real editor (Neovim) formatting through the
server."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import quorlin
from conftest import child_env
from test_console import command, snapshot

STATEMENTS = ["select a from t;", "select b, c from u where c = 1;", "select d from v;"]
TEXT = "\n".join(STATEMENTS) + "\n"
BAD_SQL = b"select 1;\nselect 'open\n"


def formatted(statement: str, settings=None) -> str:
    """A statement formatted alone, without the whitespace the layout puts around it."""
    return quorlin.format_text(statement, settings).strip()


def expected(touched: set[int], settings=None) -> str:
    return "\n".join(formatted(s, settings) if i in touched else s
                     for i, s in enumerate(STATEMENTS)) + "\n"


def stable_settings(root: Path) -> Path:
    folder = root / "conf"
    folder.mkdir()
    (folder / "settings.json").write_text('{"stable_indentation": true}')
    return folder


# (--line_ranges values, the statements they touch)
RANGE_CASES = [
    (["2-2"], {1}),
    (["1-1", "3-3"], {0, 2}),
    (["--line_ranges=1-3"], {0, 1, 2}),
    (["4-9"], set()),
]


@pytest.mark.parametrize("ranges, touched", RANGE_CASES)
def test_line_ranges_format_only_the_touched_statements(tmp_path: Path, ranges, touched):
    args = [r if r.startswith("--") else f"--line_ranges={r}" for r in ranges]
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "a.sql").write_text(TEXT)
    done = command(tmp_path, "src/a.sql", *args)
    assert done.returncode == 0, done
    assert (tmp_path / "src" / "a.sql").read_text() == expected(touched)
    piped = command(tmp_path, "-", *args, stdin=TEXT.encode())
    assert (piped.returncode, piped.stderr) == (0, b"")
    assert piped.stdout.decode() == expected(touched)


def test_line_ranges_with_check_and_diff(tmp_path: Path):
    conf = stable_settings(tmp_path)
    # The first statement is formatted already, the second is not.
    text = formatted(STATEMENTS[0], conf) + "\n" + STATEMENTS[1] + "\n"
    first_lines = text.count("\n") - 1
    (tmp_path / "a.sql").write_text(text)
    settings = f"--settings_path={conf}"
    clean = command(tmp_path, "a.sql", "--check", f"--line_ranges=1-{first_lines}", settings)
    assert clean.returncode == 0, clean
    assert clean.stdout == b"\nWould format : 0, already formatted : 1, failed : 0\n"
    second = f"--line_ranges={first_lines + 1}-{first_lines + 1}"
    dirty = command(tmp_path, "a.sql", "--check", second, settings)
    assert dirty.returncode == 1
    assert dirty.stdout.startswith(b"\nWould format the file : a.sql\n")
    diff = command(tmp_path, "a.sql", "--diff", second, settings)
    assert diff.returncode == 1
    removed = [line for line in diff.stdout.decode().splitlines() if line.startswith("-")]
    assert removed == ["--- a.sql", "-" + STATEMENTS[1]]
    assert (tmp_path / "a.sql").read_text() == text
    for args, status in (([f"--line_ranges=1-{first_lines}"], 0), ([second], 1)):
        piped = command(tmp_path, "-", "--check", settings, *args, stdin=text.encode())
        assert (piped.returncode, piped.stdout, piped.stderr) == (status, b"", b"")


@pytest.mark.parametrize("value", ["0-2", "3-2", "x", "3", "1-", "-4", "1-99999999999"])
def test_invalid_line_ranges_end_the_run_before_it_starts(tmp_path: Path, value):
    (tmp_path / "a.sql").write_text(TEXT)
    done = command(tmp_path, "a.sql", f"--line_ranges={value}")
    assert done.returncode == 1 and done.stdout == b""
    assert done.stderr == (f"ERROR : The line range {value} is not START-END with "
                           "1 <= START <= END\n").encode()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.sql"]
    assert (tmp_path / "a.sql").read_text() == TEXT


def require_no_settings_above(folder: Path) -> None:
    """Skips when a folder above the test's holds quorlin/settings.json, which
    would serve its files."""
    for parent in folder.resolve().parents:
        if (parent / "quorlin" / "settings.json").is_file():
            pytest.skip(f"{parent}/quorlin/settings.json would serve the test's files")


def project(root: Path, settings: str | None) -> Path:
    """root/proj with its settings (if any) and an empty folder to run in."""
    (root / "proj" / "deep" / "er").mkdir(parents=True)
    if settings is not None:
        (root / "proj" / "quorlin").mkdir()
        (root / "proj" / "quorlin" / "settings.json").write_text(settings)
    (root / "run").mkdir()
    return root / "proj"


def test_stdin_filename_finds_the_settings_and_creates_nothing(tmp_path: Path):
    proj = project(tmp_path, '{"keywords_case": "lower", "tabulation_format": "space2"}')
    before = snapshot(tmp_path)
    name = "../proj/deep/er/q.sql"
    done = command(tmp_path / "run", "-", f"--stdin_filename={name}", stdin=TEXT.encode())
    assert (done.returncode, done.stderr) == (0, b"")
    assert done.stdout.decode() == quorlin.format_text(TEXT, proj / "quorlin")
    assert b"from" in done.stdout and b"FROM" not in done.stdout
    ranged = command(tmp_path / "run", "-", f"--stdin_filename={name}", "--line_ranges=2-2",
                     stdin=TEXT.encode())
    assert ranged.stdout.decode() == expected({1}, proj / "quorlin")
    # A file that does not exist yet, with no settings above it: the defaults.
    require_no_settings_above(tmp_path)
    elsewhere = command(tmp_path / "run", "-", "--stdin_filename=new/q.sql", stdin=TEXT.encode())
    assert elsewhere.stdout.decode() == quorlin.format_text(TEXT)
    # The settings file is read as it is (not completed on disk), and no log
    # or settings folder appears anywhere.
    assert snapshot(tmp_path) == before
    assert sorted(p.name for p in (tmp_path / "run").iterdir()) == []


def test_stdin_filename_names_the_text_in_messages(tmp_path: Path):
    project(tmp_path, None)
    name = "../proj/deep/er/q.sql"
    run = tmp_path / "run"
    for args in (["-"], ["-", "--check"], ["-", "--diff"]):
        done = command(run, *args, f"--stdin_filename={name}", stdin=BAD_SQL)
        assert (done.returncode, done.stdout) == (1, b"")
        assert done.stderr == (b"ERROR : Unterminated string literal at Line: 2, Column: 8 "
                               b"with the file : " + name.encode() + b"\n")
    diff = command(run, "-", "--diff", f"--stdin_filename={name}", stdin=TEXT.encode())
    assert diff.returncode == 1
    assert diff.stdout.startswith(f"--- {name}\n+++ {name}\n@@ -1,".encode())
    check = command(run, "--check", "-", f"--stdin_filename={name}", stdin=TEXT.encode())
    assert (check.returncode, check.stdout) == (1, b"")
    same = quorlin.format_text(TEXT).encode()
    check = command(run, "--check", "-", f"--stdin_filename={name}", stdin=same)
    assert (check.returncode, check.stdout, check.stderr) == (0, b"", b"")
    assert list(run.iterdir()) == []


def test_empty_stdin_filename_is_not_given(tmp_path: Path):
    done = command(tmp_path, "-", "--stdin_filename=", stdin=BAD_SQL)
    assert done.stderr.endswith(b" with the file : -\n")
    # As `-` alone does: the log folder and the settings are set up.
    assert (tmp_path / "quorlin" / "settings.json").is_file()


def test_stdin_filename_with_refused_settings(tmp_path: Path):
    proj = project(tmp_path, '{"keywords_case": 5}')
    done = command(tmp_path / "run", "-", "--stdin_filename=../proj/q.sql", stdin=TEXT.encode())
    assert (done.returncode, done.stdout) == (1, b"")
    path = str((proj / "quorlin" / "settings.json").resolve()).encode()
    assert done.stderr.startswith(b"ERROR : The settings could not be loaded (settings path : ")
    assert path in done.stderr and b"expected a string" in done.stderr
    assert list((tmp_path / "run").iterdir()) == []


NVIM_INIT = """
local ok, failure = pcall(function()
  local id = vim.lsp.start_client({
    name = "quorlin",
    cmd = SERVER,
    root_dir = vim.fn.getcwd(),
  })
  assert(id, "the server did not start")
  vim.lsp.buf_attach_client(0, id)
  assert(vim.wait(20000, function()
    local client = vim.lsp.get_client_by_id(id)
    return client ~= nil and client.initialized
  end, 20), "the server did not answer initialize")
  if vim.lsp.buf.format then
    vim.lsp.buf.format({ timeout_ms = 20000 })
  else
    vim.lsp.buf.formatting_sync(nil, 20000)
  end
  vim.cmd("write")
end)
if not ok then
  io.stderr:write(tostring(failure) .. "\\n")
  vim.cmd("cquit 3")
end
vim.cmd("qall!")
"""


def test_neovim_formats_through_its_language_client(tmp_path: Path):
    nvim = shutil.which("nvim")
    if nvim is None:
        assert os.environ.get("CI") != "true", "Neovim is not installed (Debian package neovim)"
        pytest.skip("Neovim is not installed (Debian package neovim)")
    text = "select a, b from t where a = 'é' and b in (1, 2);\nselect c from u;\n"
    (tmp_path / "q.sql").write_text(text)
    (tmp_path / "by_command.sql").write_text(text)
    # First, so that both find the settings file that the command makes.
    by_command = command(tmp_path, "by_command.sql")
    assert by_command.returncode == 0, by_command
    server = [sys.executable, "-c", "import sys, quorlin; sys.exit(quorlin.main(['--lsp']))"]
    init = tmp_path / "init.lua"
    init.write_text(f"local SERVER = {lua_list(server)}\n"
                    "vim.api.nvim_create_autocmd('VimEnter', { callback = function()\n"
                    + NVIM_INIT + "end })\n")
    done = subprocess.run([nvim, "--headless", "--clean", "-u", str(init), "q.sql"], cwd=tmp_path,
                          capture_output=True, env=child_env(), timeout=120,
                          stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done
    assert (tmp_path / "q.sql").read_bytes() == (tmp_path / "by_command.sql").read_bytes()
    assert (tmp_path / "q.sql").read_text() != text


def lua_list(items: list[str]) -> str:
    return "{" + ", ".join(json.dumps(item) for item in items) + "}"
