"""Runs under hostile conditions: closed standard streams, odd arguments,
protected files, concurrent runs and writers, few descriptors. A user's file
either ends formatted, with only whitespace and keyword letter case changed,
or stays byte for byte as it was, with its protection.
"""

from __future__ import annotations

import ctypes
import os
import stat
import subprocess
from pathlib import Path

import pytest

import quorlin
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


def test_deep_nesting_fails_alone_and_quickly(tmp_path: Path):
    # 200 KB of nesting would take some 5 GB formatted.
    (tmp_path / "deep.sql").write_bytes(b"(a" * 100_000)
    (tmp_path / "x.sql").write_bytes(SQL)
    done = run_cli(tmp_path, "deep.sql", "x.sql", timeout=60)
    assert success_lines(done.stdout) == [b"x.sql"]
    assert done.stderr == (b"ERROR : the formatted text would pass 64 times the size of the file "
                           b"plus 64 MiB, so the file was left as it is with the file : deep.sql\n")
    assert (tmp_path / "deep.sql").read_bytes() == b"(a" * 100_000
    assert_formatted(tmp_path / "x.sql")
    messages = [m for _, m in log_entries(tmp_path / "quorlin")]
    assert messages.count(b"the formatted text would pass 64 times the size of the file plus "
                          b"64 MiB, so the file was left as it is") == 1


def test_memory_running_out_fails_one_file(tmp_path: Path):
    # Below the bound, but more than the process may take.
    (tmp_path / "deep.sql").write_bytes(b"(a" * 10_000_000)
    (tmp_path / "x.sql").write_bytes(SQL)
    code = (
        "import resource, sys, quorlin\n"
        "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, resource.RLIM_INFINITY))\n"
        "quorlin.run_cli(sys.argv[1:])\n"
    )
    done = run_python(tmp_path, code, "deep.sql", "x.sql")
    assert done.returncode == 0, done
    assert success_lines(done.stdout) == [b"x.sql"]
    assert done.stderr == b"ERROR : Cannot allocate memory (os error 12) with the file : deep.sql\n"
    assert (tmp_path / "deep.sql").stat().st_size == 20_000_000


def as_plain_owner() -> None:
    """For a child run as root: drop the capabilities that let root write any
    file and keep set-id bits through a write, so that it meets a file's
    protection as its non-root owner does."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_capbset_drop = 24
    # CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_FSETID
    for capability in (1, 2, 3, 4):
        if libc.prctl(pr_capbset_drop, capability, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")


@pytest.fixture
def user_folder(tmp_path: Path):
    """A folder, its owner, and a preexec_fn under which a child meets the
    files' protection as their non-root owner would."""
    yield tmp_path, (os.getuid(), os.getgid()), as_plain_owner if os.geteuid() == 0 else None


def user_files(folder: Path, owner, modes: dict[str, int]) -> None:
    for name, mode in modes.items():
        path = folder / name
        path.write_bytes(SQL)
        os.chown(path, *owner)
        path.chmod(mode)


def test_files_their_owner_may_not_write_stay_as_they_were(user_folder):
    folder, owner, become_user = user_folder
    user_files(folder, owner, {"r444.sql": 0o444, "r400.sql": 0o400, "w644.sql": 0o644})
    done = run_python(folder, "import quorlin\nquorlin.run_cli(['.'])\n", preexec_fn=become_user)
    assert done.returncode == 0, done
    assert [p.rsplit(b"/", 1)[1] for p in success_lines(done.stdout)] == [b"w644.sql"]
    assert sorted(done.stderr.splitlines()) == [
        b"ERROR : Permission denied (os error 13) with the file : " + os.fsencode(folder / name)
        for name in ("r400.sql", "r444.sql")]
    for name, mode in (("r444.sql", 0o444), ("r400.sql", 0o400)):
        assert (folder / name).read_bytes() == SQL
        assert stat.S_IMODE((folder / name).stat().st_mode) == mode
    assert_formatted(folder / "w644.sql")


