#!/usr/bin/env python3
"""Extraction speed of pondrel against GNU cpio, bsdtar and busybox cpio.

Builds four newc workloads under build-bench/ (fixed seed, reused when
present), extracts each with every tool into a fresh directory, runs the
tools interleaved after a warm-up round, and prints medians and the ratios
pondrel / peer and pondrel / `cat archive > file`. Only the standard library.

  BENCH_SMOKE=1  tiny workloads and one round: proves the bench still works
  BENCH_RUNS=N   measured rounds (default 5)
  PONDREL=path   the binary to measure (default build-bench/pondrel)
  BENCH_DIR=dir  where workloads, logs and output go (default build-bench)
  BENCH_WORKLOADS=deep,small  only these workloads (huge among them)
  BENCH_IMAGES=lz4,lzop  only these initrd-shaped images (none: no image rows)
  BENCH_HUGE=0   leave out the huge row (made on the fly: about 4 GiB of archive,
                 as much again for each extraction, deleted afterwards)
  BENCH_JUNK=gzip,lz4  only the junk rows whose names hold one of these words (random
                 junk, their yardstick, always runs; none: no junk rows)
  BENCH_WORKLOADS=none BENCH_IMAGES=none BENCH_HUGE=0  only the junk rows

The last rows set 50 MiB of junk made only of stream magics of every kind,
and 50 MiB made only of one kind's valid headers or block starts (after a
stream of that kind that fails where they begin), against 50 MiB of random
junk: trials must keep a run linear in its source. Junk rows time GNU cpio
and bsdtar too, once each, whatever status they end with, stopped after a
minute.
"""
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BENCH_DIR", os.path.join(ROOT, "build-bench"))
SMOKE = os.environ.get("BENCH_SMOKE") == "1"
RUNS = int(os.environ.get("BENCH_RUNS", "1" if SMOKE else "5"))
PONDREL = os.environ.get("PONDREL", os.path.join(BUILD, "pondrel"))
WORK = os.path.join(BUILD, "smoke" if SMOKE else "full")
SEED = 20240505

# name: (files, file sizes, directories, deepest level)
SHAPES = {
    "large": (4, (1 << 20, 1 << 20), 1, 1) if SMOKE else (32, (32 << 20, 32 << 20), 1, 1),
    "small": (300, (1024, 8192), 20, 4) if SMOKE else (50000, (1024, 8192), 500, 4),
}
MIXED_LIMIT = 300 if SMOKE else None  # entries of /usr/include kept
DEEP_LEVELS = 40 if SMOKE else 498  # two paths this deep, their files alternating
# Two files of the largest size a header can give, so the second one's data
# crosses the 4 GiB offset, then a small one past it.
HUGE_FILE = (1 << 31) - 1
HUGE = os.environ.get("BENCH_HUGE", "0" if SMOKE else "1") == "1"
HUGE_FREE_NEEDED = 10 << 30

NEEDED = {"cpio": "cpio", "bsdtar": "libarchive-tools", "busybox": "busybox", "/usr/bin/time": "time",
          "zstd": "zstd", "gzip": "gzip", "xz": "xz-utils", "bzip2": "bzip2", "lz4": "lz4", "lzop": "lzop"}

# Initrd-shaped images: the main archive packed as initramfs-tools packs it.
# name: (command that packs stdin to stdout, command that unpacks a file to stdout)
PACKERS = {
    "zstd": ("zstd -19 -T0 -q -c", "zstd -dc"),
    "gzip": ("gzip -9 -n -c", "gzip -dc"),
    "xz": ("xz --check=crc32 -T0 -c", "xz -dc"),
    "bzip2": ("bzip2 -9 -c", "bzip2 -dc"),
    "lz4": ("lz4 -l -9 -q -c", "lz4 -dc"),
    "lzop": ("lzop -9 -c", "lzop -dc"),
}


