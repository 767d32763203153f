"""Files recovered from damaged compressed images: pondrel, bsdtar -xf, and
the format's decompressor piped into GNU cpio -idm.

A tree of real files from /usr (none over 256 KiB, picked by a fixed seed)
is archived as newc and packed as initramfs-tools packs its images; each
image is damaged once per kind (a byte flipped in the first 1 %, at 30 % or
at 65 % of the stream, 512 bytes zeroed at 45 %, 256 random bytes at 55 %,
5 bytes deleted at 50 %, 7 inserted at 40 %, the stream cut at 80 %) and also
left intact. Besides the files recovered, pondrel's own report is checked:
files it made wrong (or that the archive never held) without a line naming
them, and runs ending 0 though something was lost. The ceiling counts
the files none of whose bytes lie in the unpacked range that the damage
leaves no decoder able to decode (see lost_range). Standard library only,
with the compressors' own command-line tools.
"""
import bz2
import concurrent.futures
import ctypes
import ctypes.util
import os
import shutil
import struct
import subprocess
import re
import tempfile
import zlib

SEED = 21021
MAX_FILE = 256 << 10
# Where the files come from: ELF objects, Perl and Python modules, documentation.
SOURCES = ["/usr/lib", "/usr/share/perl", "/usr/share/perl5", "/usr/share/doc", "/usr/bin"]

# name, pack command, decompress command (both stdin to stdout)
FORMATS = [
    ("gzip", ["gzip", "-n", "-c"], ["gzip", "-dc"]),
    ("zstd", ["zstd", "-q", "-9", "-T0", "-c"], ["zstd", "-dcq"]),
    ("xz", ["xz", "--check=crc32", "--threads=0", "-c"], ["xz", "-dc"]),
    ("xz -T0 -9", ["xz", "--check=crc32", "--threads=0", "-9", "-c"], ["xz", "-dc"]),
    ("lzma", ["xz", "--format=lzma", "-c"], ["xz", "--format=lzma", "-dc"]),
    ("lz4", ["lz4", "-9", "-l", "-q", "-c"], ["lz4", "-dcq"]),
    ("lz4 frame", ["lz4", "-9", "-q", "-c"], ["lz4", "-dcq"]),
    ("bzip2", ["bzip2", "-c"], ["bzip2", "-dc"]),
    ("lzop", ["lzop", "-c"], ["lzop", "-dc"]),
]

# name, where the damage starts as a share of the stream, and what it does
# there: (kind, bytes), the kind one of flip (every bit inverted), zero,
# random, delete, insert or cut (everything from there on gone).
DAMAGE = [
    ("intact", None, None),
    ("flip 1 %", 0.01, ("flip", 1)),
    ("flip 30 %", 0.30, ("flip", 1)),
    ("flip 65 %", 0.65, ("flip", 1)),
    ("zero 512 at 45 %", 0.45, ("zero", 512)),
    ("random 256 at 55 %", 0.55, ("random", 256)),
    ("delete 5 at 50 %", 0.50, ("delete", 5)),
    ("insert 7 at 40 %", 0.40, ("insert", 7)),
    ("cut at 80 %", 0.80, ("cut", 0)),
]


def pick_files(total, seed):
    """Regular files of 1 B to 256 KiB, `total` bytes of them, the same on
    every run of a machine whose /usr holds them: taken in the order of a
    hash of seed and path."""
    found = []
    for top in SOURCES:
        for directory, dirs, files in os.walk(top):
            dirs.sort()
            for f in sorted(files):
                path = os.path.join(directory, f)
                try:
                    if os.path.islink(path) or not os.path.isfile(path):
                        continue
                    size = os.path.getsize(path)
                except OSError:
                    continue
                if 0 < size <= MAX_FILE and os.access(path, os.R_OK):
                    found.append(path)
    found.sort(key=lambda p: zlib.crc32(("%d:%s" % (seed, p)).encode()))
    picked, size = [], 0
    for path in found:
        if size >= total:
            break
        picked.append(path)
        size += os.path.getsize(path)
    return sorted(picked)


def newc(ino, name, data, is_dir):
    mode = 0o040755 if is_dir else 0o100644
    fields = [ino, mode, 0, 0, 2 if is_dir else 1, 1700000000, len(data), 0, 0, 0, 0, len(name) + 1, 0]
    body = b"070701" + b"".join(b"%08X" % f for f in fields) + name.encode() + b"\0"
    body += b"\0" * (-len(body) % 4)
    return body + data + b"\0" * (-len(data) % 4)