def test_set_id_bits_are_kept(user_folder):
    folder, owner, become_user = user_folder
    modes = {"suid.sql": 0o4755, "sgid.sql": 0o2750, "both.sql": 0o6755}
    user_files(folder, owner, modes)
    done = run_python(folder, "import quorlin\nquorlin.run_cli(['.'])\n", preexec_fn=become_user)
    assert done.returncode == 0, done
    assert done.stderr == b""
    for name, mode in modes.items():
        assert_formatted(folder / name)
        assert stat.S_IMODE((folder / name).stat().st_mode) == mode, name
        assert (folder / name).stat().st_uid == owner[0]


def attributes(path: Path) -> dict[str, bytes]:
    return {name: os.getxattr(path, name) for name in os.listxattr(path)}


def acl(path: Path) -> bytes:
    return subprocess.run(["getfacl", "--omit-header", "--absolute-names", str(path)],
                          check=True, capture_output=True).stdout


def test_acl_and_extended_attributes_are_kept(tmp_path: Path):
    src = tmp_path / "src"
    src.mkdir()
    # Its group may only read, whatever the mode's group bits (the ACL mask)
    # say; the folder's default ACL would give a new file more.
    guarded, plain = src / "guarded.sql", src / "plain.sql"
    for path in (guarded, plain):
        path.write_bytes(SQL)
        path.chmod(0o640)
    subprocess.run(["setfacl", "-m", "u:65534:rw-,g::r--", str(guarded)], check=True)
    subprocess.run(["setfacl", "-d", "-m", "g::rw-,o::rw-", str(src)], check=True)
    os.setxattr(guarded, "user.origin", b"repo")
    if os.geteuid() == 0:
        os.setxattr(guarded, "trusted.mark", b"\x00\x01")
    before = {path: (acl(path), attributes(path), path.stat().st_mode) for path in (guarded, plain)}

    done = run_cli(tmp_path, "src")
    assert done.stderr == b""
    for path in (guarded, plain):
        assert_formatted(path)
        assert (acl(path), attributes(path), path.stat().st_mode) == before[path], path


def test_bytes_appended_during_a_run_are_never_lost(tmp_path: Path):
    # Appended while the large file is being formatted: either the run
    # leaves the file to the writer, or the bytes come after its new text.
    (tmp_path / "big.sql").write_bytes(SQL * 600_000)
    code = (
        "import threading, time, quorlin\n"
        "done = threading.Event()\n"
        "def append():\n"
        "    n = 0\n"
        "    while not done.is_set() or n < 20:\n"
        "        with open('big.sql', 'ab') as f: f.write(b'-- appended %d\\n' % n)\n"
        "        n += 1\n"
        "        time.sleep(0.002)\n"
        "    open('count', 'w').write(str(n))\n"
        "writer = threading.Thread(target=append)\n"
        "writer.start()\n"
        "quorlin.run_cli(['big.sql'])\n"
        "done.set()\n"
        "writer.join()\n"
    )
    done = run_python(tmp_path, code)
    assert done.returncode == 0, done
    count = int((tmp_path / "count").read_text())
    text = (tmp_path / "big.sql").read_bytes()
    missing = [n for n in range(count) if b"-- appended %d\n" % n not in text]
    assert missing == []
    if done.stderr:
        assert done.stderr == (b"ERROR : the file changed while it was being formatted, so it was "
                               b"left as it is with the file : big.sql\n")


def test_a_low_limit_on_open_files_slows_the_run_instead_of_failing_files(tmp_path: Path):
    files = sql_tree(tmp_path / "src", 3000)
    code = (
        "import resource, quorlin\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (16, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))\n"
        "quorlin.run_cli(['src'])\n"
    )
    done = run_python(tmp_path, code)
    assert done.returncode == 0, done
    assert done.stderr == b""
    assert len(success_lines(done.stdout)) == 3000
    for path in files:
        assert_formatted(path)


