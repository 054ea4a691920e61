"""Checks a repaired wheel of quorlin the way a user meets it.

usage: check_wheel.py VENV REFERENCE_VENV WHEEL

Installs WHEEL into the fresh virtual environment VENV and checks that:
- the wheel is tagged cp310-abi3 for a manylinux platform, carries its
  version from the project() line of CMakeLists.txt and is at most 4 MB;
- every shared library the installed module loads is either carried by the
  wheel or one that the platform's manylinux policy lets come from the system
  (nothing of ICU in either case);
- the installed `quorlin` command formats a few files exactly as the
  command of REFERENCE_VENV (built from the same sources) does.
Prints the figures it saw. Exits non-zero on the first failed check.
It runs under an interpreter that has auditwheel, whose policy it reads.
"""

from __future__ import annotations

import importlib.resources
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
MAX_BYTES = 4_000_000

# A few texts with keywords to re-case and lines to break, and the shared
# corpus beside the project root where it is present.
FIXTURES = {
    "plain.sql": b"select a, b from t where a = 1;\n",
    "joins.sql": b"SELECT x.id, y.name FROM x LEFT JOIN y ON x.id = y.id WHERE y.name <> 'z' ORDER BY 1;\n",
    "unicode.sql": "select \"straße\", 'ΟΔΟΣ' from café where ſelect = 1;\r\n".encode(),
}
CORPUS = ROOT.parent / "shared" / "corpus"
CORPUS_FILES = 6


def fail(message: str) -> None:
    print(f"check_wheel: FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def check(condition: bool, message: str) -> None:
    if not condition:
        fail(message)


def project_version() -> str:
    match = re.search(r"project\(quorlin VERSION ([0-9][0-9.]*)", (ROOT / "CMakeLists.txt").read_text())
    check(match is not None, "no version in the project() line of CMakeLists.txt")
    return match.group(1)


def policy_for(platform: str) -> dict:
    policies = json.loads(
        (importlib.resources.files("auditwheel.policy") / "manylinux-policy.json").read_text()
    )
    for policy in policies:
        if platform.startswith(policy["name"] + "_") or any(
            platform.startswith(alias + "_") for alias in policy["aliases"]
        ):
            return policy
    fail(f"no manylinux policy for the platform {platform}")
    raise AssertionError


def run(*command: str | Path, **kwargs) -> subprocess.CompletedProcess:
    done = subprocess.run([str(c) for c in command], capture_output=True, **kwargs)
    if done.returncode != 0:
        fail(f"{' '.join(map(str, command))} exited with {done.returncode}:\n"
             f"{done.stdout.decode(errors='replace')}{done.stderr.decode(errors='replace')}")
    return done


def check_name_and_size(wheel: Path) -> str:
    # name-version-python-abi-platform.whl
    parts = wheel.name[: -len(".whl")].split("-")
    check(len(parts) == 5, f"unexpected wheel name {wheel.name}")
    name, version, python, abi, platform = parts
    check(name == "quorlin", f"wheel of {name}")
    check(version == project_version(), f"wheel version {version}, project version {project_version()}")
    check((python, abi) == ("cp310", "abi3"), f"wheel tagged {python}-{abi}, not cp310-abi3")
    check(platform.startswith("manylinux"), f"platform tag {platform} is not manylinux")
    size = wheel.stat().st_size
    check(size <= MAX_BYTES, f"the wheel has {size} bytes, more than {MAX_BYTES}")
    with zipfile.ZipFile(wheel) as archive:
        unpacked = sum(info.file_size for info in archive.infolist())
        carried = sorted(Path(n).name for n in archive.namelist() if ".libs/" in n and ".so" in n)
    print(f"wheel: {wheel.name}")
    print(f"size: {size} bytes ({unpacked} unpacked)")
    print(f"platform tag: {platform}")
    print(f"libraries carried: {', '.join(carried) or 'none'}")
    return platform


def install(venv: Path, wheel: Path) -> Path:
    python = venv / "bin" / "python"
    start = time.monotonic()
    run(python, "-m", "pip", "install", "-q", "--no-index", "--no-deps", wheel)
    print(f"pip install: {time.monotonic() - start:.2f} s into a fresh virtual environment")
    site = run(python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])")
    return Path(site.stdout.decode().strip())


def check_libraries(site: Path, platform: str, venv: Path) -> None:
    modules = list(site.glob("quorlin*.so"))
    check([m.name for m in modules] == ["quorlin.abi3.so"], f"installed modules: {modules}")
    allowed = set(policy_for(platform)["lib_whitelist"])
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    lines = run("ldd", modules[0], env=env).stdout.decode().splitlines()
    carried = (site / "quorlin.libs").resolve()
    seen = 0
    for line in lines:
        line = line.strip()
        if "=>" not in line:
            continue  # the vDSO and the loader itself
        soname, _, where = line.partition(" => ")
        check("not found" not in where, f"{soname} is not found")
        path = Path(where.split(" (")[0]).resolve()
        check("libicu" not in soname, f"the module loads ICU: {line}")
        from_wheel = carried in path.parents
        check(from_wheel or soname in allowed, f"{soname} comes from the system ({path}) "
              f"and is not allowed by the {platform} policy")
        seen += 1
    check(seen > 0, "ldd listed no library at all")
    # The module imports in the installed interpreter, without the sources.
    run(venv / "bin" / "python", "-c",
        "import quorlin; assert quorlin.__all__ == "
        "['run_cli', 'main', 'format_text', 'FormatError', 'SettingsError'], quorlin.__all__",
        cwd=tempfile.gettempdir(), env=env)


def sql_files() -> dict[str, bytes]:
    files = dict(FIXTURES)
    if CORPUS.is_dir():
        for path in sorted(CORPUS.rglob("*.sql"))[:CORPUS_FILES]:
            files["corpus_" + "_".join(path.relative_to(CORPUS).parts)] = path.read_bytes()
    return files


def format_with(command: Path, files: dict[str, bytes], work: Path) -> dict[str, bytes]:
    (work / "src").mkdir(parents=True)
    for name, text in files.items():
        (work / "src" / name).write_bytes(text)
    env = {k: v for k, v in os.environ.items() if k not in ("PELLWICK_DIR", "LD_LIBRARY_PATH")}
    run(command, "src", cwd=work, env=env)
    return {name: (work / "src" / name).read_bytes() for name in files}


def check_formatting(venv: Path, reference: Path) -> None:
    files = sql_files()
    with tempfile.TemporaryDirectory(prefix="quorlin-wheel-") as temp:
        installed = format_with(venv / "bin" / "quorlin", files, Path(temp) / "installed")
        expected = format_with(reference / "bin" / "quorlin", files, Path(temp) / "reference")
    for name in files:
        check(installed[name] == expected[name], f"{name} is formatted differently by the installed command")
    changed = [name for name in files if installed[name] != files[name]]
    for name in FIXTURES:
        check(name in changed, f"{name} was not formatted")
    print(f"formatted: {len(files)} files, {len(changed)} changed, the same as the reference build")


def main() -> None:
    if len(sys.argv) != 4:
        fail(__doc__.splitlines()[2])
    venv, reference, wheel = (Path(a).absolute() for a in sys.argv[1:])
    platform = check_name_and_size(wheel)
    site = install(venv, wheel)
    check_libraries(site, platform, venv)
    check_formatting(venv, reference)
    print("check_wheel: all checks passed")


if __name__ == "__main__":
    main()