def make_archive(paths):
    """The newc archive of `paths` (with their directories first), padded to
    512 bytes, and where each file's data lies in it."""
    chunks, files, dirs, at, ino = [], [], set(), 0, 0
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        name = path.lstrip("/")
        parts = name.split("/")
        for i in range(1, len(parts)):
            d = "/".join(parts[:i])
            if d not in dirs:
                dirs.add(d)
                ino += 1
                chunk = newc(ino, d, b"", True)
                chunks.append(chunk)
                at += len(chunk)
        ino += 1
        chunk = newc(ino, name, data, False)
        files.append((name, data, at + (110 + len(name) + 1 + 3) // 4 * 4))
        chunks.append(chunk)
        at += len(chunk)
    chunks.append(newc(0, "TRAILER!!!", b"", False))
    archive = b"".join(chunks)
    return archive + b"\0" * (-len(archive) % 512), files


def run(command, data):
    return subprocess.run(command, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def damaged(stream, share, how):
    """The damaged stream, and the range of the intact one the damage took."""
    if share is None:
        return stream, None
    kind, length = how
    at = int(len(stream) * share)
    b = bytearray(stream)
    if kind == "flip":
        b[at] ^= 0xFF
    elif kind == "zero":
        b[at:at + length] = bytes(len(b[at:at + length]))
    elif kind == "random":
        rng = __import__("random").Random(SEED + at)
        b[at:at + length] = bytes(rng.getrandbits(8) for _ in b[at:at + length])
    elif kind == "delete":
        del b[at:at + length]
    elif kind == "insert":
        b[at:at] = bytes((0x5a + 31 * i) & 0xff for i in range(length))
        length = 1  # no byte of the stream is gone: the one after the insertion moved
    elif kind == "cut":
        del b[at:]
        length = len(stream) - at
    return bytes(b), (at, at + length)


# --- which unpacked bytes a damaged place makes undecodable -----------------
#
# Each format is cut into the pieces that decode on their own, as pairs of
# (compressed offset, unpacked offset) where a piece starts: deflate blocks,
# bzip2, xz, lz4 and lzop blocks; zstd blocks, where the damaged one takes
# with it the blocks after it that use its tables; lzma is one piece. A
# resuming decoder can have every piece the damage does not touch. In those
# it touches, a file counts only where the format's own tool unpacks it right
# from the damaged stream (a decoder that ran past a flipped literal). Copies
# from a window lost to damage are not followed, so the ceiling is an upper
# bound.

def pieces_lost(starts, end, unpacked_end, damage):
    """From piece starts (compressed, unpacked), the unpacked range of those
    the compressed range `damage` touches."""
    lo, hi = damage
    touched = [i for i, (c, _) in enumerate(starts) if c < hi and (starts[i + 1][0] if i + 1 < len(starts) else end) > lo]
    if not touched:
        return (0, 0)
    last = touched[-1]
    return (starts[touched[0]][1], starts[last + 1][1] if last + 1 < len(starts) else unpacked_end)


class ZStream(ctypes.Structure):
    _fields_ = [("next_in", ctypes.c_void_p), ("avail_in", ctypes.c_uint), ("total_in", ctypes.c_ulong),
                ("next_out", ctypes.c_void_p), ("avail_out", ctypes.c_uint), ("total_out", ctypes.c_ulong),
                ("msg", ctypes.c_char_p), ("state", ctypes.c_void_p), ("zalloc", ctypes.c_void_p),
                ("zfree", ctypes.c_void_p), ("opaque", ctypes.c_void_p), ("data_type", ctypes.c_int),
                ("adler", ctypes.c_ulong), ("reserved", ctypes.c_ulong)]


def deflate_blocks(stream, unpacked_size):
    """Deflate block starts of a one-member gzip stream, by zlib's Z_BLOCK:
    inflate stops at every block boundary and says how many bits of the last
    byte it left. Offsets in bits and bytes."""
    z = ctypes.CDLL(ctypes.util.find_library("z"))
    z.zlibVersion.restype = ctypes.c_char_p
    z.inflateInit2_.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    z.inflate.argtypes = [ctypes.c_void_p, ctypes.c_int]
    z.inflateEnd.argtypes = [ctypes.c_void_p]
    s = ZStream()
    src = ctypes.create_string_buffer(stream, len(stream))
    out = ctypes.create_string_buffer(unpacked_size + 1)
    z.inflateInit2_(ctypes.byref(s), 31, z.zlibVersion(), ctypes.sizeof(ZStream))
    s.next_in = ctypes.cast(src, ctypes.c_void_p)
    s.avail_in = len(stream)
    s.next_out = ctypes.cast(out, ctypes.c_void_p)
    s.avail_out = unpacked_size + 1
    starts = []
    while True:
        ret = z.inflate(ctypes.byref(s), 5)  # Z_BLOCK
        if ret != 0:
            break
        if s.data_type & 128 and not s.data_type & 64:
            starts.append((s.total_in * 8 - (s.data_type & 7), s.total_out))
    z.inflateEnd(ctypes.byref(s))
    return starts


def gzip_lost(stream, size, damage):
    return pieces_lost(deflate_blocks(stream, size), len(stream) * 8, size, (damage[0] * 8, damage[1] * 8))


def bit_positions(stream, magic48):
    """Bit offsets where the 48-bit `magic48` starts, at any bit offset."""
    found = []
    big = int.from_bytes(stream, "big")
    total = len(stream) * 8
    pattern = magic48.to_bytes(6, "big")
    for shift in range(8):
        shifted = (big << shift).to_bytes(len(stream) + 1, "big")
        i = shifted.find(pattern)
        while i >= 0:
            bit = i * 8 - 8 + shift
            if 0 <= bit <= total - 48:
                found.append(bit)
            i = shifted.find(pattern, i + 1)
    return sorted(found)


def bzip2_lost(stream, size, damage):
    """Blocks start at a 48-bit magic; the decoder hands a block out once it
    has its last bits, so feeding it up to the next magic gives the unpacked
    offset where that next block starts."""
    blocks = bit_positions(stream, 0x314159265359)
    end = bit_positions(stream, 0x177245385090)
    d = bz2.BZ2Decompressor()
    starts, made, fed = [], 0, 0
    for bit in blocks:
        upto = bit // 8 + 6
        made += len(d.decompress(stream[fed:upto]))
        fed = upto
        starts.append((bit, made))
    return pieces_lost(starts, end[-1] if end else len(stream) * 8, size, (damage[0] * 8, damage[1] * 8))


def xz_lost(stream, size, damage, scratch):
    path = os.path.join(scratch, "list.xz")
    with open(path, "wb") as f:
        f.write(stream)
    listing = subprocess.run(["xz", "--robot", "-lvv", path], stdout=subprocess.PIPE, text=True).stdout
    starts = []
    for line in listing.splitlines():
        cols = line.split("\t")
        if cols[0] == "block":
            starts.append((int(cols[4]), int(cols[5])))
    return pieces_lost(starts, len(stream), size, damage)


def lz4_legacy_lost(stream, size, damage):
    starts, pos, made = [], 4, 0
    while pos + 4 <= len(stream):
        n = struct.unpack_from("<I", stream, pos)[0]
        if n == 0x184C2102:
            pos += 4
            continue
        if n == 0 or n > (8 << 20) + (8 << 20) // 255 + 16:
            break
        starts.append((pos, made))
        made += min(8 << 20, size - made)
        pos += 4 + n
    return pieces_lost(starts, pos, size, damage)


def lz4_frame_lost(stream, size, damage):
    """Blocks of a frame (and of the frames after it), from the descriptor's
    flags: each block unpacks to the frame's block size but the last."""
    starts, pos, made = [], 0, 0
    while pos + 7 <= len(stream) and stream[pos:pos + 4] == b"\x04\x22\x4d\x18":
        flg, bd = stream[pos + 4], stream[pos + 5]
        block = 1 << (2 * (bd >> 4 & 7) + 8)
        pos += 7 + (8 if flg & 8 else 0) + (4 if flg & 1 else 0)
        while pos + 4 <= len(stream):
            n = struct.unpack_from("<I", stream, pos)[0]
            if n == 0:
                pos += 4 + (4 if flg & 4 else 0)
                break
            starts.append((pos, made))
            made += min(block, size - made)
            pos += 4 + (n & 0x7fffffff) + (4 if flg & 0x10 else 0)
    return pieces_lost(starts, pos, size, damage)


def lzop_lost(stream, size, damage):
    header = len(run(["lzop", "-c"], b"")) - 4  # the same flags as ours, no block, the end mark
    flags = struct.unpack_from(">I", stream, 17)[0]
    starts, pos, made = [], header, 0
    while pos + 8 <= len(stream):
        usize, csize = struct.unpack_from(">II", stream, pos)
        if usize == 0:
            break
        sums = (4 if flags & 1 else 0) + (4 if flags & 0x100 else 0)
        if csize < usize:
            sums += (4 if flags & 2 else 0) + (4 if flags & 0x200 else 0)
        starts.append((pos, made))
        made += usize
        pos += 8 + sums + csize
    return pieces_lost(starts, pos, size, damage)


def zstd_blocks(stream):
    """(offset, type, size, own tables) of each block of the first frame."""
    fhd = stream[4]
    single = fhd >> 5 & 1
    pos = 5 + (0 if single else 1) + [0, 1, 2, 4][fhd & 3] + [0 if not single else 1, 2, 4, 8][fhd >> 6]
    blocks = []
    while pos + 3 <= len(stream):
        h = int.from_bytes(stream[pos:pos + 3], "little")
        last, kind, n = h & 1, h >> 1 & 3, h >> 3
        body = stream[pos + 3:pos + 3 + n]
        blocks.append((pos, kind, n, kind != 2 or carries_own_tables(body)))
        pos += 3 + (1 if kind == 1 else n)
        if last:
            break
    return blocks, pos


def carries_own_tables(b):
    """A compressed block decodes without the one before when neither its
    literals (treeless) nor any sequence code (repeat mode) take its tables."""
    if not b:
        return False
    kind, fmt = b[0] & 3, b[0] >> 2 & 3
    if kind == 3:
        return False
    if kind in (0, 1):
        head = 1 if fmt in (0, 2) else 2 if fmt == 1 else 3
        size = (b[0] >> 3) if fmt in (0, 2) else (int.from_bytes(b[:head], "little") >> 4)
        lit = head + (size if kind == 0 else 1)
    else:
        head = {0: 3, 1: 3, 2: 4, 3: 5}[fmt]
        bits = {0: 10, 1: 10, 2: 14, 3: 18}[fmt]
        v = int.from_bytes(b[:head], "little") >> 4
        lit = head + (v >> bits & ((1 << bits) - 1))
    if lit >= len(b):
        return True
    n = b[lit]
    if n == 0:
        return True
    modes = b[lit + (1 if n < 128 else 2 if n < 255 else 3)]
    return all((modes >> s & 3) != 3 for s in (6, 4, 2))


def zstd_lost(stream, size, damage):
    """The damaged blocks, and after them every block until one that decodes
    on its own; unpacked offsets from decoding the stream cut after a block."""
    blocks, end = zstd_blocks(stream)
    lo, hi = damage
    first = next((i for i, b in enumerate(blocks) if b[0] + 3 + b[2] > lo), None)
    if first is None or blocks[first][0] >= hi:
        return (0, 0)
    last = max(i for i, b in enumerate(blocks) if b[0] < hi)
    resume = next((i for i in range(last + 1, len(blocks)) if blocks[i][3]), None)
    # The tool hands a block out once it has seen the next block's header.
    unpacked_at = lambda cut: len(run(["zstd", "-dcq"], stream[:cut + 3]))
    return (unpacked_at(blocks[first][0]), unpacked_at(blocks[resume][0]) if resume is not None else size)


def pieces_touched(fmt, stream, size, damage, scratch):
    if fmt == "gzip":
        return gzip_lost(stream, size, damage)
    if fmt == "bzip2":
        return bzip2_lost(stream, size, damage)
    if fmt.startswith("xz"):
        return xz_lost(stream, size, damage, scratch)
    if fmt == "lz4 frame":
        return lz4_frame_lost(stream, size, damage)
    if fmt == "lzma":
        return (0, size)  # no point to resume at: everything from the damage on
    if fmt == "lz4":
        return lz4_legacy_lost(stream, size, damage)
    if fmt == "lzop":
        return lzop_lost(stream, size, damage)
    return zstd_lost(stream, size, damage)


# A decoder that ran through damage may have unpacked too few or too many
# bytes there: a file it got right is looked for this far from its place.
SHIFT_REACH = 1 << 20


def lost_range(fmt, stream, bad, archive, damage, decompress, scratch):
    """The unpacked range of the pieces the damage touched, and what the
    format's own tool unpacks from the damaged stream: of the files in that
    range, only those it got right (maybe moved) could come out whole."""
    if damage is None:
        return (0, 0), archive
    return pieces_touched(fmt, stream, len(archive), damage, scratch), run(decompress, bad)


# --- extracting and counting -------------------------------------------------

def extract(command, stdin_data, directory, timeout):
    try:
        # A new session without a terminal: no tool can wait for a key.
        subprocess.run(command, cwd=directory, input=stdin_data, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=timeout, start_new_session=True)
    except subprocess.TimeoutExpired:
        pass


def pipeline(decompress, source, directory, timeout):
    with open(source, "rb") as f:
        unpacked = subprocess.run(decompress, stdin=f, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  timeout=timeout).stdout
    extract(["cpio", "-idm", "--quiet"], unpacked, directory, timeout)


def pondrel_run(pondrel, source, directory, timeout):
    """pondrel's lines and exit status (None when it was stopped for taking too long)."""
    try:
        r = subprocess.run([pondrel, source], cwd=directory, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=timeout, start_new_session=True)
        return r.stdout, r.returncode
    except subprocess.TimeoutExpired as e:
        return e.stdout or b"", None


# The lines that say a file did not come out right.
NAMING = [re.compile(rb"^Note: (.*) holds \d+ bytes lost to damage, written as NUL $", re.M),
          re.compile(rb"^Note: (.*) may hold wrong bytes, its \S+ data failed its check $", re.M),
          re.compile(rb"^Note: (.*) fails its checksum $", re.M),
          re.compile(rb"^Note: Data of (.*) cut at a header at abs ", re.M)]


def as_made(printed):
    """A name as the lines print it (control bytes as a backslash and three
    octal digits, a backslash doubled) back to the bytes it was made with."""
    def one(m):
        return b"\\" if m.group(0) == b"\\\\" else bytes([int(m.group(0)[1:], 8)])
    return re.sub(rb"\\\\|\\[0-7]{3}", one, printed)


def report_faults(directory, files, lines, status):
    """What pondrel's lines hide: files made wrong that no line names, files
    with names the archive never held that no line names, and a run ending 0
    with a file lost."""
    named = set()
    for pattern in NAMING:
        # As the file system holds it: "a//b" is made as "a/b".
        named.update(os.path.normpath(os.fsdecode(as_made(m.group(1)))) for m in pattern.finditer(lines))
    want = {name: data for name, data, _ in files}
    wrong = junk = 0
    for top, dirs, found in os.walk(directory):
        for entry in dirs + found:
            path = os.path.join(top, entry)
            name = os.path.relpath(path, directory)
            if os.path.isdir(path) and not os.path.islink(path):
                continue  # made for the names beneath it
            if name not in want:
                junk += name not in named
                continue
            with open(path, "rb") as f:
                if f.read() != want[name] and name not in named:
                    wrong += 1
    lost = sum(1 for name, data in want.items() if not _holds(directory, name, data))
    return wrong, junk, status == 0 and lost > 0


def _holds(directory, name, data):
    path = os.path.join(directory, name)
    try:
        with open(path, "rb") as f:
            return os.path.isfile(path) and not os.path.islink(path) and f.read() == data
    except OSError:
        return False


def recovered(directory, files):
    n = 0
    for name, data, _ in files:
        path = os.path.join(directory, name)
        try:
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    n += f.read() == data
        except OSError:
            pass
    return n


TOOLS = ["pondrel", "bsdtar -xf", "decompress | cpio -idm"]


def run_image(pondrel, fmt, decompress, files, archive, damage_kind, stream, work, timeout):
    scratch = tempfile.mkdtemp(dir=work)
    try:
        share, how = damage_kind
        bad, damage = damaged(stream, share, how)
        (lo, hi), unpacked = lost_range(fmt, stream, bad, archive, damage, decompress, scratch)
        ceiling = sum(1 for _, data, at in files if not (at < hi and lo < at + len(data)) or
                      unpacked.find(data, max(0, at - SHIFT_REACH), at + len(data) + SHIFT_REACH) >= 0)
        source = os.path.join(scratch, "image")
        with open(source, "wb") as f:
            f.write(bad)
        found, faults = {}, None
        for tool in TOOLS:
            out = os.path.join(scratch, tool.split()[0])
            os.mkdir(out)
            if tool == "pondrel":
                lines, status = pondrel_run(pondrel, source, out, timeout)
                faults = report_faults(out, files, lines, status)
            elif tool == "bsdtar -xf":
                extract(["bsdtar", "-xf", source], None, out, timeout)
            else:
                pipeline(decompress, source, out, timeout)
            found[tool] = recovered(out, files)
            shutil.rmtree(out, ignore_errors=True)
        return ceiling, found, (lo, hi), faults
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def measure(pondrel, total, work, jobs, timeout):
    """Rows of (format, damage, files, ceiling, lost range, {tool: files})."""
    archive, files = make_archive(pick_files(total, SEED))
    rows = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        pending = []
        for fmt, pack, unpack in FORMATS:
            stream = run(pack, archive)
            for kind, share, how in DAMAGE:
                pending.append((fmt, kind, pool.submit(run_image, pondrel, fmt, unpack, files, archive,
                                                       (share, how), stream, work, timeout)))
        for fmt, kind, job in pending:
            ceiling, found, lost, faults = job.result()
            rows.append((fmt, kind, len(files), ceiling, lost, found, faults))
    return rows, len(files), len(archive)


def pct(n, of):
    return "%.1f %%" % (100.0 * n / of) if of else "-"


def print_tables(rows, files, archive_size):
    print("\n%d files from /usr (seed %d), a newc archive of %d bytes; files recovered byte-exact:\n"
          % (files, SEED, archive_size))
    print("| format | damage | pieces touched (unpacked) | ceiling | " + " | ".join(t.replace("|", "\\|") for t in TOOLS) +
          " | wrong, no line | junk names | 0 with a loss |")
    print("|---|---|---|---|" + "---|" * len(TOOLS) + "---|---|---|")
    for fmt, kind, n, ceiling, lost, found, faults in rows:
        span = "-" if lost[1] <= lost[0] else "%d-%d" % lost
        print("| %s | %s | %s | %d (%s) | %s | %d | %d | %s |" % (fmt, kind, span, ceiling, pct(ceiling, n),
              " | ".join("%d (%s)" % (found[t], pct(found[t], n)) for t in TOOLS), faults[0], faults[1],
              "yes" if faults[2] else "-"))
    print("\nOver the damaged images of each format, % of all their files:\n")
    print("| format | ceiling | " + " | ".join(t.replace("|", "\\|") for t in TOOLS) + " |")
    print("|---|---|" + "---|" * len(TOOLS))
    groups = [(fmt, [fmt]) for fmt, _, _ in FORMATS]
    groups += [("all but lzma", [f for f, _, _ in FORMATS if f != "lzma"]), ("all", [f for f, _, _ in FORMATS])]
    for label, fmts in groups:
        chosen = [r for r in rows if r[0] in fmts and r[1] != "intact"]
        total = sum(r[2] for r in chosen)
        line = [pct(sum(r[3] for r in chosen), total)]
        line += [pct(sum(r[5][t] for r in chosen), total) for t in TOOLS]
        print("| %s | %s |" % (label, " | ".join(line)))
    faults = [r[6] for r in rows]
    print("\npondrel's report over all %d images: %d files wrong with no line naming them, %d junk names, "
          "%d runs ending 0 with a loss (lz4 legacy: %d)" % (len(rows), sum(f[0] for f in faults),
          sum(f[1] for f in faults), sum(1 for f in faults if f[2]),
          sum(1 for r in rows if r[6][2] and r[0] == "lz4")))
    first = [r for r in rows if r[1] == "flip 1 %"]
    print("\nFirst-block damage (flip 1 %%), pondrel against the ceiling: %s" % ", ".join(
        "%s %d of %d" % (r[0], r[5]["pondrel"], r[3]) for r in first))
    intact = [r for r in rows if r[1] == "intact"]
    lost = {t: sum(r[2] - r[5][t] for r in intact) for t in TOOLS}
    print("\nFiles lost from the intact images: " + ", ".join("%s %d" % (t, lost[t]) for t in TOOLS))