def install_missing():
    missing = [pkg for tool, pkg in NEEDED.items() if shutil.which(tool) is None]
    if not missing:
        return
    if os.geteuid() != 0:
        sys.exit("missing tools, install as root: apt-get install " + " ".join(missing))
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-qq"], check=True, env=env, stdin=subprocess.DEVNULL)
    subprocess.run(["apt-get", "install", "-y", "-qq"] + missing, check=True, env=env, stdin=subprocess.DEVNULL)


class NewcWriter:
    """Writes a newc archive the way GNU cpio lays it out."""

    def __init__(self, path):
        self.out = open(path, "wb")
        self.offset = 0
        self.ino = 1

    def _put(self, data):
        self.out.write(data)
        self.offset += len(data)

    def _pad4(self):
        self._put(b"\0" * (-self.offset % 4))

    def entry(self, name, mode, data=b""):
        fields = [self.ino, mode, 0, 0, 2 if mode & 0o040000 else 1, 1700000000, len(data),
                  0, 0, 0, 0, len(name) + 1, 0]
        self.ino += 1
        self._put(b"070701" + b"".join(b"%08x" % f for f in fields) + name.encode() + b"\0")
        self._pad4()
        self._put(data)
        self._pad4()

    def close(self):
        self.entry("TRAILER!!!", 0)
        self._put(b"\0" * (-self.offset % 512))
        self.out.close()


def make_tree_archive(path, name, shape):
    files, (lo, hi), dir_count, deepest = shape
    rng = random.Random(SEED)
    dirs = [name]
    while len(dirs) < dir_count:
        parent = rng.choice([d for d in dirs if d.count("/") < deepest - 1] or dirs)
        dirs.append("%s/d%03d" % (parent, len(dirs)))
    placed = {d: [] for d in dirs}
    for i in range(files):
        placed[rng.choice(dirs)].append("f%05d.bin" % i)
    w = NewcWriter(path)
    # Tree order, as archivers write it: a directory, its files, then its subdirectories.
    for d in sorted(dirs, key=lambda p: p.split("/")):
        w.entry(d, 0o040755)
        for f in placed[d]:
            w.entry(d + "/" + f, 0o100644, rng.randbytes(rng.randint(lo, hi)))
    w.close()


def make_deep_archive(path):
    """Files at every level of two deep paths, taking turns, and no directory
    entries: each file's parents must be made on the way, and neither path
    is ever the one just made."""
    rng = random.Random(SEED)
    w = NewcWriter(path)
    for level in range(1, DEEP_LEVELS + 1):
        for top in ("a", "b"):
            w.entry(top + "/d" * level + "/f", 0o100644, rng.randbytes(1024))
    w.close()


def make_mixed_archive(path):
    names = subprocess.run(["find", "include", "-print0"], cwd="/usr", check=True,
                           capture_output=True).stdout.split(b"\0")
    names = sorted(n for n in names if n)
    if MIXED_LIMIT:
        names = names[:MIXED_LIMIT]
    with open(path, "wb") as out:
        subprocess.run(["cpio", "-o", "-H", "newc", "--null", "--quiet"], cwd="/usr", check=True,
                       input=b"\0".join(names) + b"\0", stdout=out)


def make_huge_archive(path):
    rng = random.Random(SEED)
    block = rng.randbytes(64 << 20)
    w = NewcWriter(path)
    w.entry("huge", 0o040755)
    for i in range(2):
        name = ("huge/h%d.bin" % i).encode()
        fields = [w.ino, 0o100644, 0, 0, 1, 1700000000, HUGE_FILE, 0, 0, 0, 0, len(name) + 1, 0]
        w.ino += 1
        w._put(b"070701" + b"".join(b"%08x" % f for f in fields) + name + b"\0")
        w._pad4()
        left = HUGE_FILE
        while left > 0:
            piece = block[:min(left, len(block))]
            w._put(piece)
            left -= len(piece)
        w._pad4()
    w.entry("huge/after.txt", 0o100644, b"past the 4 GiB offset\n")
    w.close()


def wanted(name):
    only = os.environ.get("BENCH_WORKLOADS")
    return not only or name in only.split(",")


def wanted_junk(label):
    only = os.environ.get("BENCH_JUNK")
    return label == "random" and only != "none" or not only or any(w in label for w in only.split(","))


