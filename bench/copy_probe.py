#!/usr/bin/env python3
"""The floor under pondrel's large row: copies of the same data by the kernel
alone, without an extractor, from bench/copy_probe.cpp.

Uses build-bench/full/large.cpio (made by `make bench`). Each method copies
the data of all 32 files to their own targets (or, for `whole`, the archive
as one file, as `cat` does), into a fresh directory removed and synced
outside the timing; 1 warm-up and BENCH_RUNS (default 5) rounds, the methods
interleaved. Prints medians and each method's time over `whole`.
"""
import os
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
ARCHIVE = os.path.join(BUILD, "full", "large.cpio")
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
METHODS = [("window", 1), ("cfr", 1), ("cfr-aligned", 1), ("splice", 1), ("splice", 2), ("splice", 4),
           ("cfr", 4), ("mapped", 4), ("files", 4), ("translated", 1), ("whole", 1)]


def main():
    if not os.path.exists(ARCHIVE):
        sys.exit("no %s: run `make bench` first" % ARCHIVE)
    probe = os.path.join(BUILD, "copy_probe")
    subprocess.run(["g++", "-O2", "-std=c++20", "-pthread", "-o", probe,
                    os.path.join(ROOT, "bench", "copy_probe.cpp")], check=True)
    out = os.path.join(BUILD, "probe-out")
    times = {m: [] for m in METHODS}
    print("load average at the start: %.1f %.1f %.1f" % os.getloadavg(), flush=True)
    for round_no in range(RUNS + 1):
        for method, threads in METHODS:
            shutil.rmtree(out, ignore_errors=True)
            os.sync()
            os.makedirs(out)
            done = subprocess.run([probe, ARCHIVE, out, method, str(threads)], check=True,
                                  capture_output=True, text=True)
            if round_no > 0:
                times[(method, threads)].append(float(done.stdout.split()[-1]))
    shutil.rmtree(out, ignore_errors=True)
    print("load average at the end: %.1f %.1f %.1f" % os.getloadavg())
    whole = statistics.median(times[("whole", 1)])
    print("| method | threads | s | / whole |")
    print("|---|---|---|---|")
    for (method, threads), v in times.items():
        m = statistics.median(v)
        print("| %s | %d | %.3f | %.2f |" % (method, threads, m, m / whole))


if __name__ == "__main__":
    main()
