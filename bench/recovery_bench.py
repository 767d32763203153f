#!/usr/bin/env python3
"""Files recovered from damaged archives: pondrel, its previous build, GNU
cpio, bsdtar and busybox cpio; then from damaged compressed images, by
pondrel, bsdtar and the decompressor piped into GNU cpio (packed_recovery).

From a fixed seed, makes newc archives of a tree of text and binary files,
damages each once (one kind per set, at random offsets), extracts every
archive with every tool into a fresh directory and counts the files that
come out byte-exact. The ceiling is the count of files whose data the
damage left intact. Only the standard library.

  --pondrel PATH   the build measured (default build-bench-recovery/build/pondrel)
  --previous PATH  the build before the recovery rules (default .../prev/pondrel)
  --archives N     archives per kind (default 200; --smoke: 6)
  --work DIR       scratch directory (default build-bench-recovery/work)
  --packed-mib N   MiB of files from /usr in the compressed images (default 29;
                   --smoke: 1)
  --only KIND      plain or packed: run one of the two benchmarks
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile

import packed_recovery

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "build-bench-recovery")
SEED = 15015
JOBS = 8
TIMEOUT = 30


def pad4(n):
    return (n + 3) // 4 * 4


newc_entry = packed_recovery.newc


class Archive:
    """A newc archive as GNU cpio lays it out, padded to 512-byte blocks,
    with where each entry's header and data lie."""

    def __init__(self, entries):
        chunks = []
        at = 0
        self.entries = []  # (name, data or None, header at, data at)
        for ino, (name, data) in enumerate(entries, 1):
            chunk = newc_entry(ino, name, data or b"", data is None)
            self.entries.append((name, data, at, at + pad4(110 + len(name) + 1)))
            chunks.append(chunk)
            at += len(chunk)
        chunks.append(newc_entry(0, "TRAILER!!!", b"", False))
        self.bytes = b"".join(chunks)
        self.bytes += b"\0" * (-len(self.bytes) % 512)

    def files(self):
        return [(n, d, h, a) for n, d, h, a in self.entries if d is not None]


def make_tree(rng, root):
    """Directories with text files (LF line ends) and binary files."""
    entries = []
    for d in range(rng.randint(3, 6)):
        directory = "%s/dir%d" % (root, d)
        entries.append((directory, None))
        for f in range(rng.randint(4, 10)):
            if rng.random() < 0.55:
                lines = [("line %d of file %d: " % (i, f)) + " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 12)))
                         for i in range(rng.randint(1, 120))]
                entries.append(("%s/text%d.txt" % (directory, f), ("\n".join(lines) + "\n").encode()))
            else:
                size = rng.choice([rng.randint(1, 600), rng.randint(600, 9000), rng.randint(9000, 70000)])
                entries.append(("%s/data%d.bin" % (directory, f), rng.randbytes(size)))
    return entries


WORDS = "alpha beta gamma delta archive header window signature block offset data file tree".split()


def header_fields_damage(rng, archive, field_at, value_of):
    """Overwrites one field of one random file entry's header."""
    name, data, at, _ = rng.choice(archive.files())
    b = bytearray(archive.bytes)
    b[at + field_at:at + field_at + 8] = value_of(rng, len(data))
    return bytes(b), set()


def larger_size(rng, size):
    bigger = rng.choice([size + rng.randint(1, 4096), size + rng.randint(4096, 1 << 20), rng.randint(size + 1, 0xFFFFFFFF)])
    return b"%08X" % min(bigger, 0xFFFFFFFF)


def random_name_size(rng, size):
    return b"%08X" % rng.choice([rng.randint(0, 0xFFFFFFFF), rng.randint(0, 64), rng.randint(0, 4096)])


def non_digit_size(rng, size):
    field = bytearray(b"%08X" % size)
    field[rng.randrange(8)] = rng.choice(b"gGxz-+ .:")
    return bytes(field)


def damaged_signature(rng, archive):
    name, data, at, _ = rng.choice(archive.entries[1:])
    b = bytearray(archive.bytes)
    for i in rng.sample(range(6), rng.randint(1, 2)):
        b[at + i] = rng.choice([c for c in b"0123456789oOx7 " if c != b[at + i]])
    return bytes(b), set()


def text_mode(rng, archive):
    return archive.bytes.replace(b"\n", b"\r\n"), set()


def spoiled_by_range(archive, start, end):
    """Files whose data overlaps [start, end)."""
    return {n for n, d, h, a in archive.files() if a < end and start < a + len(d) or (len(d) == 0 and h <= start < a)}


def cut(rng, archive):
    at = rng.randrange(1, len(archive.bytes))
    return archive.bytes[:at], {n for n, d, h, a in archive.files() if a + len(d) > at}


def junk_inserted(rng, archive):
    at = rng.randrange(len(archive.bytes))
    junk = rng.randbytes(rng.randint(1, 3000))
    return archive.bytes[:at] + junk + archive.bytes[at:], {n for n, d, h, a in archive.files() if a < at < a + len(d)}


def bytes_overwritten(rng, archive):
    at = rng.randrange(len(archive.bytes))
    n = rng.randint(1, 64)
    b = bytearray(archive.bytes)
    b[at:at + n] = rng.randbytes(len(b[at:at + n]))
    return bytes(b), spoiled_by_range(archive, at, at + n)