def test_a_link_named_like_a_script_to_another_file_is_not_followed(tmp_path: Path):
    # In a checkout, sql/x.sql -> ../.git/config would print the token into a
    # CI log (--diff) or rewrite the configuration.
    config = b"[http]\n\textraheader = AUTHORIZATION: basic c2VjcmV0\n"
    (tmp_path / ".git").mkdir()
    (tmp_path / ".git" / "config").write_bytes(config)
    sql_tree(tmp_path / "sql", 1)
    os.symlink("../.git/config", tmp_path / "sql" / "x.sql")
    os.symlink("f0.sql", tmp_path / "sql" / "alias.sql")
    code = "import sys, quorlin\nsys.exit(quorlin.main(sys.argv[1:]))\n"
    diff = run_python(tmp_path, code, "--diff", ".")
    assert diff.returncode == 1, diff
    assert b"extraheader" not in diff.stdout + diff.stderr
    assert diff.stdout.endswith(b"\nWould format : 1, already formatted : 0, failed : 0\n")
    done = run_python(tmp_path, code, ".")
    assert done.returncode == 0, done
    assert len(success_lines(done.stdout)) == 1
    assert (tmp_path / ".git" / "config").read_bytes() == config
    assert_formatted(tmp_path / "sql" / "f0.sql")
    assert [m for _, m in log_entries(tmp_path / "quorlin")].count(
        b"The symbolic link " + os.fsencode(tmp_path / "sql" / "x.sql")
        + b" leads to a file whose name does not end in .sql, so it was skipped") == 2


# Names a checkout may carry, and how every message shows them.
CONTROL_NAMES = [
    ("x\necho INJECTED #.sql", b"x\\necho INJECTED #.sql"),
    ("tab\there.sql", b"tab\\there.sql"),
    ("cr\rback.sql", b"cr\\rback.sql"),
    ("esc\x1b[2J\x1b]0;t\x07.sql", b"esc\\x1b[2J\\x1b]0;t\\x07.sql"),
    ("del\x7f\x01.sql", b"del\\x7f\\x01.sql"),
]


@pytest.mark.parametrize("mode", ["write", "--check"])
def test_control_characters_in_names_are_escaped_on_the_console(tmp_path: Path, mode):
    src = tmp_path / "src"
    src.mkdir()
    for name, _ in CONTROL_NAMES:
        (src / name).write_bytes(SQL)
    (src / "bad\n.sql").write_bytes(b"select \xff;\n")
    done = run_python(tmp_path, "import sys, quorlin\nsys.exit(quorlin.main(sys.argv[1:]))\n",
                      "src", *([] if mode == "write" else [mode]))
    assert done.returncode == 1, done
    assert done.stderr == (b"ERROR : stream did not contain valid UTF-8 with the file : "
                           b"src/bad\\n.sql\n")
    shown = sorted(b"src/" + escaped for _, escaped in CONTROL_NAMES)
    if mode == "write":
        assert sorted(success_lines(done.stdout)) == shown
    else:
        body, summary = done.stdout.rsplit(b"\n\nWould format : ", 1)
        assert summary == b"5, already formatted : 0, failed : 1\n"
        parts = (b"\n" + body).split(b"\n\nWould format the file : ")
        assert parts[0] == b"" and sorted(parts[1:]) == shown, done.stdout
    for name, _ in CONTROL_NAMES:
        assert ((src / name).read_bytes() == SQL) == (mode != "write")


def test_log_entries_and_reports_stay_one_line_each(tmp_path: Path):
    # A settings value and a link's name reach the log; a logs path reaches
    # the status report.
    conf = tmp_path / "conf"
    conf.mkdir()
    (conf / "settings.json").write_bytes(
        b'{"keywords_case": "x\\n[2026-01-01 00:00:00] [ERROR] [src/a.cpp:1] : forged\\u001b[0m"}')
    (tmp_path / "src").mkdir()
    (tmp_path / "outside.sql").write_bytes(SQL)
    os.symlink(tmp_path / "outside.sql", tmp_path / "src" / "l\nx.sql")

    done = run_cli(tmp_path, "src", "--settings_path=conf")
    assert done.stdout == b"" and done.stderr.count(b"\n") == 1
    run_cli(tmp_path, "src")
    messages = [m for _, m in log_entries(tmp_path / "quorlin")]  # each line one entry
    assert b"Unsupported case : 'x\\n[2026-01-01 00:00:00] [ERROR] [src/a.cpp:1] : forged\\x1b[0m'" \
        in messages
    assert any(m.startswith(b"The symbolic link src/l\\nx.sql leads outside") for m in messages)

    done = run_cli(tmp_path, "--status", "--logs_path=L\n\x1b[1m")
    assert done.stdout == b"\nParsed paths :\nLogs path : L\\n\\x1b[1m\nSettings path : " + \
        os.fsencode(os.path.realpath(tmp_path)) + b"/quorlin/settings.json\n\n"


