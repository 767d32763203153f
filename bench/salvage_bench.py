#!/usr/bin/env python3
"""How much of the files' data comes out at all from damaged archives:
pondrel with and without --salvage, GNU cpio and bsdtar.

Files count in 4 KiB-aligned blocks of their data (whole blocks only, so a
short tail that could match anywhere counts for nothing). A block counts
for a tool when it stands whole somewhere in the tree the tool made, in any
file and at any offset, so data kept under another name (beneath
lost+found) counts as well as data in its own file. The corpora are the
recovery benches': the plain newc archives of recovery_bench.py with its
damage kinds and one more, a file entry's header and name made NUL; and the
/usr images of packed_recovery.py as gzip, zstd and xz, with a byte flipped,
512 bytes zeroed and 256 random bytes. The ceiling is the blocks the damage
left whole: for a plain archive those in the damaged source, for an image
those outside the unpacked pieces the damage touched (packed_recovery's
lost_range), and in both any block a tool got anyway. Standard library and
the tools' command lines only.

  --pondrel PATH   the build measured (default build-bench-recovery/build/pondrel)
  --archives N     plain archives per kind (default 40; --smoke: 3)
  --packed-mib N   MiB of /usr files in the images (default 8; --smoke: 1)
  --work DIR       scratch directory (default build-bench-recovery/salvage)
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
import recovery_bench

BLOCK = 4096
PROBE = 64  # the outputs are indexed by the PROBE bytes at each multiple of PROBE
TIMEOUT = 120
JOBS = 6

TOOLS = ["pondrel", "pondrel --salvage", "GNU cpio", "bsdtar"]
PACKED_FORMATS = [f for f in packed_recovery.FORMATS if f[0] in ("gzip", "zstd", "xz")]
PACKED_DAMAGE = [d for d in packed_recovery.DAMAGE if d[0] in ("flip 30 %", "flip 65 %", "zero 512 at 45 %",
                                                               "random 256 at 55 %")]


def zeroed_header(rng, archive):
    """A file entry's header and name made NUL: its data has no header left."""
    name, data, at, data_at = rng.choice(archive.files())
    b = bytearray(archive.bytes)
    b[at:data_at] = bytes(data_at - at)
    return bytes(b), {name}


PLAIN_KINDS = recovery_bench.KINDS[:-1] + [("zeroed header", zeroed_header)]


def blocks_of(data):
    return [data[i:i + BLOCK] for i in range(0, len(data) - BLOCK + 1, BLOCK)]


class Found:
    """Every regular file under a directory, indexed so a block is looked up
    wherever it stands: one of its PROBE-byte windows lies at a multiple of
    PROBE of the files' joined bytes. A file is read up to `limit` bytes:
    past what the source could fill, a tool wrote zeros or garbage."""

    def __init__(self, directory, limit):
        parts = []
        for root, dirs, names in os.walk(directory):
            for n in names:
                path = os.path.join(root, n)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        parts.append(f.read(limit))
        # A run of bytes no file of the corpora holds keeps files apart.
        self.bytes = b"\xa5\x5a\xc3\x3c" * 16 + (b"\xa5\x5a\xc3\x3c" * 16).join(parts)
        self.index = {}
        for p in range(0, len(self.bytes) - PROBE + 1, PROBE):
            self.index.setdefault(self.bytes[p:p + PROBE], []).append(p)

    def holds(self, block):
        for shift in range(PROBE):
            for p in self.index.get(block[shift:shift + PROBE], ()):
                at = p - shift
                if at >= 0 and self.bytes[at:at + BLOCK] == block:
                    return True
        return False


def run_tool(tool, source, decompress, out):
    if tool.startswith("pondrel"):
        command = tool.split()
        command[0] = ARGS.pondrel
        packed_recovery.extract(command + [source], None, out, TIMEOUT)
    elif tool == "bsdtar":
        packed_recovery.extract(["bsdtar", "-xf", source], None, out, TIMEOUT)
    elif decompress:
        packed_recovery.pipeline(decompress, source, out, TIMEOUT)
    else:
        with open(source, "rb") as f:
            packed_recovery.extract(["cpio", "-idm", "--quiet"], f.read(), out, TIMEOUT)