def wanted_image(kind):
    only = os.environ.get("BENCH_IMAGES")
    return not only or kind in only.split(",")


def workloads():
    """The plain workloads to measure; mixed is made anyway when images need it."""
    os.makedirs(WORK, exist_ok=True)
    made = {}
    for name in ("large", "small", "mixed", "deep"):
        needed_by_images = name == "mixed" and any(wanted_image(k) for k in PACKERS)
        if not wanted(name) and not needed_by_images:
            continue
        path = os.path.join(WORK, name + ".cpio")
        if not os.path.exists(path):
            print("building workload %s ..." % name, flush=True)
            if name == "mixed":
                make_mixed_archive(path + ".part")
            elif name == "deep":
                make_deep_archive(path + ".part")
            else:
                make_tree_archive(path + ".part", name, SHAPES[name])
            os.rename(path + ".part", path)
        if wanted(name):
            made[name] = path
    return made


def make_early_archive(path):
    """The microcode archive an initrd starts with."""
    rng = random.Random(SEED + 1)
    w = NewcWriter(path)
    for d in ("kernel", "kernel/x86", "kernel/x86/microcode"):
        w.entry(d, 0o040755)
    for vendor in ("AuthenticAMD.bin", "GenuineIntel.bin"):
        w.entry("kernel/x86/microcode/" + vendor, 0o100644, rng.randbytes(64 << 10))
    w.close()


def initrd_images(mixed):
    """For each packer: (image = early archive + packed main, packed main alone)."""
    early = os.path.join(WORK, "early.cpio")
    if not os.path.exists(early):
        make_early_archive(early)
    made = {}
    for kind, (pack, _) in PACKERS.items():
        if not wanted_image(kind):
            continue
        main = os.path.join(WORK, "mixed.cpio." + kind)
        image = os.path.join(WORK, "initrd-%s.img" % kind)
        # An image kept from a run whose packer had other options is made again.
        how = image + ".how"
        packed_as = open(how).read() if os.path.exists(how) else None
        if not os.path.exists(image) or packed_as != pack:
            print("packing the mixed tree with %s ..." % pack, flush=True)
            with open(mixed, "rb") as inp, open(main + ".part", "wb") as out:
                subprocess.run(pack.split(), stdin=inp, stdout=out, check=True)
            os.rename(main + ".part", main)
            with open(image + ".part", "wb") as out:
                for part in (early, main):
                    with open(part, "rb") as f:
                        shutil.copyfileobj(f, out)
            os.rename(image + ".part", image)
            with open(how, "w") as f:
                f.write(pack)
        made[kind] = (image, main)
    return made


def plain_image(mixed):
    """The images' archives as they are before packing: the floor of
    extracting them, whatever decodes the stream."""
    image = os.path.join(WORK, "initrd-plain.img")
    if not os.path.exists(image):
        with open(image + ".part", "wb") as out:
            for part in (os.path.join(WORK, "early.cpio"), mixed):
                with open(part, "rb") as f:
                    shutil.copyfileobj(f, out)
        os.rename(image + ".part", image)
    return image


def image_tools(kind, image, main, plain):
    unpack = PACKERS[kind][1]
    return [
        ("pondrel", [PONDREL, image], None, False),
        ("plain", [PONDREL, plain], None, False),
        ("pipeline", ["sh", "-c", "%s '%s' | '%s' /dev/stdin" % (unpack, main, PONDREL)], None, False),
        ("cpio", ["sh", "-c", "%s '%s' | cpio -id" % (unpack, main)], None, False),
        ("bsdtar", ["bsdtar", "-xf", main], None, False),
        # The decoder alone, its output thrown away: the floor a stream's row stands on.
        ("decoder", ["sh", "-c", "%s '%s' >/dev/null" % (unpack, main)], None, False),
    ]


