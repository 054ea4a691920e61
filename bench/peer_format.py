#!/usr/bin/env python3
"""Runs a peer formatter in this Python process over SQL files, for the benchmark.

    peer_format.py TOOL [--write [--remove-failed]] PATH...

TOOL is sqlparse (sqlparse.format(text, reindent=True, keyword_case="upper"))
or sqlfmt (sqlfmt.api.format_string with the default mode: line length 88). A
PATH is a file or a folder searched for .sql files, in sorted order. With
--write each file is rewritten with its formatted text, as a whole run of the
tool would; with --remove-failed too, a file that the tool fails on is removed
(how layout_figures, which runs this on copies, learns which ones). Prints
one line: "files=N bytes=B format_s=S failed=F errors=NAMES", where format_s counts only the
formatting calls (the in-memory figure).
"""

import os
import sys
import time


def files_of(paths):
    out = []
    for p in paths:
        if os.path.isdir(p):
            for root, _, names in os.walk(p):
                out.extend(os.path.join(root, n) for n in names if n.endswith(".sql"))
        else:
            out.append(p)
    return sorted(out)


def main():
    tool = sys.argv[1]
    write = "--write" in sys.argv[2:]
    remove_failed = write and "--remove-failed" in sys.argv[2:]
    paths = [a for a in sys.argv[2:] if a not in ("--write", "--remove-failed")]
    if tool == "sqlparse":
        import sqlparse

        def fmt(text):
            return sqlparse.format(text, reindent=True, keyword_case="upper")
    elif tool == "sqlfmt":
        from sqlfmt.api import format_string
        from sqlfmt.mode import Mode
        mode = Mode(line_length=88)

        def fmt(text):
            return format_string(text, mode)
    else:
        sys.exit(f"unknown tool {tool}")
    total = 0.0
    size = 0
    failed = 0
    errors = set()
    files = files_of(paths)
    for path in files:
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except UnicodeDecodeError:  # no text for a Python tool: it fails on it
            failed += 1
            errors.add("UnicodeDecodeError")
            if remove_failed:
                os.remove(path)
            continue
        size += len(text.encode())
        start = time.perf_counter()
        try:
            out = fmt(text)
        except Exception as e:  # a peer that rejects a file still spent the time
            out = None
            failed += 1
            errors.add(type(e).__name__)
        total += time.perf_counter() - start
        if write and out is not None:
            with open(path, "w", encoding="utf-8") as f:
                f.write(out)
        elif remove_failed and out is None:
            os.remove(path)
    print(f"files={len(files)} bytes={size} format_s={total:.6f} failed={failed}"
          f" errors={','.join(sorted(errors)) or '-'}")


if __name__ == "__main__":
    main()
