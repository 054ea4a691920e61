#!/usr/bin/env python3
"""`quorlin --lsp` timed as an editor meets it, for run_bench.py (one line of figures).

  lsp_bench.py QUORLIN [REQUESTS] [MEMORY_REQUESTS]

QUORLIN is the console command. Prints the median time from starting the server
to its answer to `initialize` (of 20 starts), the median time of a formatting
request and of a range request (one line) on a 1,000-line document (of
REQUESTS each, 200 by default, the server already started), and the server's
resident memory after 1,000 and after MEMORY_REQUESTS (10,000 by default)
formatting requests, each after a change of the document.
"""

import json
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

STATEMENTS = [
    "select a.id, b.name, sum(c.total) as total from accounts a",
    "  join balances b on a.id = b.account_id",
    "  left join charges c on c.account_id = a.id and c.kind in ('fee', 'tax')",
    "where b.total > 100 and a.region = 'é-north'",
    "group by a.id, b.name order by total desc;",
    "update accounts set flagged = true where id in (select id from audit where level > 2);",
    "-- a comment between statements",
    "insert into log (at, what) values (now(), 'ran'), (now(), 'done');",
]


def document(lines: int) -> str:
    return "\n".join(STATEMENTS[i % len(STATEMENTS)] for i in range(lines)) + "\n"


class Server:
    def __init__(self, command, cwd):
        self.process = subprocess.Popen([command, "--lsp"], cwd=cwd, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.next_id = 0

    def send(self, message):
        body = json.dumps(message).encode()
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()

    def read(self):
        stream = self.process.stdout
        length = None
        while True:
            line = stream.readline()
            if line in (b"\r\n", b""):
                break
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        return json.loads(stream.read(length))

    def request(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        while True:
            message = self.read()
            if message.get("id") == self.next_id:
                return message

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def rss_kb(self):
        for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        return 0

    def stop(self):
        self.request("shutdown", None)
        self.notify("exit", None)
        self.process.wait(timeout=60)


def timed(call, times):
    start = time.perf_counter()
    call()
    times.append(time.perf_counter() - start)


def main():
    command = str(Path(sys.argv[1]).resolve())
    requests = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    memory_requests = int(sys.argv[3]) if len(sys.argv) > 3 else 10_000
    with tempfile.TemporaryDirectory() as folder:
        starts = []
        for _ in range(20):
            start = time.perf_counter()
            server = Server(command, folder)
            answer = server.request("initialize", {"capabilities": {}})
            starts.append(time.perf_counter() - start)
            assert "result" in answer, answer
            server.stop()

        server = Server(command, folder)
        server.request("initialize", {"capabilities": {}})
        server.notify("initialized", {})
        uri = Path(folder, "q.sql").as_uri()
        text = document(1000)
        server.notify("textDocument/didOpen", {"textDocument": {
            "uri": uri, "languageId": "sql", "version": 1, "text": text}})
        formatting = {"textDocument": {"uri": uri}, "options": {"tabSize": 4, "insertSpaces": False}}
        whole, ranged = [], []
        for _ in range(requests):
            timed(lambda: server.request("textDocument/formatting", formatting), whole)
        middle = {"start": {"line": 500, "character": 0}, "end": {"line": 500, "character": 10}}
        for _ in range(requests):
            timed(lambda: server.request("textDocument/rangeFormatting",
                                         dict(formatting, range=middle)), ranged)
        edits = server.request("textDocument/formatting", formatting)["result"]
        assert len(edits) >= 1

        rss = {}
        for i in range(1, memory_requests + 1):
            # A space put at the start of a line that moves, and taken away
            # by the next change, then a request.
            line = (i // 2) % 1000
            inserted = i % 2 == 1
            server.notify("textDocument/didChange", {
                "textDocument": {"uri": uri, "version": i + 1},
                "contentChanges": [{"range": {"start": {"line": line, "character": 0},
                                              "end": {"line": line, "character": 0 if inserted else 1}},
                                    "text": " " if inserted else ""}]})
            server.request("textDocument/formatting" if i % 2 else "textDocument/rangeFormatting",
                           dict(formatting, range=middle))
            if i in (1000, memory_requests):
                rss[i] = server.rss_kb()
        server.stop()
    print(f"lines=1000 bytes={len(text.encode())} start_ms={statistics.median(starts) * 1e3:.2f} "
          f"format_ms={statistics.median(whole) * 1e3:.3f} range_ms={statistics.median(ranged) * 1e3:.3f} "
          f"rss_kb_1000={rss[1000]} rss_kb_last={rss[memory_requests]} requests={memory_requests}")


if __name__ == "__main__":
    main()