def measure(group, dest, logs, name, any_status=False):
    times = {t[0]: [] for t in group}
    for round_no in range(RUNS + 1):
        for t in group:
            took = run_once(t, dest, os.path.join(logs, "%s-%s.log" % (name, t[0])), any_status)
            if round_no > 0:
                times[t[0]].append(took)
    return {k: statistics.median(v) for k, v in times.items()}


def tools(archive, table):
    # (label, argv, stdin file or None, stdout into the target dir instead of a log)
    found = [
        ("pondrel", [PONDREL, archive], None, False),
        ("cpio", ["cpio", "-id"], archive, False),
        ("bsdtar", ["bsdtar", "-xf", archive], None, False),
        ("busybox", ["busybox", "cpio", "-id"], archive, False),
        ("cat", ["cat", archive], None, True),
        ("pondrel-1", [PONDREL, "--threads", "1", archive], None, False),
    ]
    if table:
        found.append(("pondrel+table", [PONDREL, archive, table], None, False))
    return found


def clean(dest):
    if os.path.exists(dest):
        shutil.rmtree(dest)
    os.sync()  # earlier runs' writeback must not land in the next timed run
    os.makedirs(dest)


def run_once(tool, dest, log, any_status=False, timeout=None):
    """Seconds the tool took; None when it ran past `timeout` and was stopped."""
    label, argv, stdin_path, into_dest = tool
    clean(dest)
    with open(stdin_path or os.devnull, "rb") as inp, \
            open(os.path.join(dest, "copy") if into_dest else log, "wb") as out:
        start = time.perf_counter()
        # A session of its own: no terminal, so pondrel's key waits return at once.
        try:
            done = subprocess.run(argv, cwd=dest, stdin=inp, stdout=out, stderr=subprocess.STDOUT,
                                  start_new_session=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        took = time.perf_counter() - start
    if done.returncode != 0 and not any_status:
        sys.exit("%s failed with exit status %d (see %s)" % (label, done.returncode, log))
    return took


def peak_rss_kib(argv, dest):
    clean(dest)
    done = subprocess.run(["/usr/bin/time", "-v"] + argv, cwd=dest, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                          start_new_session=True, check=True)
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))


# Every stream magic the scan knows, with the header bytes its test looks at.
STREAM_MAGICS = [b"\x1f\x8b\x08\x00", b"\x28\xb5\x2f\xfd", b"\xfd7zXZ\x00", b"\x5d\x00\x00\x00\x04" + b"\xff" * 8,
                 b"\x02\x21\x4c\x18", b"\x04\x22\x4d\x18", b"BZh91AY&SY", b"\x89LZO\x00\r\n\x1a\n"]
JUNK_SIZE = (1 << 20) if SMOKE else (50 << 20)
# The peers run once on each junk row, stopped after this many seconds.
JUNK_PEER_TIMEOUT = 60
# Junk of one kind's valid headers: each passes the magic's own checks, so
# every one costs a full trial. An xz stream header: magic, flags, CRC32.
XZ_STREAM_HEADER = b"\xfd7zXZ\x00\x00\x01\x69\x22\xde\x36"
JUNK_KINDS = {"random": None, "magics": STREAM_MAGICS, "xz stream headers": [XZ_STREAM_HEADER]}



class BitWriter:
    """Bits from the least significant of each byte on, as deflate packs them."""

    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, bits):
        self.value |= value << self.count
        self.count += bits

    def code(self, code, bits):
        """A prefix code, its first bit the most significant."""
        self.put(int(format(code, "0%db" % bits)[::-1], 2), bits)

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def archive_start(rng, size):
    """The start of an archive: a file's header and `size` bytes of its data,
    where the file holds more."""
    fields = [1, 0o100644, 0, 0, 1, 1700000000, size + 4000, 0, 0, 0, 0, 9, 0]
    return b"070701" + b"".join(b"%08x" % f for f in fields) + b"lost.bin\0\0" + rng.randbytes(size)


