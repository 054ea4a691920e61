"""Stress and faults through the installed module: concurrent runs on
overlapping folders, files that change under a run, a full disk, and inputs at
the edges. A user's file either ends formatted, with only whitespace and
keyword letter case changed, or stays byte for byte as it was.

The slowest cases (files of 10 and 100 MB) run only with QUORLIN_SLOW_TESTS=1, which
`make test` sets.
"""

from __future__ import annotations

import os
import random
import re
import resource
import signal
import subprocess
import sys
import threading
from pathlib import Path

import pytest

from conftest import POOL_MESSAGE, child_env, log_entries, run_cli, run_python, success_lines

slow = pytest.mark.skipif(os.environ.get("QUORLIN_SLOW_TESTS") != "1",
                          reason="slow: set QUORLIN_SLOW_TESTS=1")

# Words and single symbols: two texts with the same list differ only in
# whitespace and letter case. Whitespace taken out between two words, or put
# into a literal, changes the list.
SOLID = re.compile(rb"\w+|[^\w\s]")


def solid(data: bytes) -> list[bytes]:
    return [t.lower() for t in SOLID.findall(data)]


def make_sql(rng: random.Random, statements: int) -> bytes:
    """Unformatted SQL, keywords in lower case, so that formatting changes it."""
    out = []
    for _ in range(statements):
        col = rng.choice(["id", "name", "total", "o.amount", "c.region"])
        kind = rng.randrange(4)
        if kind == 0:
            out.append(f"select {col}, count(*) from orders o join customers c on c.id = o.cid "
                       f"where {col} in (select x from t where y = 'it''s {rng.randrange(99)}') "
                       f"group by {col};")
        elif kind == 1:
            rows = ", ".join(f"({rng.randrange(999)}, 'n{rng.randrange(99)}')" for _ in range(5))
            out.append(f"insert into t (a, b) values {rows};")
        elif kind == 2:
            out.append(f"-- note {rng.randrange(99)}\ncreate table t{rng.randrange(99)} "
                       f"(id integer not null, name varchar(20));")
        else:
            out.append(f"update t set b = /* c */ 'x y' where a = {rng.randrange(99)};")
    return ("\n".join(out) + "\n").encode()


def make_tree(root: Path, folders: list[str], files_each: int, seed: int) -> dict[Path, bytes]:
    rng = random.Random(seed)
    originals = {}
    for folder in folders:
        (root / folder).mkdir(parents=True)
        for i in range(files_each):
            path = root / folder / f"q{i:03d}.sql"
            data = make_sql(rng, 1 + rng.randrange(6))
            path.write_bytes(data)
            originals[path] = data
    return originals


def assert_safe(path: Path, original: bytes, must_change: bool = True) -> None:
    now = path.read_bytes()
    assert solid(now) == solid(original), path
    if must_change:
        assert now != original, path


def all_entries(root: Path) -> set[Path]:
    return {p for p in root.rglob("*")}


def set_up(cwd: Path) -> None:
    # The first run creates the settings; the tests below start from there.
    run_cli(cwd, "--status")


THREADS = """
import sys, threading, quorlin
failures = []
def run(args):
    try:
        quorlin.run_cli(args)
    except BaseException as e:
        failures.append(repr(e))
runs = [threading.Thread(target=run, args=(group.split("|"),)) for group in sys.argv[1:]]
for t in runs: t.start()
for t in runs: t.join()
print(failures, file=sys.stderr)
sys.exit(1 if failures else 0)
"""