KINDS = [
    ("larger size", lambda rng, a: header_fields_damage(rng, a, 54, larger_size)),
    ("damaged signature", damaged_signature),
    ("text-mode transfer", text_mode),
    ("name size", lambda rng, a: header_fields_damage(rng, a, 94, random_name_size)),
    ("non-digit in size", lambda rng, a: header_fields_damage(rng, a, 54, non_digit_size)),
    ("cut", cut),
    ("junk inserted", junk_inserted),
    ("bytes overwritten", bytes_overwritten),
    ("concatenation", None),
]


def make_case(kind_index, i):
    """One damaged archive: its bytes, the files it held and those the
    damage left intact."""
    rng = random.Random(SEED * 1000003 + kind_index * 100003 + i)
    kind = KINDS[kind_index][1]
    if kind is None:
        archives = [Archive(make_tree(rng, "part%d" % p)) for p in range(rng.randint(2, 3))]
        files = {n: d for a in archives for n, d, _, _ in a.files()}
        return b"".join(a.bytes for a in archives), files, set(files)
    archive = Archive(make_tree(rng, "tree"))
    damaged, spoiled = kind(rng, archive)
    files = {n: d for n, d, _, _ in archive.files()}
    return damaged, files, set(files) - spoiled


def recovered(directory, files):
    out = set()
    for name, data in files.items():
        path = os.path.join(directory, name)
        try:
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read() == data:
                        out.add(name)
        except OSError:
            pass
    return out


def tool_commands(pondrel, previous):
    return {
        "pondrel": lambda src: ([pondrel, src], None),
        "previous": lambda src: ([previous, src], None),
        "GNU cpio": lambda src: (["cpio", "-id", "--quiet"], src),
        "bsdtar": lambda src: (["bsdtar", "-xf", src], None),
        "busybox": lambda src: (["busybox", "cpio", "-id"], src),
    }


def extract(command, stdin_path, directory):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        # A new session without a terminal: no tool can wait for a key.
        subprocess.run(command, cwd=directory, stdin=stdin, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=TIMEOUT, start_new_session=True)
    except subprocess.TimeoutExpired:
        pass
    finally:
        if stdin_path:
            stdin.close()


def run_case(args, tools, kind_index, i):
    damaged, files, intact = make_case(kind_index, i)
    scratch = tempfile.mkdtemp(dir=args.work)
    try:
        source = os.path.join(scratch, "damaged.cpio")
        with open(source, "wb") as f:
            f.write(damaged)
        found = {}
        for tool, command_of in tools.items():
            directory = os.path.join(scratch, tool.replace(" ", "_"))
            os.mkdir(directory)
            command, stdin_path = command_of(source)
            extract(command, stdin_path, directory)
            found[tool] = recovered(directory, files)
        return kind_index, len(files), len(intact), found
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pondrel", default=os.path.join(BENCH, "build", "pondrel"))
    parser.add_argument("--previous", default=os.path.join(BENCH, "prev", "pondrel"))
    parser.add_argument("--archives", type=int, default=None)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--work", default=os.path.join(BENCH, "work"))
    parser.add_argument("--packed-mib", type=float, default=None)
    parser.add_argument("--only", choices=["plain", "packed"], default=None)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    needed = ["cpio", "bsdtar", "busybox", args.pondrel] + ([args.previous] if args.only != "packed" else [])
    needed += ["gzip", "zstd", "xz", "lz4", "bzip2", "lzop"] if args.only != "plain" else []
    for tool in needed:
        if shutil.which(tool) is None:
            sys.exit("missing: %s (apt-get install cpio libarchive-tools busybox zstd xz-utils lz4 bzip2 lzop)"
                     % tool)
    if args.only != "packed":
        plain_table(args)
    if args.only != "plain":
        mib = args.packed_mib or (1 if args.smoke else 29)
        rows, files, size = packed_recovery.measure(os.path.abspath(args.pondrel), int(mib * (1 << 20)), args.work,
                                                    JOBS, 10 * TIMEOUT)
        packed_recovery.print_tables(rows, files, size)


def plain_table(args):
    count = args.archives or (6 if args.smoke else 200)
    tools = tool_commands(os.path.abspath(args.pondrel), os.path.abspath(args.previous))

    totals = {k: {"files": 0, "ceiling": 0, "lost": 0, **{t: 0 for t in tools}} for k in range(len(KINDS))}
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        jobs = [pool.submit(run_case, args, tools, k, i) for k in range(len(KINDS)) for i in range(count)]
        for job in concurrent.futures.as_completed(jobs):
            k, files, intact, found = job.result()
            row = totals[k]
            row["files"] += files
            row["ceiling"] += intact
            row["lost"] += len(found["previous"] - found["pondrel"])
            for tool in tools:
                row[tool] += len(found[tool])

    names = list(tools)
    print("%d archives per kind, seed %d; files recovered byte-exact, %% of all files" % (count, SEED))
    print("| kind | files | ceiling | " + " | ".join(names) + " | lost vs previous |")
    print("|---|---|---|" + "---|" * len(names) + "---|")
    overall = {"files": 0, "ceiling": 0, "lost": 0, **{t: 0 for t in tools}}
    for k, (kind, _) in enumerate(KINDS):
        row = totals[k]
        for key in overall:
            overall[key] += row[key]
        print_row(kind, row, names)
    print_row("**overall**", overall, names)


def print_row(label, row, names):
    def pct(n):
        return "%d (%.1f %%)" % (n, 100.0 * n / row["files"]) if row["files"] else "0"

    print("| %s | %d | %s | %s | %d |" % (label, row["files"], pct(row["ceiling"]),
                                         " | ".join(pct(row[t]) for t in names), row["lost"]))


if __name__ == "__main__":
    main()