def gzip_fixed_runs(rng):
    """A gzip member that unpacks an archive's start, then a block of the
    reserved type; after it fixed-Huffman blocks of literals, long enough that
    most bits in them pass for a block start, each cut short of a trial's
    4 KiB by a code no block may hold."""
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    member = b"\x1f\x8b\x08\x00\0\0\0\0\x02\x03" + z.compress(archive_start(rng, 1000)) + \
        z.flush(zlib.Z_FULL_FLUSH) + b"\x07"
    runs = []
    for _ in range(64):
        w = BitWriter()
        w.put(0b010, 3)
        for byte in rng.randbytes(rng.randint(1100, 3600)):
            if byte < 144:
                w.code(0x30 + byte, 8)
            else:
                w.code(0x190 + byte - 144, 9)
        w.code(0xc6, 8)  # symbol 286
        runs.append(w.bytes())
    return member, runs


def xz_headers(rng):
    """Stream headers and LZMA2 block headers, each with its CRC32."""
    body = b"\x02\x00\x21\x01\x16\x00\x00\x00"
    block = body + zlib.crc32(body).to_bytes(4, "little")
    return b"", [XZ_STREAM_HEADER + block, block, XZ_STREAM_HEADER]


def zstd_block_headers(rng):
    """A frame of an archive's start whose one block is made not the last, so
    the junk is read as its next blocks: compressed blocks' headers, each with
    as many bytes after it as it says."""
    frame = bytearray(subprocess.run(["zstd", "-q", "-c", "--no-check"], input=archive_start(rng, 1000),
                                     capture_output=True, check=True).stdout)
    fhd = frame[4]
    at = 5 + (0 if fhd & 0x20 else 1) + (0, 1, 2, 4)[fhd & 3] + (0 if fhd >> 6 == 0 and not fhd & 0x20 else (1, 2, 4, 8)[fhd >> 6])
    frame[at] &= 0xfe
    blocks = []
    for _ in range(64):
        size = rng.randint(64, 4096)
        blocks.append(((size << 3) | 4).to_bytes(3, "little") + rng.randbytes(size))
    return bytes(frame), blocks


def bzip2_block_magics(rng):
    """A stream header, then block magics, each with a block CRC and a few
    bytes after it."""
    return b"BZh9", [b"1AY&SY" + rng.randbytes(4 + rng.randint(0, 64)) for _ in range(64)]


