#!/usr/bin/env python3
"""quorlin's benchmark: one table of figures, measured side by side in one run.

Run by `make bench` (which builds the programs, the corpus and the peers' venv
first). Every figure is the median of --runs runs. A formatter that rewrites
files gets a fresh copy of its input before each run; the copy is not timed.
Whole runs are timed from outside as processes (start-up included), in turns
(the first run of each, then the second of each, ...), so that the ratios
between them hold on a host whose speed drifts; peak memory is the process's
maximum resident set size (wait4).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

MB = 1e6


def parse_fields(line):
    return dict(part.split("=", 1) for part in line.split() if "=" in part)


class Bench:
    def __init__(self, args):
        self.a = args
        self.rows = []  # (section, what, files, mb, median_s, mbps, rss_mb, note)
        self.work = os.path.abspath(args.work)
        os.makedirs(self.work, exist_ok=True)
        self.quorlin = os.path.abspath(args.quorlin) if os.path.exists(args.quorlin) else None
        self.peer_python = os.path.join(args.venv, "bin", "python")
        self.peers = os.path.exists(self.peer_python)

    # -- measuring ---------------------------------------------------------
    def run_once(self, cmd, cwd=None, timeout=None):
        """(seconds, max RSS in MB, exit status, stdout) of one process."""
        out_path = os.path.join(self.work, "stdout.txt")
        with open(out_path, "wb") as out, open(os.path.join(self.work, "stderr.txt"), "wb") as err:
            start = time.perf_counter()
            p = subprocess.Popen(cmd, cwd=cwd, stdout=out, stderr=err)
            deadline = None if timeout is None else start + timeout
            while True:
                pid, status, usage = os.wait4(p.pid, os.WNOHANG)
                if pid:
                    break
                if deadline and time.perf_counter() > deadline:
                    p.kill()
                    os.wait4(p.pid, 0)
                    return None, None, "timeout", ""
                time.sleep(0.002)
            elapsed = time.perf_counter() - start
            p.returncode = os.waitstatus_to_exitcode(status)
        with open(out_path, errors="replace") as f:
            stdout = f.read()
        return elapsed, usage.ru_maxrss / 1024, p.returncode, stdout

    def fail_run(self, cmd, code):
        """Stops the bench on a command that failed, with its last error lines."""
        with open(os.path.join(self.work, "stderr.txt"), errors="replace") as f:
            tail = f.read()[-500:]
        sys.exit(f"bench: {' '.join(cmd)} exited with {code}\n{tail}")

    def timed(self, cmd, source=None, cwd=None, runs=None, timeout=None, ok_codes=(0,)):
        """Median seconds and peak RSS of `runs` runs; `source` is copied to a
        fresh work folder before each run and the command's "{work}" replaced."""
        runs = runs or self.a.runs
        times, rss, outs = [], [], []
        target = os.path.join(self.work, "input")
        for _ in range(runs):
            if source:
                fresh_copy(source, target)
            real = [c.replace("{work}", target) for c in cmd]
            seconds, peak, code, stdout = self.run_once(real, cwd=cwd, timeout=timeout)
            if code == "timeout":
                return None, None, f"timeout after {timeout} s", []
            if code not in ok_codes:
                self.fail_run(real, code)
            times.append(seconds)
            rss.append(peak)
            outs.append(stdout)
        return statistics.median(times), max(rss), "", outs

    def cpp_lines(self, *args):
        """Every line of figures from quorlin_bench (it runs its own repeats)."""
        cmd = [os.path.join(self.a.build, "bench", "quorlin_bench"), *map(str, args)]
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
        return [parse_fields(line) for line in out.strip().splitlines()]

    def cpp(self, *args):
        """The last line of figures from quorlin_bench."""
        return self.cpp_lines(*args)[-1]

    def add(self, section, what, files, size, seconds, rss=None, note=""):
        mbps = size / MB / seconds if seconds else None
        self.rows.append((section, what, files, size / MB, seconds, mbps, rss, note))
        return mbps

    def side_by_side(self, named, source):
        """Median seconds and peak RSS of each (name, cmd, cwd) of `named`, run
        in turns: run i of every command before run i + 1 of any, each on a
        fresh copy of `source`, so that a host whose speed drifts during the
        bench gives every command the same periods and the ratios stay fair.
        A command given as a function is called instead of run and gives its
        own (seconds, rss)."""
        times = {name: [] for name, _, _ in named}
        rss = {name: [] for name, _, _ in named}
        target = os.path.join(self.work, "input")
        for _ in range(self.a.runs):
            for name, cmd, cwd in named:
                if callable(cmd):
                    seconds, peak = cmd()
                else:
                    fresh_copy(source, target)
                    real = [c.replace("{work}", target) for c in cmd]
                    seconds, peak, code, _ = self.run_once(real, cwd=cwd)
                    if code != 0:
                        self.fail_run(real, code)
                times[name].append(seconds)
                rss[name].append(peak)
        return ({name: statistics.median(v) for name, v in times.items()},
                {name: max(v) for name, v in rss.items()})

    # -- the measurements --------------------------------------------------
    def whole_runs(self, repo, files, size):
        s = "whole run, corpus"
        floor = os.path.join(self.a.build, "bench", "bench_floor")
        cwd = os.path.join(self.work, "cwd")
        os.makedirs(cwd, exist_ok=True)

        def phase(threads):
            # The phase inside one process (quorlin_bench copies the corpus
            # itself, untimed), for comparison without start-up.
            def run():
                f = self.cpp("phase", threads, 1, repo, os.path.join(self.work, "phase"))
                return float(f["median_s"]), int(f["max_rss_kb"]) / 1024
            return run

        # The floor releases each file read in the background after its
        # rename, as quorlin does; the floor "at once" closes it right after
        # reading, as the simplest loop would, and is shown for comparison.
        named = [
            ("floor2", [floor, "2", "{work}"], None),
            ("floor1", ["taskset", "-c", "0", floor, "1", "{work}"], None),
            ("once2", [floor, "2", "{work}", "at-once"], None),
        ]
        if self.quorlin:
            named += [
                ("q2", [self.quorlin, "{work}"], cwd),
                ("q1", ["taskset", "-c", "0", self.quorlin, "{work}"], cwd),
            ]
        named += [("phase2", phase(2), None), ("phase1", phase(1), None)]
        t, r = self.side_by_side(named, repo)
        self.add(s, "floor: read + safe rewrite, 2 threads", files, size, t["floor2"], r["floor2"])
        self.add(s, "floor: read + safe rewrite, 1 thread", files, size, t["floor1"], r["floor1"])
        self.add(s, "floor at once (read closed before the rename), 2 threads", files, size,
                 t["once2"], r["once2"])
        if self.quorlin:
            self.add(s, "quorlin command, 2 workers", files, size, t["q2"], r["q2"],
                     f"{t['q2'] / t['floor2']:.2f}x the floor (goal <= 1.3x); "
                     f"{t['q2'] / t['once2']:.2f}x the floor at once")
            self.add(s, "quorlin command, 1 worker (taskset -c 0)", files, size, t["q1"], r["q1"],
                     f"{t['q1'] / t['floor1']:.2f}x the floor; 2 workers {t['q1'] / t['q2']:.2f}x faster")
        else:
            self.note_missing_command()
        self.add(s, "format_scripts in process, 2 worker(s)", files, size, t["phase2"], r["phase2"],
                 f"{t['phase2'] / t['floor2']:.2f}x the floor")
        self.add(s, "format_scripts in process, 1 worker(s)", files, size, t["phase1"], r["phase1"],
                 f"{t['phase1'] / t['floor1']:.2f}x the floor; 2 workers "
                 f"{t['phase1'] / t['phase2']:.2f}x faster")

    def check_run(self, repo):
        """--check over a tree that quorlin has formatted already, side by side
        with the floor on the same tree: a check writes nothing. Both runs use
        the stable layout (stable_indentation), with which a second run leaves
        a formatted file as it is, as a CI check would; the note gives the
        check's summary line. A whole run (no --check) over the same tree is
        timed with them: it writes no file whose text stays as it is, which
        its note counts (files that kept their inode)."""
        s = "whole run, corpus"
        if not self.quorlin:
            return
        floor = os.path.join(self.a.build, "bench", "bench_floor")
        cwd = os.path.join(self.work, "cwd")
        os.makedirs(cwd, exist_ok=True)
        settings = os.path.join(self.work, "stable-settings")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "settings.json"), "w") as f:
            f.write('{"stable_indentation": true}\n')
        settings_arg = "--settings_path=" + settings
        formatted = os.path.join(self.work, "formatted")
        fresh_copy(repo, formatted)
        self.run_once([self.quorlin, settings_arg, formatted], cwd=cwd)
        files = sql_files(formatted)
        size = sum(os.path.getsize(f) for f in files)
        files = len(files)
        target = os.path.join(self.work, "input")
        summary = []

        def check():
            fresh_copy(formatted, target)
            command = [self.quorlin, "--check", settings_arg, target]
            seconds, peak, code, stdout = self.run_once(command, cwd=cwd)
            if code not in (0, 1):  # 1: a file would still change
                self.fail_run(command, code)
            summary.append(stdout.strip().splitlines()[-1])
            return seconds, peak

        kept = []

        def write():
            fresh_copy(formatted, target)
            before = {f: os.stat(f).st_ino for f in sql_files(target)}
            command = [self.quorlin, settings_arg, target]
            seconds, peak, code, _ = self.run_once(command, cwd=cwd)
            if code != 0:
                self.fail_run(command, code)
            kept.append(sum(os.stat(f).st_ino == ino for f, ino in before.items()))
            return seconds, peak

        t, r = self.side_by_side([("floor2", [floor, "2", "{work}"], None), ("check2", check, None),
                                  ("write2", write, None)], formatted)
        self.add(s, "floor on the formatted corpus, 2 threads", files, size, t["floor2"], r["floor2"])
        self.add(s, "quorlin --check on the formatted corpus, 2 workers", files, size, t["check2"],
                 r["check2"], f"{t['check2'] / t['floor2']:.2f}x the floor (goal <= 0.8x); {summary[-1]}")
        self.add(s, "quorlin command on the formatted corpus, 2 workers", files, size, t["write2"],
                 r["write2"], f"{t['write2'] / t['floor2']:.2f}x the floor, "
                 f"{t['write2'] / t['check2']:.2f}x the check; {kept[-1]} of {files} files left unwritten")

    def exclude_run(self, repo):
        """The whole run over the corpus laid out as a repository with its
        ignore files (gen_corpus.py --gitignore: a .gitignore in every folder,
        info/exclude), with `exclude` and `respect_gitignore` set, side by side
        with the same run on the same tree without them. No pattern leaves out
        a file of the corpus, so both format the same files: the difference
        is what reading and matching the patterns costs."""
        s = "whole run, corpus"
        if not self.quorlin:
            return
        tree = os.path.join(self.work, "ignored-tree")
        fresh_copy(repo, tree)
        subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "gen_corpus.py"),
                        "--gitignore", tree], check=True, capture_output=True)
        files = sql_files(tree)
        size = sum(os.path.getsize(f) for f in files)
        cwd = os.path.join(self.work, "cwd")
        os.makedirs(cwd, exist_ok=True)
        plain = os.path.join(self.work, "plain-settings")
        ignoring = os.path.join(self.work, "ignoring-settings")
        for folder, members in ((plain, {}), (ignoring, {
                "exclude": ["*.tmp.sql", "/vendor/", "**/generated/**", "!keep.sql"],
                "respect_gitignore": True})):
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "settings.json"), "w") as f:
                json.dump(members, f)
        counts = {}

        def run(name, settings):
            def one():
                target = os.path.join(self.work, "input")
                fresh_copy(tree, target)
                command = [self.quorlin, "--settings_path=" + settings, target]
                seconds, peak, code, stdout = self.run_once(command, cwd=cwd)
                if code != 0:
                    self.fail_run(command, code)
                counts[name] = stdout.count("Successfully format the file")
                return seconds, peak
            return one

        t, r = self.side_by_side([("plain", run("plain", plain), None),
                                  ("ignoring", run("ignoring", ignoring), None)], tree)
        self.add(s, "quorlin command, tree with .gitignore files, 2 workers", len(files), size,
                 t["plain"], r["plain"], f"{counts['plain']} files formatted")
        self.add(s, "the same with exclude and respect_gitignore", len(files), size,
                 t["ignoring"], r["ignoring"],
                 f"{t['ignoring'] / t['plain']:.3f}x the run without them (goal <= 1.03x); "
                 f"{counts['ignoring']} files formatted")

    def python_calls(self, big):
        """format_text through Python against the C++ formatter on the same
        10 MB file, and the cost of one call on a 100-byte statement."""
        s = "format_text through Python"
        if not os.path.exists(self.a.python):
            self.rows.append((s, f"{self.a.python} missing (run make setup)", None, None, None, None, None, ""))
            return
        script = os.path.join(HERE, "py_format_text.py")
        path = os.path.join(big, "big_10mb.sql")
        # In turns, as the whole runs are: one process of each (three calls,
        # their median) before the next of either, so that a host whose speed
        # drifts gives both the same periods; the medians of those.
        cpp_times, py_times = [], []
        for _ in range(self.a.runs):
            cpp = self.cpp("format", 3, path)
            cpp_times.append(float(cpp["median_s"]))
            out = subprocess.run([self.a.python, script, "big", path, "3"], check=True,
                                 capture_output=True, text=True).stdout
            py = parse_fields(out)
            py_times.append(float(py["median_s"]))
        cpp_s, py_s = statistics.median(cpp_times), statistics.median(py_times)
        cpp_mbps = self.add(s, "C++ format_text, 10mb", 1, int(cpp["bytes"]), cpp_s)
        py_mbps = int(py["bytes"]) / MB / py_s
        self.add(s, "quorlin.format_text from Python, 10mb", 1, int(py["bytes"]), py_s, None,
                 f"{py_mbps / cpp_mbps:.2f}x the C++ throughput, timed in turns (goal >= 0.9x)")
        out = subprocess.run([self.a.python, script, "small", "200000"], check=True,
                             capture_output=True, text=True).stdout
        small = parse_fields(out)
        us = float(small["median_us"])
        self.add(s, "quorlin.format_text from Python, one 100-byte statement", 1, 100, us / 1e6, None,
                 f"{us:.2f} us per call, median of {small['calls']} (goal <= 10 us)")

    def language_server(self):
        """`quorlin --lsp` as an editor meets it: start to initialize answered,
        a formatting and a range request on a 1,000-line document, and its
        memory over 10,000 requests."""
        s = "language server (quorlin --lsp)"
        if self.quorlin is None:
            self.rows.append((s, "quorlin command missing (run make setup)", None, None, None, None, None, ""))
            return
        out = subprocess.run([sys.executable, os.path.join(HERE, "lsp_bench.py"), self.quorlin],
                             check=True, capture_output=True, text=True).stdout
        f = parse_fields(out)
        size = int(f["bytes"])
        self.add(s, "start to initialize answered", 1, 0, float(f["start_ms"]) / 1e3, None,
                 f"{float(f['start_ms']):.1f} ms, median of 20 starts (goal <= 50 ms)")
        self.add(s, "formatting request, 1,000 lines", 1, size, float(f["format_ms"]) / 1e3, None,
                 f"{float(f['format_ms']):.2f} ms, median of 200 (goal <= 20 ms)")
        self.add(s, "range request (one line), 1,000 lines", 1, size, float(f["range_ms"]) / 1e3, None,
                 f"{float(f['range_ms']):.2f} ms, median of 200 (goal <= 5 ms)")
        first, last = int(f["rss_kb_1000"]), int(f["rss_kb_last"])
        self.add(s, f"memory over {f['requests']} requests", 1, 0, None, last / 1e3,
                 f"RSS {first / 1e3:.1f} MB after 1,000, {last / 1e3:.1f} MB after {f['requests']} "
                 f"(goal: flat)")

    def note_missing_command(self):
        self.rows.append(("whole run, corpus", "quorlin command: .venv/bin/quorlin missing "
                          "(run make setup); in-process figures below", None, None, None, None, None, ""))

    def peer_runs(self, subset, sub_files, sub_size, fluff_set, fluff_files, fluff_size):
        s = f"whole run, peer subset"
        cwd = os.path.join(self.work, "cwd")
        os.makedirs(cwd, exist_ok=True)
        t_q = None
        if self.quorlin:
            t_q, r, _, _ = self.timed([self.quorlin, "{work}"], source=subset, cwd=cwd)
            self.add(s, "quorlin command, 2 workers", sub_files, sub_size, t_q, r)
        peers_mem = {}
        if not self.peers:
            self.rows.append((s, "peers: bench venv missing", None, None, None, None, None, ""))
            return peers_mem, t_q
        t, r, err, outs = self.timed([self.peer_python, os.path.join(HERE, "peer_format.py"),
                                      "sqlparse", "--write", "{work}"], source=subset,
                                     timeout=self.a.peer_timeout)
        if t:
            mem_s = statistics.median(float(parse_fields(o)["format_s"]) for o in outs)
            peers_mem["sqlparse"] = sub_size / MB / mem_s
            failed = parse_fields(outs[0]).get("failed", "0")
            self.add(s, "sqlparse (Python loop: read, format, write)", sub_files, sub_size, t, r,
                     speedup(t, t_q) + (f"; {failed} files failed" if failed != "0" else ""))
        else:
            self.add(s, "sqlparse", sub_files, sub_size, None, None, err)
        sqlfmt = os.path.join(self.a.venv, "bin", "sqlfmt")
        if os.path.exists(sqlfmt):
            # -k: no cache, every file is formatted; 2 processes by default.
            t, r, err, _ = self.timed([sqlfmt, "-k", "-q", "--no-progressbar", "{work}"],
                                      source=subset, timeout=self.a.peer_timeout, ok_codes=(0, 2))
            self.add(s, "shandy-sqlfmt command (2 processes)", sub_files, sub_size, t, r,
                     speedup(t, t_q) if t else err)
        sqlfluff = os.path.join(self.a.venv, "bin", "sqlfluff")
        if os.path.exists(sqlfluff):
            s2 = "whole run, sqlfluff subset"
            t_q2 = None
            if self.quorlin:
                t_q2, r, _, _ = self.timed([self.quorlin, "{work}"], source=fluff_set, cwd=cwd)
                self.add(s2, "quorlin command, 2 workers", fluff_files, fluff_size, t_q2, r)
            t, r, err, _ = self.timed([sqlfluff, "format", "--dialect", "ansi", "--disable-progress-bar", "{work}"],
                                      source=fluff_set, timeout=self.a.peer_timeout, ok_codes=(0, 1, 65))
            self.add(s2, "sqlfluff format --dialect ansi", fluff_files, fluff_size, t, r,
                     speedup(t, t_q2) if t else err)
        return peers_mem, t_q

    def in_memory(self, repo, shared, subset, sub_size, peers_mem):
        s = "in memory, 1 thread"
        runs = self.a.runs
        if self.peers:
            mem = []
            for _ in range(runs):
                out = subprocess.run([self.peer_python, os.path.join(HERE, "peer_format.py"), "sqlfmt", subset],
                                     check=True, capture_output=True, text=True).stdout
                mem.append(float(parse_fields(out)["format_s"]))
            # Files sqlfmt rejects count with the time spent on them.
            mbps = sub_size / MB / statistics.median(mem)
            peers_mem["sqlfmt"] = mbps
            self.rows.append((s, "shandy-sqlfmt in memory (format_string), peer subset", None, sub_size / MB,
                              statistics.median(mem), mbps, None, ""))
        for label, path in (("generated corpus", repo), ("real-world corpus", shared)):
            if not path:
                continue
            # The tokens read one by one (Lexer::next), then in the loop the
            # formatter uses (Lexer::each); then what one branch on each
            # token's kind costs alone, in text order and sorted.
            for f in self.cpp_lines("tokenize", "generic", runs, path):
                if f["mode"] == "kind-branch":
                    self.add(s, f"one branch on each token's kind alone, {f['order']} order, {label}",
                             int(f["files"]), int(f["bytes"]), float(f["median_s"]), None,
                             f"{f['ns_per_token']} ns per token")
                    continue
                how = "Lexer::each" if f["mode"] == "tokenize-each" else "Lexer::next"
                self.add(s, f"tokenizer (generic, {how}), {label}", int(f["files"]), int(f["bytes"]),
                         float(f["median_s"]), None,
                         f"{f['failed']} files not tokenizing left out" if f["failed"] != "0" else "")
        if shared and self.a.all_rules:
            for rules in ("ansi", "bigquery", "clickhouse", "databricks", "duckdb", "hive", "mssql",
                          "mysql", "postgresql", "redshift", "snowflake", "sqlite"):
                f = self.cpp_lines("tokenize", rules, runs, shared)[0]
                self.add(s, f"tokenizer ({rules}), real-world corpus", int(f["files"]), int(f["bytes"]),
                         float(f["median_s"]), None, f"{f['failed']} files left out")
        fastest = max(peers_mem.values()) if peers_mem else None
        fastest_name = max(peers_mem, key=peers_mem.get) if peers_mem else None
        for label, path in (("generated corpus", repo), ("real-world corpus", shared),
                            ("peer subset", subset)):
            if not path:
                continue
            f = self.cpp("format", runs, path)
            mbps = self.add(s, f"format_text (default settings), {label}", int(f["files"]),
                            int(f["bytes"]), float(f["median_s"]), None,
                            (f"{f['failed']} files not tokenizing left out; " if f["failed"] != "0" else ""))
            if fastest:
                self.rows[-1] = self.rows[-1][:7] + (self.rows[-1][7] + f"{mbps / fastest:.0f}x {fastest_name} in memory (goal >= 200x)",)
            # The opt-in layout keys on, timed in turns with the default.
            default, opted = self.cpp_lines("format-opt-in", runs, path)
            ratio = float(opted["median_s"]) / float(default["median_s"])
            self.add(s, f"format_text (stable_indentation, keep_blank_lines), {label}",
                     int(opted["files"]), int(opted["bytes"]), float(opted["median_s"]), None,
                     f"{ratio:.3f}x the default timed in turns ({float(default['median_s']):.3f} s; goal <= 1.05x)")
        if "sqlparse" in peers_mem:
            self.rows.append((s, "sqlparse in memory, peer subset", None, sub_size / MB, None,
                              peers_mem["sqlparse"], None, "format calls only, from its whole runs above"))
    def width_layout(self, repo, subset, big, peers_mem):
        """format_text with the width layout ({"line_length": 88}) against the
        default layout on the generated corpus, timed in turns; its time per MB
        on the single big files; and its throughput against the peer's in
        memory on the peer subset. Until the settings know line_length the
        rows say so instead."""
        s = "width layout (line_length 88), in memory, 1 thread"
        tool = os.path.join(self.a.build, "bench", "layout_figures")
        if not os.path.exists(tool):
            self.rows.append((s, f"{tool} missing", None, None, None, None, None, ""))
            return

        def speed(path):
            """(default, width) lines of figures, or None when line_length is refused."""
            out = subprocess.run([tool, "--settings=" + WIDTH_SETTINGS, f"--speed={self.a.runs}", path],
                                 check=True, capture_output=True, text=True).stdout
            lines = [parse_fields(line) for line in out.strip().splitlines()]
            return None if "not_accepted" in lines[0] else lines

        def failed(f):
            return f"; {f['failed']} files refused" if f["failed"] != "0" else ""

        lines = speed(repo)
        if lines is None:
            for what in ("format_text with line_length 88, generated corpus",
                         "time per MB at 1, 10 and 100 MB", "against shandy-sqlfmt, peer subset"):
                self.rows.append((s, what, None, None, None, None, None,
                                  "not measured: line_length not accepted"))
            return
        default, width = lines
        self.add(s, "format_text (default layout), generated corpus", int(default["files"]),
                 int(default["bytes"]), float(default["median_s"]))
        self.add(s, "format_text (line_length 88), generated corpus", int(width["files"]),
                 int(width["bytes"]), float(width["median_s"]), None,
                 f"{float(default['median_s']) / float(width['median_s']):.2f}x the default layout's "
                 f"MB/s, timed in turns (goal >= 0.5x)" + failed(width))
        per_mb = {}
        for label in ("1mb", "10mb", "100mb"):
            default, width = speed(os.path.join(big, f"big_{label}.sql"))
            size, t = int(width["bytes"]), float(width["median_s"])
            per_mb[label] = t / (size / MB) * 1000
            note = (f"{per_mb[label]:.1f} ms/MB (default layout "
                    f"{float(default['median_s']) / (size / MB) * 1000:.1f} ms/MB)")
            if label != "1mb":
                note += f"; {per_mb[label] / per_mb['1mb']:.2f}x the 1 MB time per MB (linear: about 1x)"
            self.add(s, f"format_text (line_length 88), {label}", 1, size, t, None, note + failed(width))
        _, width = speed(subset)
        mbps = int(width["bytes"]) / MB / float(width["median_s"])
        note = (f"{mbps / peers_mem['sqlfmt']:.0f}x shandy-sqlfmt in memory on the same files (goal >= 50x)"
                if "sqlfmt" in peers_mem else "shandy-sqlfmt not measured")
        self.add(s, "format_text (line_length 88), peer subset", int(width["files"]), int(width["bytes"]),
                 float(width["median_s"]), None, note + failed(width))

    def slopes(self, big):
        s = "one big file: time per MB"
        sizes = [("1mb", 1), ("10mb", 10), ("100mb", 100)]
        for label, _ in sizes:
            path = os.path.join(big, f"big_{label}.sql")
            f = self.cpp("format", self.a.runs, path)
            size = int(f["bytes"])
            t = float(f["median_s"])
            self.add(s, f"quorlin format_text, {label}", 1, size, t, int(f["max_rss_kb"]) / 1024,
                     f"{t / (size / MB) * 1000:.1f} ms/MB")
        if self.quorlin:
            cwd = os.path.join(self.work, "cwd")
            for label, _ in sizes:
                path = os.path.join(big, f"big_{label}.sql")
                folder = os.path.join(self.work, f"one_{label}")
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                shutil.copy(path, folder)
                size = os.path.getsize(path)
                t, r, _, _ = self.timed([self.quorlin, "{work}"], source=folder, cwd=cwd)
                self.add(s, f"quorlin command, {label}", 1, size, t, r,
                         f"{t / (size / MB) * 1000:.1f} ms/MB; peak {r:.0f} MB vs limit {64 + 3 * size / MB:.0f} MB")
                shutil.rmtree(folder, ignore_errors=True)
        if not self.peers:
            return
        one = os.path.join(big, "big_1mb.sql")
        tenth = os.path.join(self.work, "big_0.1mb.sql")
        with open(one, encoding="utf-8") as f:
            text = f.read()
        cut = text.rfind(";\n\n", 0, 100_000) + 3  # whole statements
        with open(tenth, "w", encoding="utf-8") as f:
            f.write(text[:cut])
        for tool in ("sqlparse", "sqlfmt"):
            for label, path, runs in (("0.1mb", tenth, self.a.runs), ("1mb", one, self.a.peer_big_runs)):
                size = os.path.getsize(path)
                t, r, err, outs = self.timed([self.peer_python, os.path.join(HERE, "peer_format.py"), tool, path],
                                             runs=runs, timeout=self.a.peer_timeout)
                if t is None:
                    self.add(s, f"{tool} in memory, {label}", 1, size, None, None, err)
                    continue
                fields = parse_fields(outs[0])
                mem = statistics.median(float(parse_fields(o)["format_s"]) for o in outs)
                note = f"{mem / (size / MB) * 1000:.0f} ms/MB" + (f" ({runs} run)" if runs < self.a.runs else "")
                if fields.get("failed", "0") != "0":
                    note = f"FAILED ({fields.get('errors')}) after {mem:.1f} s"
                    mem = None
                self.add(s, f"{tool} in memory, {label}", 1, size, mem, r, note)

    def diff_runs(self, sizes_mb):
        """--diff on one file whose every other line formatting rewrites (a
        one-line INSERT written by hand between two written as formatted), at
        each size: the time, and a peak memory that grows linearly with it."""
        s = "one big file: --diff"
        if not self.quorlin:
            return
        settings = os.path.join(self.work, "diff-settings")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "settings.json"), "w") as f:
            f.write('{"stable_indentation": true, "linebreak_after_comma": false, '
                    '"linebreak_after_lparenthesis": false, "linebreak_after_semicolon": false, '
                    '"indentation_parenthesis": false}\n')
        cwd = os.path.join(self.work, "cwd")
        os.makedirs(cwd, exist_ok=True)
        for size_mb in sizes_mb:
            folder = os.path.join(self.work, f"diff_{size_mb}mb")
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            path = os.path.join(folder, "every_other_line.sql")
            target = size_mb * MB
            written = 0
            row = 0
            with open(path, "w", encoding="utf-8") as f:
                while written < target:
                    chunk = []
                    for _ in range(1000):
                        row += 1
                        values = f"({row}, 'name {row % 977}', 'city {row % 89}', {row * 7 % 1000}.5);\n"
                        chunk.append(("insert into people (id,name,city,score) values " if row % 2 else
                                      "INSERT INTO people (ID, NAME, city, score) VALUES ") + values)
                    text = "".join(chunk)
                    f.write(text)
                    written += len(text)
            size = os.path.getsize(path)
            t, r, err, outs = self.timed([self.quorlin, "--diff", "--settings_path=" + settings, path],
                                         cwd=cwd, ok_codes=(1,))
            if t is None:
                self.add(s, f"quorlin --diff, {size_mb} MB, every other line changed", 1, size, None, None, err)
                continue
            lines = outs[0].splitlines()
            removed = sum(1 for line in lines if line.startswith(("-INSERT", "-insert")))
            added = sum(1 for line in lines if line.startswith(("+INSERT", "+insert")))
            self.add(s, f"quorlin --diff, {size_mb} MB, every other line changed", 1, size, t, r,
                     f"peak {r / (size / MB):.1f} MB per MB of input; {removed:,} lines removed and "
                     f"{added:,} added of {row:,}")
            shutil.rmtree(folder, ignore_errors=True)

    # -- output --------------------------------------------------------------
    def print_table(self, header):
        print()
        print(header)
        cols = ("section", "what", "files", "MB", "median s", "MB/s", "peak MB", "ratio / note")
        rows = [cols]
        for sec, what, files, mb, sec_s, mbps, rss, note in self.rows:
            rows.append((sec, what, "" if files is None else str(files),
                         "" if mb is None else f"{mb:.2f}",
                         "" if sec_s is None else f"{sec_s:.4f}",
                         "" if mbps is None else f"{mbps:.2f}",
                         "" if rss is None else f"{rss:.0f}", note))
        widths = [max(len(r[i]) for r in rows) for i in range(len(cols) - 1)]
        for i, r in enumerate(rows):
            print(" | ".join(r[j].ljust(widths[j]) for j in range(len(cols) - 1)) + " | " + r[-1])
            if i == 0:
                print("-+-".join("-" * w for w in widths) + "-+-" + "-" * 12)


