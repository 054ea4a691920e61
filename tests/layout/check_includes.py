#!/usr/bin/env python3
"""Fails when a source file includes a module it must not use.

Data flows one way: the Python module calls the command line, the command line
calls the settings and the formatter, the formatter calls the tokenizer; every
module may log through pellwick and build on common, and every module that
reads or writes users' files does so through file_safety. Each module's allowed
uses are listed below; an include of the project's own headers outside that
list is reported with its file and line, and so is an include of another
module's header that is not one of its interface headers (INTERFACE: a
module's other headers serve only its own files).

    check_includes.py SOURCE_ROOT
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

# module folder -> the modules it may include (its own folder always).
ALLOWED: dict[str, set[str]] = {
    "common": set(),
    "file_safety": {"common"},
    "worker_pool": {"common"},
    "pellwick": {"common", "file_safety", "worker_pool"},
    "sql_tokenizer": {"common"},
    "src/settings": {"common", "file_safety", "pellwick"},
    "src/formater": {"common", "pellwick", "sql_tokenizer", "src/settings"},
    "src/lsp": {"common", "file_safety", "src/settings", "src/formater"},
    "src/cli": {"common", "file_safety", "pellwick", "worker_pool", "src/settings", "src/formater",
                "src/lsp"},
    "src": {"common", "file_safety", "src/cli"},  # the Python module
}

# module folder -> the headers of its interface, which other modules may include.
INTERFACE: dict[str, set[str]] = {
    "common": {"common.h", "unicode.h", "version.h"},
    "file_safety": {"file_safety.h"},
    "worker_pool": {"worker_pool.h"},
    "pellwick": {"pellwick.h"},
    "sql_tokenizer": {"sql_tokenizer.h", "inline_loop.h"},
    "src/settings": {"settings.h"},
    "src/formater": {"formater.h"},
    "src/lsp": {"lsp.h"},
    "src/cli": {"cli.h"},
    "src": set(),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def module_of(relative: str) -> str | None:
    """The module a project path belongs to: the longest folder of ALLOWED that holds it."""
    best = None
    for module in ALLOWED:
        if relative.startswith(module + "/") and (best is None or len(module) > len(best)):
            best = module
    return best


def problems(root: Path) -> list[str]:
    found = []
    for module in ALLOWED:
        folder = root / module
        # src itself holds only the Python module; its subfolders are modules of their own.
        files = folder.glob("*") if module == "src" else folder.rglob("*")
        for path in sorted(files):
            if path.suffix not in {".h", ".cpp", ".in"} or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if "/" not in target:
                    continue  # a header of the same folder
                used = module_of(target)
                if used is None or used == module:
                    continue
                line = text.count("\n", 0, match.start()) + 1
                where = f"{path.relative_to(root)}:{line}"
                if used not in ALLOWED[module]:
                    found.append(f"{where}: {module} must not include {target}")
                elif target[len(used) + 1:] not in INTERFACE[used]:
                    found.append(f"{where}: {target} is not an interface header of {used} "
                                 f"(its interface: {', '.join(sorted(INTERFACE[used]))})")
    return found


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
    found = problems(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
