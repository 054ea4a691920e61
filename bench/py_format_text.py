#!/usr/bin/env python3
"""quorlin.format_text timed through Python, for run_bench.py (one line of figures).

  py_format_text.py big PATH RUNS   median seconds of one call on the whole file
  py_format_text.py small CALLS     median time of one call on a 100-byte statement
"""

import statistics
import sys
import time

import quorlin

STATEMENT = "select a.id, b.name from accounts a join balances b on a.id = b.id where b.total > 100;"
STATEMENT = STATEMENT + " " * (99 - len(STATEMENT)) + "\n"
assert len(STATEMENT.encode()) == 100


def main():
    mode = sys.argv[1]
    if mode == "big":
        with open(sys.argv[2], encoding="utf-8") as f:
            text = f.read()  # read and decoded before the clock starts
        times = []
        for _ in range(int(sys.argv[3])):
            start = time.perf_counter()
            quorlin.format_text(text)
            times.append(time.perf_counter() - start)
        print(f"bytes={len(text.encode())} median_s={statistics.median(times):.6f}")
    elif mode == "small":
        calls = int(sys.argv[2])
        fmt = quorlin.format_text
        clock = time.perf_counter_ns
        for _ in range(1000):  # warm up
            fmt(STATEMENT)
        times = []
        for _ in range(calls):
            start = clock()
            fmt(STATEMENT)
            times.append(clock() - start)
        # The clock's own cost, measured the same way, is taken off.
        empty = []
        for _ in range(calls):
            start = clock()
            empty.append(clock() - start)
        call = statistics.median(times) - statistics.median(empty)
        print(f"bytes=100 calls={calls} median_us={call / 1000:.3f}")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