def test_two_threads_and_two_processes_on_overlapping_folders(tmp_path: Path):
    data = tmp_path / "data"
    originals = make_tree(data, ["a", "b", "shared", "shared/deep"], 40, seed=1)
    before = all_entries(data)
    set_up(tmp_path)
    a, b, shared = (str(data / n) for n in ("a", "b", "shared"))
    groups = [[f"{a}|{shared}", f"{b}|{shared}"], [f"{shared}|{a}", f"{b}|{shared}/deep"]]
    procs = [subprocess.Popen([sys.executable, "-c", THREADS, *g], cwd=tmp_path, env=child_env(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) for g in groups]
    results = [p.communicate(timeout=300) for p in procs]
    # A file that another run rewrote after this run read it is left to that
    # run and reported; there is no other ERROR line and no exception. Every
    # folder is formatted by more than one run (a and b by both processes, as
    # well as shared), so any file of the tree may be reported.
    changed = []
    for p, (out, err) in zip(procs, results):
        assert p.returncode == 0, err
        assert err.endswith(b"[]\n"), err
        for line in err.splitlines()[:-1]:
            match = ERROR_LINE.fullmatch(line)
            assert match and match.group(1) == CHANGED, line
            assert match.group(2).startswith(str(data).encode() + b"/"), line
        changed.append(len(err.splitlines()) - 1)
    # Each run reports each of its files once; files under both of a run's
    # folders count once.
    reported = [sorted(success_lines(out)) for out, _ in results]
    per_folder = {n: 40 for n in ("a", "b", "shared/deep")}
    per_folder["shared"] = 80
    expected = [(per_folder["a"] + per_folder["shared"]) + (per_folder["b"] + per_folder["shared"]),
                (per_folder["shared"] + per_folder["a"]) + (per_folder["b"] + per_folder["shared/deep"])]
    assert [len(r) + n for r, n in zip(reported, changed)] == expected
    # Nothing lost, nothing left behind (no stray temporary files), every
    # file formatted with the same words and symbols.
    assert all_entries(data) == before
    for path, original in originals.items():
        assert_safe(path, original)
    # One pool line per run, and the files left to another run.
    assert sorted(m for _, m in log_entries(tmp_path / "quorlin")) == sorted(
        [POOL_MESSAGE] * 4 + [CHANGED] * sum(changed))


ERROR_LINE = re.compile(rb"ERROR : (.*) with the file : (.*)")
CHANGED = b"the file changed while it was being formatted, so it was left as it is"


def test_files_removed_unreadable_or_replaced_by_a_folder_during_a_run(tmp_path: Path,
                                                                      unlistable_folder_preexec):
    data = tmp_path / "data"
    originals = make_tree(data, [f"f{i}" for i in range(10)], 300, seed=2)
    set_up(tmp_path)
    victims = {"removed": [], "unreadable": [], "folder": []}
    paths = sorted(originals)
    for i, kind in enumerate(victims):
        victims[kind] = paths[i::97][:8]
    proc = subprocess.Popen([sys.executable, "-c", "import sys, quorlin; quorlin.run_cli(sys.argv[1:])",
                             str(data)], cwd=tmp_path, env=child_env(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=unlistable_folder_preexec)
    # Change the victims as soon as the run has begun writing.
    first = os.read(proc.stdout.fileno(), 1)  # unbuffered: communicate() reads the rest
    for path in victims["removed"]:
        path.unlink()
    for path in victims["unreadable"]:
        path.chmod(0)
    for path in victims["folder"]:
        path.unlink()
        path.mkdir()
    out, err = proc.communicate(timeout=300)
    out = first + out
    assert proc.returncode == 0, err
    done = set(success_lines(out))
    failed = {}
    for line in err.splitlines():
        match = ERROR_LINE.fullmatch(line)
        assert match, line
        failed[match.group(2)] = match.group(1)
    errors = {"removed": b"(os error 2)", "unreadable": b"(os error 13)", "folder": b"(os error 21)"}
    hit = 0
    for kind, paths_of_kind in victims.items():
        for path in paths_of_kind:
            key = str(path).encode()
            # Either formatted before the change, or reported; never both.
            assert (key in done) != (key in failed), path
            if key in failed:
                hit += 1
                assert failed[key].endswith(errors[kind]), (path, failed[key])
            if kind == "removed":
                assert not path.exists()  # never created again
            elif kind == "folder":
                assert path.is_dir() and not any(path.iterdir())
            elif key in failed:
                path.chmod(0o644)
                assert path.read_bytes() == originals[path]
    assert hit > 0, "every change came too late to be seen by the run"
    assert len(log_entries(tmp_path / "quorlin")) == 1 + len(failed)
    victim_paths = {p for v in victims.values() for p in v}
    for path, original in originals.items():
        if path not in victim_paths:
            assert_safe(path, original)
    # No temporary file is left behind in any folder.
    assert not [p for p in data.rglob("*") if p.name.startswith(".") and p.is_file()]


def limited_file_size(limit: int):
    def preexec():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return preexec


def test_file_that_cannot_be_written_stays_as_it_was_under_a_file_size_limit(tmp_path: Path):
    data = tmp_path / "data"
    data.mkdir()
    rng = random.Random(3)
    small = data / "small.sql"
    small.write_bytes(make_sql(rng, 2))
    big = data / "big.sql"
    big.write_bytes(make_sql(rng, 4000))  # its formatted text passes the limit
    originals = {p: p.read_bytes() for p in (small, big)}
    set_up(tmp_path)
    limit = 64 * 1024
    assert len(originals[big]) > limit and len(originals[small]) < limit // 4
    done = run_python(tmp_path, "import sys, quorlin; quorlin.run_cli(sys.argv[1:])", str(data),
                      preexec_fn=limited_file_size(limit))
    assert done.returncode == 0, done
    assert done.stderr == f"ERROR : File too large (os error 27) with the file : {big}\n".encode()
    assert big.read_bytes() == originals[big]
    assert_safe(small, originals[small])
    assert sorted(p.name for p in data.iterdir()) == ["big.sql", "small.sql"]


def test_file_that_cannot_be_written_stays_as_it_was_on_a_full_disk(tmp_path: Path):
    disk = tmp_path / "disk"
    disk.mkdir()
    mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(disk)],
                           capture_output=True)
    if mount.returncode != 0:
        pytest.skip("cannot mount a small tmpfs here")
    try:
        rng = random.Random(4)
        big = disk / "big.sql"
        big.write_bytes(make_sql(rng, 1700))  # over half the disk: no room for its new copy
        original = big.read_bytes()
        assert len(original) > 128 * 1024
        set_up(tmp_path)
        done = run_cli(tmp_path, str(disk))
        assert done.stderr == f"ERROR : No space left on device (os error 28) with the file : {big}\n".encode()
        assert big.read_bytes() == original
        assert [p.name for p in disk.iterdir()] == ["big.sql"]
    finally:
        subprocess.run(["umount", str(disk)], check=True)