HERE = os.path.dirname(os.path.abspath(__file__))
# The settings of the width layout's rows.
WIDTH_SETTINGS = '{"line_length": 88}'


def fresh_copy(source, target):
    shutil.rmtree(target, ignore_errors=True)
    if os.path.isdir(source):
        shutil.copytree(source, target)
    else:
        os.makedirs(target)
        shutil.copy(source, target)
    os.sync()


def speedup(peer_s, quorlin_s):
    if not peer_s or not quorlin_s:
        return ""
    return f"quorlin {peer_s / quorlin_s:.0f}x faster (goal >= 30x)"


def sql_files(folder):
    out = []
    for root, _, names in os.walk(folder):
        out.extend(os.path.join(root, n) for n in names if n.endswith(".sql"))
    return sorted(out)


def make_subset(files, every, folder, limit_bytes=None, max_files=None):
    """A fixed, stated subset: every `every`-th small file of the sorted list
    (at most `limit_bytes` each, the first `max_files` of them)."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    chosen = []
    size = 0
    for i, f in enumerate(files):
        if i % every or os.path.basename(f).startswith("dump_"):
            continue
        n = os.path.getsize(f)
        if limit_bytes and n > limit_bytes:
            continue
        shutil.copy(f, os.path.join(folder, f"{len(chosen):04d}_{os.path.basename(f)}"))
        chosen.append(f)
        size += n
        if max_files and len(chosen) >= max_files:
            break
    return len(chosen), size


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--peer-big-runs", type=int, default=1,
                    help="runs of each peer on the 1 MB file (slow: tens of seconds each)")
    ap.add_argument("--peer-timeout", type=float, default=240)
    ap.add_argument("--build", default="build/bench")
    ap.add_argument("--corpus", default="build/bench-corpus")
    ap.add_argument("--shared-corpus", default="../shared/corpus")
    ap.add_argument("--work", default="build/bench-work")
    ap.add_argument("--venv", default="build/bench-venv")
    ap.add_argument("--quorlin", default=".venv/bin/quorlin")
    ap.add_argument("--python", default=".venv/bin/python", help="the interpreter with quorlin installed")
    ap.add_argument("--subset-every", type=int, default=100)
    ap.add_argument("--all-rules", action="store_true", help="tokenizer figures for all 13 rule sets")
    ap.add_argument("--diff-mb", default="10,100",
                    help="sizes in MB of the files of the --diff rows, comma-separated")
    ap.add_argument("--only-diff", action="store_true", help="the --diff rows only")
    args = ap.parse_args()

    started = time.perf_counter()
    load_before = os.getloadavg()[0]
    b = Bench(args)
    diff_sizes = [int(size) for size in args.diff_mb.split(",") if size]
    if args.only_diff:
        b.diff_runs(diff_sizes)
        b.print_table(f"quorlin --diff: median of {args.runs} runs; MB = 10^6 bytes")
        return
    repo = os.path.join(args.corpus, "repo")
    files = sql_files(repo)
    size = sum(os.path.getsize(f) for f in files)
    subset = os.path.join(args.work, "peer-subset")
    sub_files, sub_size = make_subset(files, args.subset_every, subset)
    fluff = os.path.join(args.work, "sqlfluff-subset")
    fluff_files, fluff_size = make_subset(files, 1, fluff, limit_bytes=4000, max_files=3)
    shared = args.shared_corpus if os.path.isdir(args.shared_corpus) else None

    b.whole_runs(repo, len(files), size)
    b.check_run(repo)
    b.exclude_run(repo)
    peers_mem, _ = b.peer_runs(subset, sub_files, sub_size, fluff, fluff_files, fluff_size)
    b.in_memory(repo, shared, subset, sub_size, peers_mem)
    b.width_layout(repo, subset, os.path.join(args.corpus, "big"), peers_mem)
    b.slopes(os.path.join(args.corpus, "big"))
    b.python_calls(os.path.join(args.corpus, "big"))
    b.diff_runs(diff_sizes)
    b.language_server()

    b.print_table(
        f"quorlin benchmark: median of {args.runs} runs (peers on the 1 MB file: {args.peer_big_runs}); "
        f"corpus {len(files)} files, {size / MB:.1f} MB; peer subset: every {args.subset_every}th "
        f"small file ({sub_files} files, {sub_size / MB:.2f} MB); sqlfluff subset: the first {fluff_files} "
        f"files under 4 kB ({fluff_size / 1e3:.1f} kB); MB = 10^6 bytes; {os.cpu_count()} cores")
    # Other work on the machine shows in the whole runs first (taskset -c 0
    # shares its core with whatever else runs there).
    print(f"\n(bench took {time.perf_counter() - started:.0f} s; load average "
          f"{load_before:.1f} before, {os.getloadavg()[0]:.1f} after)")
    shutil.rmtree(os.path.join(args.work, "input"), ignore_errors=True)


if __name__ == "__main__":
    main()