def measure(damaged, blocks, whole, unpacked_size, decompress=None):
    """Blocks found by each tool, and the ceiling: `whole` says which the damage left whole."""
    scratch = tempfile.mkdtemp(dir=ARGS.work)
    try:
        source = os.path.join(scratch, "source")
        with open(source, "wb") as f:
            f.write(damaged)
        got = {}
        for tool in TOOLS:
            out = os.path.join(scratch, tool.replace(" ", "_"))
            os.mkdir(out)
            run_tool(tool, source, decompress, out)
            found = Found(out, 2 * max(len(damaged), unpacked_size) + BLOCK)
            got[tool] = [found.holds(b) for b in blocks]
            shutil.rmtree(out, ignore_errors=True)
        ceiling = sum(1 for i in range(len(blocks)) if whole[i] or any(got[t][i] for t in TOOLS))
        return len(blocks), ceiling, {t: sum(got[t]) for t in TOOLS}
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def plain_case(kind_index, i):
    rng = random.Random(recovery_bench.SEED * 1000003 + kind_index * 100003 + i)
    archive = recovery_bench.Archive(recovery_bench.make_tree(rng, "tree"))
    damaged, _ = PLAIN_KINDS[kind_index][1](rng, archive)
    blocks = [b for _, data, _, _ in archive.files() for b in blocks_of(data)]
    return measure(damaged, blocks, [b in damaged for b in blocks], len(damaged))


def packed_case(stream, files, archive, fmt, decompress, share, how):
    scratch = tempfile.mkdtemp(dir=ARGS.work)
    try:
        bad, damage = packed_recovery.damaged(stream, share, how)
        (lo, hi), _ = packed_recovery.lost_range(fmt, stream, bad, archive, damage, decompress, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    blocks, whole = [], []
    for _, data, at in files:
        for i, b in enumerate(blocks_of(data)):
            blocks.append(b)
            start = at + i * BLOCK
            whole.append(not (start < hi and lo < start + BLOCK))
    return measure(bad, blocks, whole, len(archive), decompress)


def add(row, result):
    n, ceiling, got = result
    row["blocks"] += n
    row["ceiling"] += ceiling
    for t in TOOLS:
        row[t] += got[t]


def print_table(title, rows):
    print("\n" + title + "\n")
    print("| corpus | blocks | ceiling | " + " | ".join(TOOLS) + " |")
    print("|---|---|---|" + "---|" * len(TOOLS))
    for label, row in rows:
        def pct(n):
            return "%.1f %%" % (100.0 * n / row["blocks"]) if row["blocks"] else "-"
        print("| %s | %d | %s | %s |" % (label, row["blocks"], pct(row["ceiling"]), " | ".join(pct(row[t]) for t in TOOLS)))


def empty_row():
    return {"blocks": 0, "ceiling": 0, **{t: 0 for t in TOOLS}}


def main():
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        count = ARGS.archives or (3 if ARGS.smoke else 40)
        plain = [(k, pool.submit(plain_case, k, i)) for k in range(len(PLAIN_KINDS)) for i in range(count)]
        mib = ARGS.packed_mib or (1 if ARGS.smoke else 8)
        archive, files = packed_recovery.make_archive(packed_recovery.pick_files(int(mib * (1 << 20)),
                                                                                 packed_recovery.SEED))
        packed = []
        for fmt, pack, unpack in PACKED_FORMATS:
            stream = packed_recovery.run(pack, archive)
            for kind, share, how in PACKED_DAMAGE:
                packed.append(("%s, %s" % (fmt, kind),
                               pool.submit(packed_case, stream, files, archive, fmt, unpack, share, how)))
        rows = {k: empty_row() for k in range(len(PLAIN_KINDS))}
        for k, job in plain:
            add(rows[k], job.result())
        overall = empty_row()
        for k in rows:
            for key in overall:
                overall[key] += rows[k][key]
        print_table("Plain newc, %d archives per kind (seed %d); 4 KiB blocks of the files' data found whole:"
                    % (count, recovery_bench.SEED),
                    [(PLAIN_KINDS[k][0], rows[k]) for k in rows] + [("**overall**", overall)])
        packed_rows, all_packed = [], empty_row()
        for label, job in packed:
            row = empty_row()
            add(row, job.result())
            for key in all_packed:
                all_packed[key] += row[key]
            packed_rows.append((label, row))
        print_table("Compressed images of %d files from /usr (%d bytes unpacked, seed %d):"
                    % (len(files), len(archive), packed_recovery.SEED), packed_rows + [("**overall**", all_packed)])


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--pondrel", default=os.path.join(root, "build-bench-recovery", "build", "pondrel"))
    parser.add_argument("--archives", type=int, default=None)
    parser.add_argument("--packed-mib", type=float, default=None)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--work", default=os.path.join(root, "build-bench-recovery", "salvage"))
    ARGS = parser.parse_args()
    ARGS.pondrel = os.path.abspath(ARGS.pondrel)
    os.makedirs(ARGS.work, exist_ok=True)
    for tool in ["cpio", "bsdtar", "gzip", "zstd", "xz", ARGS.pondrel]:
        if shutil.which(tool) is None:
            sys.exit("missing: %s (apt-get install cpio libarchive-tools zstd xz-utils)" % tool)
    main()