def nested(depth: int) -> bytes:
    return b"select " + b"(" * depth + b"1" + b")" * depth + b";\n"


# (name, content, outcome): "formatted", "unchanged" (rewritten with the same
# text), or an error message that leaves the file as it was.
EDGE_CASES = [
    pytest.param("empty", b"", "unchanged", id="empty"),
    pytest.param("one_line_10mb",
                 b"select " + b", ".join(b"c%d" % i for i in range(1_300_000)) + b" from t;",
                 "formatted", marks=slow, id="one_line_10mb"),
    pytest.param("nested_10000", nested(10_000), "formatted", marks=slow, id="nested_10000"),
    pytest.param("nul_bytes", b"select 'a\x00b', x\x00y from t;\n\x00", "formatted", id="nul_bytes"),
    pytest.param("bom", b"\xef\xbb\xbfselect 1 from t;\n", "formatted", id="bom"),
    pytest.param("invalid_utf8", b"select 'caf\xe9' from t;\n", "stream did not contain valid UTF-8",
                 id="invalid_utf8"),
    pytest.param("lone_continuation", b"select 1;\n\x80", "stream did not contain valid UTF-8",
                 id="lone_continuation"),
    pytest.param("unterminated", b"select 'abc from t;\n",
                 "Unterminated string literal at Line: 1, Column: 8", id="unterminated"),
]


@pytest.mark.parametrize("name,content,outcome", EDGE_CASES)
def test_inputs_at_the_edges_have_a_clear_outcome(tmp_path: Path, name: str, content: bytes,
                                                  outcome: str):
    path = tmp_path / f"{name}.sql"
    path.write_bytes(content)
    done = run_cli(tmp_path, str(path))
    if outcome in ("formatted", "unchanged"):
        assert done.stderr == b""
        assert success_lines(done.stdout) == [str(path).encode()]
        if outcome == "formatted":
            assert_safe(path, content)
        else:
            assert path.read_bytes() == content
        if content.startswith(b"\xef\xbb\xbf"):
            assert path.read_bytes().startswith(b"\xef\xbb\xbf")
    else:
        assert done.stdout == b""
        assert done.stderr == f"ERROR : {outcome} with the file : {path}\n".encode()
        assert path.read_bytes() == content