def lz4_literals(data):
    """An lz4 block of one sequence of literals alone, with its size word."""
    ext = len(data) - 15
    block = b"\xf0" + b"\xff" * (ext // 255) + bytes([ext % 255]) + data
    return len(block).to_bytes(4, "little") + block


def lz4_block_sizes(rng):
    """A legacy frame of an archive's start, then a block that does not decode;
    after it blocks of literals whose size words fit: each walks to its end,
    unpacks to less than a whole block and is followed by no end."""
    start = b"\x02\x21\x4c\x18" + lz4_literals(archive_start(rng, 1000)) + (40).to_bytes(4, "little") + b"\xff" * 40
    return start, [lz4_literals(rng.randbytes(rng.randint(1024, 65536))) for _ in range(64)]


def lzop_block_sizes(rng):
    """An lzop stream's header and first whole block, then block heads of the
    stream's block size, each with a packed size and as many bytes after it."""
    packed = subprocess.run(["lzop", "-c"], input=archive_start(rng, 300 << 10), capture_output=True,
                            check=True).stdout
    first = packed.index(b"\x00\x04\x00\x00")  # the first block's unpacked size, 256 KiB
    size = int.from_bytes(packed[first + 4:first + 8], "big")
    head_end = first + 12 + size  # sizes, its data's checksum, the data
    blocks = []
    for _ in range(64):
        n = rng.randint(1024, 65536)
        blocks.append(b"\x00\x04\x00\x00" + n.to_bytes(4, "big") + rng.randbytes(4 + n))
    return packed[:head_end], blocks


# Junk of one kind's valid headers or block starts after a stream that fails
# where they begin: (the stream's start, the pieces that follow it).
STREAM_JUNK = {"gzip fixed-Huffman runs": gzip_fixed_runs, "xz stream and block headers": xz_headers,
               "zstd block headers": zstd_block_headers, "bzip2 block magics": bzip2_block_magics,
               "lz4 block sizes": lz4_block_sizes, "lzop block sizes": lzop_block_sizes}
JUNK_KINDS.update(STREAM_JUNK)

def make_junk(path, kind):
    """JUNK_SIZE bytes of junk, random or made only of the headers `kind`
    names, then a one-file archive so the run ends normally: a trial at every
    magic must cost about what passing a byte does."""
    pieces = JUNK_KINDS[kind]
    rng = random.Random(SEED + list(JUNK_KINDS).index(kind))
    start = b""
    if callable(pieces):
        start, pieces = pieces(rng)
    with open(path, "wb") as f:
        if pieces:
            parts, size = [start], len(start)
            while size < JUNK_SIZE:
                parts.append(rng.choice(pieces))
                size += len(parts[-1])
            f.write(b"".join(parts)[:JUNK_SIZE])
        else:
            f.write(rng.randbytes(JUNK_SIZE))
    w = NewcWriter(path + ".tail")
    w.entry("after-the-junk", 0o100644, b"found\n")
    w.close()
    with open(path, "ab") as f, open(path + ".tail", "rb") as tail:
        f.write(tail.read())
    os.remove(path + ".tail")


def machine():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    fs = subprocess.run(["df", "--output=fstype", WORK], capture_output=True, text=True).stdout.split()[-1]
    return "%d cores (nproc), %s, file system %s, kernel %s" % (os.cpu_count(), cpu, fs, os.uname().release)


def main():
    install_missing()
    if not os.access(PONDREL, os.X_OK):
        sys.exit("no pondrel binary at %s: run `make bench`" % PONDREL)
    archives = workloads()
    table = os.path.join(WORK, "rotate.table")
    with open(table, "wb") as f:
        f.write(bytes((i + 1) % 256 for i in range(256)))
    dest = os.path.join(WORK, "out")
    logs = os.path.join(WORK, "logs")
    os.makedirs(logs, exist_ok=True)

    print("machine: " + machine())
    print("load average at the start: %.1f %.1f %.1f" % os.getloadavg())
    print("rounds: 1 warm-up + %d measured, interleaved; medians in seconds" % RUNS, flush=True)
    results = {}
    for name, archive in archives.items():
        size = os.path.getsize(archive)
        print("%s: %.1f MiB ..." % (name, size / 2**20), flush=True)
        group = tools(archive, table if name == "large" else None)
        results[name] = measure(group, dest, logs, name)
        results[name]["rss"] = peak_rss_kib([PONDREL, archive], dest)
        if name == "large":
            results[name]["rss_table"] = peak_rss_kib([PONDREL, archive, table], dest)
    if HUGE and wanted("huge"):
        free = shutil.disk_usage(WORK).free
        if free < HUGE_FREE_NEEDED:
            print("huge: left out, %.1f GiB free, %.0f needed" % (free / 2**30, HUGE_FREE_NEEDED / 2**30))
        else:
            huge = os.path.join(WORK, "huge.cpio")
            print("building workload huge ...", flush=True)
            try:
                make_huge_archive(huge)
                print("huge: %.1f MiB ..." % (os.path.getsize(huge) / 2**20), flush=True)
                group = [t for t in tools(huge, None) if t[0] in ("pondrel", "cat")]
                times = {t[0]: [] for t in group}
                for round_no in range(RUNS + 1):
                    for t in group:
                        took = run_once(t, dest, os.path.join(logs, "huge-%s.log" % t[0]))
                        if round_no > 0:
                            times[t[0]].append(took)
                results["huge"] = {k: statistics.median(v) for k, v in times.items()}
                results["huge"]["rss"] = peak_rss_kib([PONDREL, huge], dest)
            finally:
                clean(dest)
                os.remove(huge)
    images = {}
    mixed = os.path.join(WORK, "mixed.cpio")
    for kind, (image, main) in initrd_images(mixed).items():
        print("initrd-%s: %.1f MiB ..." % (kind, os.path.getsize(image) / 2**20), flush=True)
        images[kind] = measure(image_tools(kind, image, main, plain_image(mixed)), dest, logs, "initrd-" + kind)
        images[kind]["rss"] = peak_rss_kib([PONDREL, image], dest)
    junk = {}
    for label in JUNK_KINDS:
        if not wanted_junk(label):
            continue
        path = os.path.join(WORK, "junk-%s.bin" % label.replace(" ", "-"))
        if not os.path.exists(path):
            make_junk(path, label)
        junk[label] = path
    junk_times = {}
    for label, path in junk.items():
        print("junk %s: %.1f MiB ..." % (label, os.path.getsize(path) / 2**20), flush=True)
        name = "junk-" + label.replace(" ", "-")
        junk_times[label] = measure([("pondrel", [PONDREL, path], None, False)], dest, logs, name, any_status=True)
        for peer in (("cpio", ["cpio", "-id"], path, False), ("bsdtar", ["bsdtar", "-xf", path], None, False)):
            log = os.path.join(logs, "%s-%s.log" % (name, peer[0]))
            junk_times[label][peer[0]] = run_once(peer, dest, log, any_status=True, timeout=JUNK_PEER_TIMEOUT)
    clean(dest)
    print("load average at the end: %.1f %.1f %.1f" % os.getloadavg())

    peers = ["cpio", "bsdtar", "busybox"]
    head = "| workload | pondrel | GNU cpio | bsdtar | busybox | cat | p/cpio | p/bsdtar | p/busybox | p/cat | fastest peer / p | peak RSS |"
    print(head)
    print("|" + "---|" * (head.count("|") - 1))
    for name, r in results.items():
        p = r["pondrel"]
        cells = [name] + ["%.3f" % r[k] if k in r else "-" for k in ["pondrel"] + peers + ["cat"]]
        cells += ["%.2f" % (p / r[k]) if k in r else "-" for k in peers + ["cat"]]
        cells.append("%.2fx" % (min(r[k] for k in peers) / p) if all(k in r for k in peers) else "-")
        cells.append("%d KiB" % r["rss"])
        print("| " + " | ".join(cells) + " |")
    head = ("| image | pondrel s | unpack \\| pondrel s | unpack \\| cpio -id s | bsdtar s | decoder alone s "
            "| unpacked, pondrel s | p/pipeline | p/cpio | p/bsdtar | p/decoder | p/unpacked | peak RSS |")
    print(head)
    print("|" + "---|" * (head.count("|") - 1 - head.count("\\|")))
    for kind, r in images.items():
        p = r["pondrel"]
        cells = ["initrd-" + kind] + ["%.3f" % r[k] for k in ("pondrel", "pipeline", "cpio", "bsdtar", "decoder",
                                                              "plain")]
        cells += ["%.2f" % (p / r[k]) for k in ("pipeline", "cpio", "bsdtar", "decoder", "plain")]
        cells.append("%d KiB" % r["rss"])
        print("| " + " | ".join(cells) + " |")
    if junk_times:
        random_s = junk_times["random"]["pondrel"]
        print("| junk, %d MiB | pondrel s | / random | GNU cpio s | bsdtar s |" % (JUNK_SIZE >> 20))
        print("|---|---|---|---|---|")
        for label, r in junk_times.items():
            peers = ["%.3f" % r[k] if r[k] is not None else "> %d" % JUNK_PEER_TIMEOUT for k in ("cpio", "bsdtar")]
            print("| %s | %.3f | %.2f | %s | %s |" % (label, r["pondrel"], r["pondrel"] / random_s, *peers))
    for name, r in results.items():
        if "pondrel-1" in r:
            print("%s on one thread: pondrel --threads 1 %.3f s, %.2f x the default"
                  % (name, r["pondrel-1"], r["pondrel-1"] / r["pondrel"]))
    if "pondrel+table" in results.get("large", {}):
        r = results["large"]
        print("translation on large: pondrel+table %.3f s, %.2f x plain, peak RSS %d KiB"
              % (r["pondrel+table"], r["pondrel+table"] / r["pondrel"], r["rss_table"]))


if __name__ == "__main__":
    main()