@pytest.mark.parametrize("source", ["/dev/zero", "yes"])
def test_standard_input_that_never_ends_fails_within_a_bound(tmp_path: Path, source):
    code = (
        "import resource, sys, quorlin\n"
        "resource.setrlimit(resource.RLIMIT_AS, (2 << 30, resource.RLIM_INFINITY))\n"
        "sys.exit(quorlin.main(['-']))\n"
    )
    if source == "yes":
        with subprocess.Popen(["yes", "select a from t;"], stdout=subprocess.PIPE) as writer:
            done = run_python(tmp_path, code, stdin=writer.stdout, timeout=60)
            writer.kill()
    else:
        with open(source, "rb") as endless:
            done = run_python(tmp_path, code, stdin=endless, timeout=60)
    assert (done.returncode, done.stdout) == (1, b""), done
    assert done.stderr == b"ERROR : File too large (os error 27) with the file : -\n"
    assert [m for _, m in log_entries(tmp_path / "quorlin")] == [b"File too large (os error 27)"]


IN_CLOSED = b"ERROR : the standard input is closed with the file : -\n"
OUT_CLOSED = b"ERROR : the standard output is closed with the file : -\n"


@pytest.mark.parametrize("closed, args, status, stderr", [
    ((0,), ["-"], 1, IN_CLOSED),
    ((0,), ["-", "--check"], 1, IN_CLOSED),
    ((0, 1), ["-"], 1, IN_CLOSED),
    ((1,), ["-"], 1, OUT_CLOSED),
    ((1,), ["-", "--diff"], 1, OUT_CLOSED),
    # --check answers by its status alone.
    ((1,), ["-", "--check"], 0, b""),
])
def test_pipe_with_a_closed_stream_fails(tmp_path: Path, closed, args, status, stderr):
    code = (
        "import os, sys, quorlin\n"
        f"for fd in {closed!r}: os.close(fd)\n"
        "sys.exit(quorlin.main(sys.argv[1:]))\n"
    )
    formatted = quorlin.format_text(SQL.decode()).encode()
    done = run_python(tmp_path, code, *args, input=formatted)
    assert (done.returncode, done.stderr) == (status, stderr), done
    assert done.stdout == b""
    if stderr:
        assert [m for _, m in log_entries(tmp_path / "quorlin")] == [stderr[8:-len(" with the file : -\n")]]


# (folders and files made first, arguments, the .gitignore files looked at
# and their content afterwards, None for none)
GITIGNORE_CASES = [
    ({"fmt.json": b"{}"}, ["--settings_path=./fmt.json"], {".gitignore": None}),
    ({"config/fmt.json": b"{}"}, ["--settings_path=config/fmt.json"], {"config/.gitignore": None}),
    ({"config/x": b""}, ["--settings_path=config"], {"config/.gitignore": None}),
    ({"logs/.gitignore": b"!keep\n"}, ["--logs_path=logs"], {"logs/.gitignore": b"!keep\n"}),
    ({"logs/x": b""}, ["--logs_path=logs", "--settings_path=new/conf"],
     {"logs/.gitignore": None, "new/conf/.gitignore": b"*"}),
    ({"ours/.gitignore": b"*"}, ["--settings_path=ours"], {"ours/.gitignore": b"*"}),
    # One folder for both: one line.
    ({"cfg/x": b""}, ["--logs_path=cfg", "--settings_path=cfg"], {"cfg/.gitignore": None}),
]


@pytest.mark.parametrize("made, args, after", GITIGNORE_CASES)
def test_a_gitignore_goes_only_into_quorlins_own_folders(tmp_path: Path, made, args, after):
    for name, data in made.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(data)
    done = run_cli(tmp_path, "--status", *args)
    assert done.stderr == b""
    for name, data in after.items():
        path = tmp_path / name
        assert (path.read_bytes() if path.exists() else None) == data, name
    logs = next((a.split("=", 1)[1] for a in args if a.startswith("--logs_path=")), "quorlin")
    left_alone = [m for _, m in log_entries(tmp_path / logs) if b"no .gitignore" in m]
    assert len(left_alone) == sum(data is None or data == b"!keep\n" for data in after.values())


