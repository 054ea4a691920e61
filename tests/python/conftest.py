"""Helpers shared by the end-to-end tests of the quorlin module.

Every run goes through the installed module in a fresh interpreter whose
working directory is the test's own temporary folder, so that the default
settings and log folder (./quorlin) land there and the output streams can be
read byte for byte.
"""

from __future__ import annotations

import ctypes
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

DATA = Path(__file__).parent / "data"

# One log entry: time stamp, level, call site in the sources, message.
LOG_ENTRY = re.compile(
    rb"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[ERROR\] \[(src/[\w/]+\.cpp):(\d+)\] : (.*)"
)

POOL_MESSAGE = b"The global thread pool has already been initialized."

# Keywords in lower case, so that formatting visibly changes the file.
SQL = b"select a, b from t where a = 1;\n"


def child_env() -> dict[str, str]:
    env = dict(os.environ)
    env.pop("PELLWICK_DIR", None)
    return env


def run_python(cwd: Path, code: str, *argv: str | bytes, **kwargs) -> subprocess.CompletedProcess:
    """Runs `code` in a new interpreter in `cwd`; argv follows the code."""
    kwargs.setdefault("timeout", 300)
    return subprocess.run(
        [sys.executable, "-c", code, *argv],
        cwd=cwd,
        capture_output=True,
        env=child_env(),
        **kwargs,
    )


RUN_CLI = (
    "import sys, quorlin\n"
    "result = quorlin.run_cli(sys.argv[1:])\n"
    "sys.exit(0 if result is None else 3)\n"
)


def run_cli(cwd: Path, *args: str, **kwargs) -> subprocess.CompletedProcess:
    """quorlin.run_cli(list(args)) in a new interpreter; fails unless it returned None."""
    done = run_python(cwd, RUN_CLI, *args, **kwargs)
    assert done.returncode == 0, done
    return done


def log_entries(folder: Path) -> list[tuple[str, bytes]]:
    """(call site file, message) of every entry of folder/logs.txt; every line must be one."""
    path = folder / "logs.txt"
    if not path.exists():
        return []
    entries = []
    for line in path.read_bytes().splitlines():
        match = LOG_ENTRY.fullmatch(line)
        assert match, f"not a whole log entry: {line!r}"
        entries.append((match.group(1).decode(), match.group(3)))
    return entries


def success_lines(stdout: bytes) -> list[bytes]:
    """The paths of the "Successfully format" messages, checking the layout of all of stdout."""
    parts = stdout.split(b"\nSuccessfully format the file : ")
    assert parts[0] == b"", stdout
    paths = []
    for part in parts[1:]:
        assert part.endswith(b"\n") and part.count(b"\n") == 1, stdout
        paths.append(part[:-1])
    return paths


def without_space(data: bytes) -> bytes:
    return re.sub(rb"\s+", b"", data).lower()


def assert_formatted(path: Path, original: bytes = SQL) -> None:
    """The file changed, but only in whitespace and letter case."""
    now = path.read_bytes()
    assert now != original, path
    assert without_space(now) == without_space(original), now


def drop_file_permission_override() -> None:
    """For a child process run as root: remove the capabilities that let root
    read any folder, so that mode 000 denies listing as it does for others."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_capbset_drop = 24
    for capability in (1, 2):  # CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH
        if libc.prctl(pr_capbset_drop, capability, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")


@pytest.fixture
def unlistable_folder_preexec(tmp_path: Path):
    """A preexec_fn under which a folder of mode 000 cannot be listed, or skip."""
    probe = tmp_path / "probe"
    probe.mkdir()
    probe.chmod(0)
    try:
        preexec = drop_file_permission_override if os.geteuid() == 0 else None
        check = subprocess.run(["ls", str(probe)], capture_output=True, preexec_fn=preexec)
    except OSError:
        check = None
    finally:
        probe.chmod(0o755)
        probe.rmdir()
    if check is None or check.returncode == 0:
        pytest.skip("this process cannot be denied listing a folder")
    return preexec
