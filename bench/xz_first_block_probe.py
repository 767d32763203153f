#!/usr/bin/env python3
"""How fast an xz image made with several blocks can be extracted at best.

Blocks decode apart, but the files must come out in the archive's order, so
nothing after the first block can be written before that block is decoded:
the floor is the first block's decoding on one core, plus extracting what
the other blocks hold (they are decoded meanwhile, on other cores). The probe
cuts the first block out into an xz stream of its own, times `xz -dc -T1` on
it, and sets that beside pondrel on the image, on the unpacked archive, and
the pipeline `xz -dc image | pondrel /dev/stdin`.

Run after `make bench` (it uses the images that run left in build-bench/full):
    python3 bench/xz_first_block_probe.py
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build-bench", "full")
PONDREL = os.environ.get("PONDREL", os.path.join(ROOT, "build-bench", "pondrel"))
RUNS = int(os.environ.get("BENCH_RUNS", "5"))


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def blocks_of(path):
    listing = subprocess.run(["xz", "--robot", "-lvv", path], check=True, capture_output=True, text=True).stdout
    found = []
    for line in listing.splitlines():
        f = line.split("\t")
        if f[0] == "block":
            # file offset, total size, unpacked size, header size, packed data size
            found.append((int(f[4]), int(f[6]), int(f[7]), int(f[11]), int(f[13])))
    return found


def first_block_stream(data, block):
    """The stream header, the first block as it stands, an index and a footer for it alone."""
    at, total, unpacked, header, packed = block
    check_size = {0: 0, 1: 4, 4: 8, 10: 32}[data[7] & 0x0F]
    unpadded = header + packed + check_size
    index = b"\x00" + varint(1) + varint(unpadded) + varint(unpacked)
    index += b"\x00" * (-len(index) % 4)
    index += struct.pack("<I", zlib.crc32(index))
    flags = data[6:8]
    backward = struct.pack("<I", len(index) // 4 - 1)
    footer = struct.pack("<I", zlib.crc32(backward + flags)) + backward + flags + b"YZ"
    return data[:12] + data[at:at + total] + index + footer


def timed(argv, cwd, stdin=None, shell=False):
    start = time.monotonic()
    subprocess.run(argv, cwd=cwd, stdin=stdin or subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True, shell=shell, start_new_session=True)
    return time.monotonic() - start


def main():
    image = os.path.join(WORK, "initrd-xz.img")
    unpacked = os.path.join(WORK, "initrd-plain.img")
    main_xz = os.path.join(WORK, "mixed.cpio.xz")
    for need in (image, unpacked, main_xz, PONDREL):
        if not os.path.exists(need):
            sys.exit("%s is missing: run `make bench` first" % need)
    data = open(main_xz, "rb").read()
    blocks = blocks_of(main_xz)
    if len(blocks) < 2:
        sys.exit("the image has one block: nothing decodes apart")
    tmp = tempfile.mkdtemp(prefix="xz-probe-", dir=WORK)
    first = os.path.join(tmp, "first.xz")
    with open(first, "wb") as f:
        f.write(first_block_stream(data, blocks[0]))
    subprocess.run(["xz", "-t", first], check=True)
    dest = os.path.join(tmp, "out")
    rows = {"first block, xz -dc -T1": [], "whole image, xz -dc -T1": [], "pondrel image": [],
            "pondrel unpacked": [], "xz -dc | pondrel /dev/stdin": []}
    for round_no in range(RUNS + 1):
        got = {
            "first block, xz -dc -T1": timed("xz -dc -T1 '%s' >/dev/null" % first, tmp, shell=True),
            "whole image, xz -dc -T1": timed("xz -dc -T1 '%s' >/dev/null" % main_xz, tmp, shell=True),
        }
        for label, argv, shell in (("pondrel image", [PONDREL, image], False),
                                   ("pondrel unpacked", [PONDREL, unpacked], False),
                                   ("xz -dc | pondrel /dev/stdin",
                                    "xz -dc '%s' | '%s' /dev/stdin" % (main_xz, PONDREL), True)):
            shutil.rmtree(dest, ignore_errors=True)
            os.mkdir(dest)
            got[label] = timed(argv, dest, shell=shell)
        if round_no > 0:
            for k, v in got.items():
                rows[k].append(v)
    shutil.rmtree(tmp, ignore_errors=True)
    med = {k: statistics.median(v) for k, v in rows.items()}
    share = 1 - blocks[0][2] / sum(b[2] for b in blocks)
    floor = med["first block, xz -dc -T1"] + med["pondrel unpacked"] * share
    print("blocks: %d, the first unpacks to %d of %d bytes" % (len(blocks), blocks[0][2], sum(b[2] for b in blocks)))
    print("| what | s |")
    print("|---|---|")
    for k, v in med.items():
        print("| %s | %.3f |" % (k, v))
    print("| floor: first block + unpacked extraction x %.2f | %.3f |" % (share, floor))
    print("pipeline / pondrel image %.2f x; pipeline / floor %.2f x"
          % (med["xz -dc | pondrel /dev/stdin"] / med["pondrel image"], med["xz -dc | pondrel /dev/stdin"] / floor))


if __name__ == "__main__":
    main()