def tree_state(root: Path) -> dict[str, tuple]:
    """Every entry under root, links not followed: a link's target, a file's
    bytes and modification time, a folder's mode."""
    state = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = Path(folder) / name
            info = path.lstat()
            if stat.S_ISLNK(info.st_mode):
                state[str(path.relative_to(root))] = ("link", os.readlink(path))
            elif stat.S_ISREG(info.st_mode):
                state[str(path.relative_to(root))] = (path.read_bytes(), info.st_mtime_ns)
            else:
                state[str(path.relative_to(root))] = ("folder", info.st_mode)
    return state


LINK_MESSAGE = b"ERROR : A symbolic link stands where quorlin keeps its own file, so nothing was written : "

# (links planted in the checkout, arguments, the link named by the error line)
OWN_LINK_CASES = [
    ({"quorlin/logs.txt": "../../out/bashrc"}, [], "{real}/quorlin/logs.txt"),
    ({"quorlin/logs.txt": "../../out/big.txt"}, [], "{real}/quorlin/logs.txt"),
    ({"quorlin": "../out"}, [], "{real}/quorlin"),
    ({"quorlin": "../out"}, ["--logs_path=logs"], "{real}/quorlin"),
    ({"quorlin/settings.json": "../../out/conf.json"}, [], "{real}/quorlin/settings.json"),
    ({"quorlin/.gitignore": "../../out/bashrc"}, [], "{real}/quorlin/.gitignore"),
    ({"logs/logs.txt": "../../out/bashrc"}, ["--logs_path=logs"], "logs/logs.txt"),
    ({"conf/settings.json": "../../out/conf.json"}, ["--settings_path=conf"], "conf/settings.json"),
    # A link inside the folder is refused as well.
    ({"quorlin/logs.txt": "other.txt"}, [], "{real}/quorlin/logs.txt"),
]


@pytest.mark.parametrize("links, args, named", OWN_LINK_CASES)
def test_own_files_are_never_written_through_a_link(tmp_path: Path, links, args, named):
    out, work = tmp_path / "out", tmp_path / "work"
    out.mkdir()
    (out / "bashrc").write_bytes(b"# the user's shell\n")
    (out / "big.txt").write_bytes(b"x" * 1_000_000)
    (out / "conf.json").write_bytes(b'{"keywords_case": "lower", "mine": 1}')
    (work / "src").mkdir(parents=True)
    (work / "src" / "x\necho INJECTED #.sql").write_bytes(SQL)
    for name, target in links.items():
        (work / name).parent.mkdir(parents=True, exist_ok=True)
        os.symlink(target, work / name)
    before = tree_state(tmp_path)
    for mode in (["--check"], []):
        done = run_python(work, "import sys, quorlin\nsys.exit(quorlin.main(sys.argv[1:]))\n",
                          *mode, ".", *args)
        assert (done.returncode, done.stdout) == (1, b""), done
        real = os.path.realpath(work)
        assert done.stderr == LINK_MESSAGE + named.format(real=real).encode() + b"\n"
        assert tree_state(tmp_path) == before


def test_paths_the_user_names_are_followed(tmp_path: Path):
    out, work = tmp_path / "out", tmp_path / "work"
    (out / "logs").mkdir(parents=True)
    (out / "conf.json").write_bytes(b'{"keywords_case": "lower"}')
    (work / "src").mkdir(parents=True)
    (work / "src" / "x.sql").write_bytes(SQL)
    os.symlink(out / "logs", work / "logs")
    os.symlink(out / "conf.json", work / "conf.json")
    done = run_cli(work, "src", "--logs_path=logs", "--settings_path=conf.json")
    assert success_lines(done.stdout) == [b"src/x.sql"] and done.stderr == b""
    assert b"select" in (work / "src" / "x.sql").read_bytes()
    assert (out / "logs" / ".gitignore").exists() is False  # a folder quorlin did not create
    assert not (work / "quorlin").exists()
