#!/usr/bin/env python3
"""Cost of code-page translation: the same extraction with and without a table.

Two archives, both made here from a fixed seed: a few big files of random bytes,
and many small text files in a few directories. Each is extracted with no
translator and with a 256-byte permutation table, in interleaved rounds after a
warm-up, into a fresh directory each time (removed and synced outside the
timing). Prints medians and the ratio translated/plain.

  bench/translate_bench.py            full run (512 MiB of big files)
  bench/translate_bench.py --smoke    a few seconds: checks the outputs, timings are noise
"""
import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SEED = 20240517
WORDS = ("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike "
         "november oscar papa quebec romeo sierra tango uniform victor whiskey xray yankee "
         "zulu banana archive window piece table byte code page").split()


def newc_entry(name: str, data: bytes) -> bytes:
    name_bytes = name.encode() + b"\0"
    mode = 0o100644 if data else 0o040755
    fields = [1, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0]
    head = b"070701" + b"".join(b"%08X" % f for f in fields) + name_bytes
    head += b"\0" * (-len(head) % 4)
    return head + data + b"\0" * (-len(data) % 4)


def write_archive(path: Path, files) -> int:
    """Writes (name, data) pairs, parents first, then the trailer; returns data bytes."""
    total = 0
    made = set()
    with open(path, "wb") as out:
        for name, data in files:
            parent = name.rpartition("/")[0]
            if parent and parent not in made:
                made.add(parent)
                out.write(newc_entry(parent, b""))
            out.write(newc_entry(name, data))
            total += len(data)
        out.write(newc_entry("TRAILER!!!", b""))
    return total


def big_files(rng: random.Random, mib: int, count: int = 4):
    each = mib * 1024 * 1024 // count
    for i in range(count):
        yield f"blobs/blob{i}.bin", rng.randbytes(each)


def text_files(rng: random.Random, count: int):
    for i in range(count):
        words = rng.choices(WORDS, k=rng.randint(150, 2500))
        yield f"docs/d{i % 40:02d}/note{i:05d}.txt", (" ".join(words) + "\n").encode()


def make_data(work: Path, mib: int, text_count: int):
    """Generates the archives and table once per size; later runs reuse them."""
    data = work / "data"
    data.mkdir(parents=True, exist_ok=True)
    table = data / "table.bin"
    perm = list(range(256))
    random.Random(SEED).shuffle(perm)
    table.write_bytes(bytes(perm))
    sets = []
    for label, path, make in (
        ("big files", data / f"big-{mib}m.cpio", lambda rng: big_files(rng, mib)),
        ("small text files", data / f"text-{text_count}.cpio", lambda rng: text_files(rng, text_count)),
    ):
        size_note = path.with_suffix(".bytes")
        if not path.exists() or not size_note.exists():
            print(f"making {path.name} ...", flush=True)
            size_note.write_text(str(write_archive(path, make(random.Random(SEED)))))
        sets.append((label, path, int(size_note.read_text())))
    return table, sets


def build_tool(work: Path) -> Path:
    build = work / "build"
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                    "-DPONDREL_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "-j", "4", "--target", "pondrel"], check=True,
                   stdout=subprocess.DEVNULL)
    return build / "pondrel"


def fresh_dir(path: Path):
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    os.sync()  # the previous run's writeback must not land in this run's time


def timed_run(args, cwd: Path):
    """Wall, user and system seconds of one run of the tool."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          start_new_session=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"{' '.join(map(str, args))}: exit status {done.returncode}")
    return wall, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime


def check_output(out: Path, archive_files, table: bytes | None):
    for name, data in archive_files:
        want = data.translate(table) if table else data
        if (out / name).read_bytes() != want:
            sys.exit(f"wrong bytes in {name} ({'translated' if table else 'plain'} run)")


def bench_set(tool: Path, archive: Path, table: Path, out: Path, rounds: int, files=None):
    variants = {"plain": [str(tool), str(archive)], "translated": [str(tool), str(archive), str(table)]}
    times = {v: [] for v in variants}
    for v, args in variants.items():  # warm-up: page cache, and a check of what is written
        fresh_dir(out)
        timed_run(args, out)
        if files is not None:
            check_output(out, files, table.read_bytes() if v == "translated" else None)
    for r in range(rounds):
        order = list(variants) if r % 2 == 0 else list(reversed(variants))
        for v in order:
            fresh_dir(out)
            times[v].append(timed_run(variants[v], out))
    shutil.rmtree(out, ignore_errors=True)
    return {v: tuple(statistics.median(t[i] for t in ts) for i in range(3)) for v, ts in times.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--smoke", action="store_true", help="tiny data, 3 rounds, outputs checked")
    ap.add_argument("--binary", type=Path, help="pondrel to measure (default: build one in WORK/build)")
    ap.add_argument("--work", type=Path, default=ROOT / "build-bench-translate", help="data and output")
    ap.add_argument("--mib", type=int, default=512, help="size of the big-file archive in MiB")
    ap.add_argument("--text-files", type=int, default=8000, help="number of small text files")
    ap.add_argument("--rounds", type=int, default=9)
    a = ap.parse_args()
    if a.smoke:
        a.mib, a.text_files, a.rounds = 8, 200, 3
    work = a.work.resolve()
    tool = a.binary.resolve() if a.binary else build_tool(work)
    table, sets = make_data(work, a.mib, a.text_files)

    print(f"pondrel: {tool}\nrounds: {a.rounds} interleaved after one warm-up, medians shown")
    print(f"{'archive':<18} {'MiB':>5} {'plain s':>8} {'transl s':>9} {'ratio':>6}  "
          f"{'plain user/sys s':>16} {'transl user/sys s':>17} {'table ns/B':>10}")
    for label, archive, data_bytes in sets:
        files = None
        if a.smoke:  # small enough to hold every file and compare it
            rng = random.Random(SEED)
            files = list(big_files(rng, a.mib) if label == "big files" else text_files(rng, a.text_files))
        m = bench_set(tool, archive, table, work / "out", a.rounds, files)
        (pw, pu, ps), (tw, tu, ts) = m["plain"], m["translated"]
        # User time is the tool's own work, which the table lookups dominate.
        table_ns = (tu - pu) / data_bytes * 1e9
        print(f"{label:<18} {data_bytes / 2**20:5.0f} {pw:8.3f} {tw:9.3f} {tw / pw:6.3f}  "
              f"{pu:7.3f} / {ps:6.3f} {tu:8.3f} / {ts:6.3f} {table_ns:10.3f}")
    if a.smoke:
        print("smoke: outputs checked; timings of this size are noise")


if __name__ == "__main__":
    main()