@slow
def test_a_100_mb_file_is_formatted_whole(tmp_path: Path):
    rng = random.Random(5)
    block = make_sql(rng, 400)
    path = tmp_path / "big.sql"
    content = block * (100_000_000 // len(block) + 1)
    path.write_bytes(content)
    done = run_cli(tmp_path, str(path))
    assert done.stderr == b"" and success_lines(done.stdout) == [str(path).encode()]
    now = path.read_bytes()
    drop = b" \t\r\n"
    assert now.translate(None, drop).lower() == content.translate(None, drop).lower()
    assert now != content


FORK = """
import os, sys, quorlin
first, second = sys.argv[1:]
quorlin.run_cli([first])
pid = os.fork()
if pid == 0:
    try:
        quorlin.run_cli([second])
        code = 0
    except BaseException:
        code = 1
    os._exit(code)
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
"""


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_forked_child_runs_after_its_parent(tmp_path: Path):
    # A child of fork has none of the parent's background threads; its run
    # must still end, with every file formatted and released.
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    set_up(cwd)
    originals = make_tree(tmp_path / "data", ["first", "second"], 30, seed=11)
    # Its own process group, so that a child that hangs is stopped with it.
    proc = subprocess.Popen([sys.executable, "-c", FORK, str(tmp_path / "data" / "first"),
                             str(tmp_path / "data" / "second")], cwd=cwd, env=child_env(),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        pytest.fail("the run in the forked child did not end")
    assert proc.returncode == 0, err
    for path, original in originals.items():
        assert_safe(path, original)


def snapshot(root: Path) -> dict[Path, tuple]:
    """Every entry under root: its content (or link target), inode and times."""
    seen = {}
    for path in root.rglob("*"):
        info = path.lstat()
        data = os.readlink(path) if path.is_symlink() else (path.read_bytes() if path.is_file() else None)
        seen[path] = (data, info.st_ino, info.st_mtime_ns, info.st_ctime_ns, info.st_mode)
    return seen


SWAPPED_RUN = "import sys, quorlin\nsys.exit(quorlin.main(sys.argv[1:]))\n"


def test_folders_and_files_swapped_for_links_during_a_run_never_lead_outside(tmp_path: Path):
    # As soon as a run has replaced its first file, files of one of a/ and b/
    # are swapped for links to an outside tree of the same names, and the
    # other folder is swapped for a link to its outside twin and back again
    # while the run works: no read or write may follow them out of the folder
    # named.
    for round_ in range(3):
        base = tmp_path / f"round{round_}"
        data, outside = base / "data", base / "outside"
        originals = make_tree(data, ["a", "b"], 1000, seed=20 + round_)
        make_tree(outside, ["a", "b"], 1000, seed=40 + round_)
        before = snapshot(outside)
        set_up(base)
        proc = subprocess.Popen([sys.executable, "-c", SWAPPED_RUN, str(data)], cwd=base,
                                env=child_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = b""
        while first.count(b"\n") < 2:
            chunk = os.read(proc.stdout.fileno(), 4096)
            assert chunk, proc.communicate()
            first += chunk
        begun = Path(os.fsdecode(re.search(rb"Successfully format the file : (.*)\n", first)[1])).parent.name
        other = "b" if begun == "a" else "a"
        real, link = data / other, data / f"{other}.real"
        os.rename(real, link)
        os.symlink(outside / other, real)
        for name in sorted(p.name for p in (data / begun).iterdir())[-200:]:
            os.unlink(data / begun / name)
            os.symlink(outside / begun / name, data / begun / name)
        # The folder and its link trade places until the run ends (its output
        # read meanwhile, so that it never waits on a full pipe).
        results = []
        reader = threading.Thread(target=lambda: results.append(proc.communicate(timeout=300)))
        reader.start()
        swaps = 0
        while reader.is_alive():
            parked = data / "parked"
            os.rename(real, parked)
            os.rename(link, real)
            os.rename(parked, link)
            swaps += 1
        reader.join()
        out, err = results[0]
        assert proc.returncode in (0, 1), err
        for line in err.splitlines():
            assert ERROR_LINE.fullmatch(line), line
        assert snapshot(outside) == before, f"round {round_} ({swaps} swaps): a file outside changed"
        # The folder named stayed safe: each file formatted, or as it was.
        if real.is_symlink():
            os.rename(real, data / "parked")
            os.rename(link, real)
        for path, original in originals.items():
            if not path.is_symlink():
                assert_safe(path, original, must_change=False)
        assert not list(base.rglob("*.quorlin-*"))
