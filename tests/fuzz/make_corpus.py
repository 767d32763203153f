#!/usr/bin/env python3
"""Writes the fuzzer's seed inputs into corpus/: small archives, sound and damaged.

Every input starts with one options byte (bit 0: translation table, bit 1:
ignore errors); the archive follows. Run from anywhere; the output is the same
each time, so the committed corpus can be checked against it.
"""
import bz2
import gzip
import lzma
import os
import sys
import zlib
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def header(name, size, magic=b"070701", filesize=None, namesize=None, mode=None, ino=1, nlink=1):
    n = len(name) + 1
    if mode is None:
        mode = 0o100644 if size else 0o040755
    fields = [ino, mode, 0, 0, nlink, 0, size, 0, 0, 0, 0, n, 0]
    text = b"".join(b"%08x" % v for v in fields)
    if filesize is not None:
        text = text[:48] + filesize + text[56:]
    if namesize is not None:
        text = text[:88] + namesize + text[96:]
    return magic + text


def pad4(out):
    return out + b"\0" * (-len(out) % 4)


def entry(name, data=b"", magic=b"070701", filesize=None, namesize=None, nul=True, mode=None, ino=1, nlink=1):
    out = header(name, len(data), magic, filesize, namesize, mode, ino, nlink) + name + (b"\0" if nul else b"")
    out = pad4(out) + data
    return pad4(out)


def trailer():
    return entry(b"TRAILER!!!")


def flipped(data, at, bit=0x10):
    return data[:at] + bytes([data[at] ^ bit]) + data[at + 1:]


def seeds():
    small = entry(b"d") + entry(b"d/a.txt", b"hello\n") + entry(b"b.gif", b"GIF89a") + trailer()
    yield "valid_plain", b"\0" + small
    yield "valid_translated", b"\1" + small
    yield "valid_ignore_errors", b"\3" + small
    yield "checksum_magic", b"\0" + entry(b"c.txt", b"crc", magic=b"070702") + trailer()
    yield "junk_before", b"\0" + b"garbage 0707 07070 x" + small
    yield "old_binary_magic", b"\0" + entry(b"old.txt", b"x", magic=b"070707") + trailer()
    yield "cut_off_data", b"\0" + entry(b"d") + header(b"cut.bin", 5000) + b"cut.bin\0" + b"z" * 300
    yield "cut_off_header", b"\0" + entry(b"a", b"1") + b"0707010000"
    yield "long_name_999", b"\0" + entry(b"n" * 999, b"x") + trailer()
    yield "long_name_1200", b"\0" + entry(b"m" * 1200, b"x") + trailer()
    yield "name_without_nul", b"\0" + entry(b"nonul", b"abc", nul=False) + trailer()
    yield "bad_sizes", b"\0" + entry(b"neg", b"q", filesize=b"-0000001") + \
        entry(b"hexp", b"abc", filesize=b"0x000003") + entry(b"junk", b"", namesize=b"zzzzzzzz") + trailer()
    yield "huge_namesize", b"\0" + entry(b"far", b"data", namesize=b"ffffffff") + trailer()
    yield "trailer_then_more", b"\0" + small + b"\0" * 2000 + entry(b"second.txt", b"again") + trailer()
    yield "unsafe_names", b"\2" + entry(b"../up", b"u") + entry(b"a/../../x", b"v") + \
        entry(b"ok.txt", b"w") + entry(b"/abs", b"y") + trailer()
    # Data that crosses the end of the first window, then a header across the next one.
    big = entry(b"big.bin", bytes(range(256)) * 120) + b"\0" * 29100 + entry(b"late.txt", b"late") + trailer()
    yield "multi_window", b"\1" + big
    # More than 100000 positions without a signature, for the warning and its count.
    yield "long_junk_run", b"\2" + b"0700" * 25001 + small
    # Compressed archives: after a plain one, at an odd offset in junk, cut off.
    packed = gzip.compress(small, mtime=0)
    yield "gzip_after_plain", b"\0" + small + packed + b"\0" * 3 + lzma.compress(small)
    yield "xz_in_junk", b"\1" + b"junk!" + lzma.compress(small) + b"more junk" + bz2.compress(small)
    yield "lzma_cut_off", b"\2" + lzma.compress(small * 4, format=lzma.FORMAT_ALONE)[:150]
    yield "gzip_members", b"\0" + gzip.compress(small[:200], mtime=0) + gzip.compress(small[200:], mtime=0)
    # Damaged streams whose blocks decode alone: a flipped byte inside a bzip2 block
    # (several of 100 kB), a flipped bzip2 block magic, a damaged xz stream between two
    # sound ones and a cut one; each with a plain archive after it.
    files = b"".join(entry(b"f%d.txt" % i, b"".join(b"line %d of file %d\n" % (j, i) for j in range(2500)))
                     for i in range(12)) + trailer()
    packed = bz2.compress(files, compresslevel=1)
    yield "bzip2_damaged_block", b"\2" + flipped(packed, len(packed) * 2 // 5) + small
    yield "bzip2_damaged_magic", b"\2" + flipped(packed, len(packed) * 3 // 4, 0x01) + small
    parts = [lzma.compress(files[i:i + 12000]) for i in range(0, 36000, 12000)]
    yield "xz_damaged_stream", b"\2" + parts[0] + flipped(parts[1], len(parts[1]) // 2) + parts[2] + small
    yield "xz_cut_after_damage", b"\2" + flipped(parts[0], 40)[:len(parts[0]) - 30]
    # What the type bits of a mode make of an entry: empty files, devices, links, no type at all.
    yield "entry_kinds", b"\0" + entry(b"empty", mode=0o100644) + entry(b"dev/console", mode=0o020600) + \
        entry(b"fifo", b"xx", mode=0o010644) + entry(b"link", b"target", mode=0o120777) + \
        entry(b"none", mode=0) + entry(b"odd", b"q", mode=0o170000) + trailer()
    # A hard-link set with the data on its last member, and names from the root.
    yield "hard_links", b"\0" + entry(b"bin/a", mode=0o100755, ino=7, nlink=3) + \
        entry(b"b", mode=0o100755, ino=7, nlink=3) + entry(b"bin/c", b"#!", mode=0o100755, ino=7, nlink=3) + trailer()
    yield "rooted_names", b"\2" + entry(b"/") + entry(b"/etc") + entry(b"//etc/x", b"x") + entry(b".") + trailer()
    yield "long_name_4095", b"\0" + entry((b"p" * 199 + b"/") * 20 + b"q" * 95, b"x") + \
        entry(b"r" * 4096, b"y") + trailer()
    # Damaged gzip: a broken block header with blocks after it, a member with a byte
    # flipped before an intact one, and 070702 entries whose checksums are compared.
    yield "gzip_broken_block", b"\2" + broken_block_stream()
    crc = entry(b"sum.txt", b"checked data", magic=b"070702") + entry(b"lost.txt", b"x" * 3000) + trailer()
    member = gzip.compress(crc, mtime=0)
    yield "gzip_member_after_damage", b"\2" + flipped(member, len(member) // 2) + gzip.compress(small, mtime=0)
    # Several members each damaged early, so each search after one meets the
    # others; and a damaged member followed by fixed-code runs of literals,
    # where nearly every bit passes for a block start.
    yield "gzip_damaged_members", b"\2" + b"".join(member_damaged_after(entry(b"m%d.txt" % i, words(3000)), 300)
                                                   for i in range(6)) + gzip.compress(small, mtime=0)
    yield "gzip_fixed_runs_after_damage", b"\2" + member_damaged_after(entry(b"lost.txt", words(3000)), 300) + \
        fixed_runs(6) + gzip.compress(small, mtime=0)


def words(n):
    vocabulary = [b"initrd ", b"module ", b"kernel ", b"firmware ", b"driver ", b"lib ", b"etc\n"]
    out = b""
    i = 0
    while len(out) < n:
        out += vocabulary[(i * 7 + i // 5) % len(vocabulary)]
        i += 1
    return out[:n]


def broken_block_stream():
    archive = entry(b"text.txt", words(60000)) + entry(b"after.txt", b"after the damage") + trailer()
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    out = b""
    block_starts = []
    for start in range(0, len(archive), 15000):
        out += z.compress(archive[start:start + 15000]) + z.flush(zlib.Z_FULL_FLUSH)
        block_starts.append(len(out))
    out = bytearray(out + z.flush())
    out[block_starts[1]] |= 0x06  # the reserved block type
    return bytes(out)


def member_damaged_after(data, good):
    """A gzip member of `data` whose deflate data is flushed after `good` bytes
    and then meets a block of the reserved type."""
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    head = z.compress(data[:good]) + z.flush(zlib.Z_FULL_FLUSH)
    out = bytearray(head + z.compress(data[good:]) + z.flush())
    out[len(head)] |= 0x06
    return bytes(out)


def fixed_runs(count):
    """Fixed-code blocks of 1100 to 1500 literals, each ended by symbol 286,
    which no block may hold."""
    out = b""
    for i in range(count):
        bits, n = 0b010, 3  # not last, fixed codes
        for j in range(1100 + 80 * i):
            byte = (j * 37 + i * 11) % 256
            code, length = (0x30 + byte, 8) if byte < 144 else (0x190 + byte - 144, 9)
            bits |= int(format(code, "0%db" % length)[::-1], 2) << n
            n += length
        bits |= int(format(0xc6, "08b")[::-1], 2) << n
        out += bits.to_bytes((n + 8 + 7) // 8, "little")
    return out


def lz4_literals(data):
    """An lz4 sequence of literals alone, as a block's last one is."""
    n = len(data)
    out = bytearray([min(n, 15) << 4])
    if n >= 15:
        rest = n - 15
        out += b"\xff" * (rest // 255) + bytes([rest % 255])
    return bytes(out) + data


def lz4_block_of(data, size):
    """An lz4 block unpacking to `size` bytes: `data`, then NULs, the last 5 as literals."""
    assert data.endswith(b"\0")
    match = size - len(data) - 5 - 4
    n = len(data)
    out = bytearray([(min(n, 15) << 4) | min(match, 15)])
    if n >= 15:
        out += b"\xff" * ((n - 15) // 255) + bytes([(n - 15) % 255])
    out += data + b"\x01\x00"
    rest = match - 15
    out += b"\xff" * (rest // 255) + bytes([rest % 255])
    return bytes(out) + lz4_literals(b"\0" * 5)


def le32(n):
    return n.to_bytes(4, "little")


def be32(n):
    return n.to_bytes(4, "big")


def lz4_legacy_damaged(first, last):
    """A legacy stream: an 8 MiB block, one whose bytes do not decode, the last one."""
    full = lz4_block_of(first, 8 << 20)
    bad = b"\xff" * 40
    tail = lz4_literals(last)
    return le32(0x184C2102) + le32(len(full)) + full + le32(len(bad)) + bad + le32(len(tail)) + tail


def lzop_damaged(parts):
    """An lzop file of stored blocks, the second of the same size failing its sum."""
    head = b"\x10\x40\x20\xa0\x09\x40\x01\x05" + be32(1) + be32(0o100644) + be32(0) + be32(0) + b"\0"
    out = b"\x89LZO\0\r\n\x1a\n" + head + be32(zlib.adler32(head))
    for i, part in enumerate(parts):
        sum_ = zlib.adler32(part) ^ (1 if i == 1 else 0)
        out += be32(len(part)) + be32(len(part)) + be32(sum_) + part
    return out + be32(0)


def zstd_raw_frame(blocks, bad=None):
    """A zstd frame of raw blocks in a window of 1 KiB; block `bad` of the reserved type."""
    out = b"\x28\xb5\x2f\xfd\x00\x00"
    for i, block in enumerate(blocks):
        kind = 3 if i == bad else 0
        header = len(block) << 3 | kind << 1 | (1 if i == len(blocks) - 1 else 0)
        out += header.to_bytes(3, "little") + block
    return out


def xxh32(data):
    """XXH32 with seed 0: the checksum of an lz4 frame's descriptor."""
    p1, p2, p3, p4, p5 = 2654435761, 2246822519, 3266489917, 668265263, 374761393
    m = 0xffffffff
    rotl = lambda v, n: ((v << n) | (v >> (32 - n))) & m
    i, n = 0, len(data)
    if n >= 16:
        v = [(p1 + p2) & m, p2, 0, (-p1) & m]
        while i + 16 <= n:
            for k in range(4):
                v[k] = rotl((v[k] + int.from_bytes(data[i + 4 * k:i + 4 * k + 4], "little") * p2) & m, 13) * p1 & m
            i += 16
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & m
    else:
        h = p5
    h = (h + n) & m
    while i + 4 <= n:
        h = rotl((h + int.from_bytes(data[i:i + 4], "little") * p3) & m, 17) * p4 & m
        i += 4
    while i < n:
        h = rotl((h + data[i] * p5) & m, 11) * p1 & m
        i += 1
    h ^= h >> 15
    h = h * p2 & m
    h ^= h >> 13
    h = h * p3 & m
    return h ^ (h >> 16)


def lz4_packed_block(data):
    """An lz4 block of literals and matches, greedy on 4-byte repeats."""
    out, seen, i, anchor = bytearray(), {}, 0, 0
    while i + 12 <= len(data):
        start = seen.get(data[i:i + 4])
        seen[data[i:i + 4]] = i
        if start is None or i - start > 65535:
            i += 1
            continue
        length = 4
        while i + length < len(data) - 5 and data[start + length] == data[i + length]:
            length += 1
        head = lz4_literals(data[anchor:i])
        match = length - 4
        out += bytes([head[0] | min(match, 15)]) + head[1:] + (i - start).to_bytes(2, "little")
        if match >= 15:
            out += b"\xff" * ((match - 15) // 255) + bytes([(match - 15) % 255])
        i += length
        anchor = i
    return bytes(out + lz4_literals(data[anchor:]))


def lz4_frame(pieces):
    """An lz4 frame of independent 64 KiB blocks, one a piece, without checksums."""
    descriptor = b"\x60\x40"
    out = le32(0x184D2204) + descriptor + bytes([(xxh32(descriptor) >> 8) & 0xff])
    for piece in pieces:
        block = lz4_packed_block(piece)
        out += le32(len(block)) + block
    return out + le32(0)


def xz_stream(pieces, sized):
    """An xz stream of one LZMA2 block a piece with CRC32 checks; `sized`: each
    header gives the block's sizes, as xz -T writes them."""
    crc = lambda b: le32(zlib.crc32(b))
    vli = lambda n: bytes([(n >> (7 * k) & 0x7f) | (0x80 if n >> (7 * (k + 1)) else 0)
                           for k in range(max(1, (n.bit_length() + 6) // 7))])
    out = b"\xfd7zXZ\0\0\x01" + crc(b"\0\x01")
    records = b""
    for piece in pieces:
        data = lzma.compress(piece, format=lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA2, "preset": 0}])
        fields = (b"\xc0" + vli(len(data)) + vli(len(piece))) if sized else b"\0"
        fields += b"\x21\x01\x16"
        size = (len(fields) + 1 + 4 + 3) // 4 * 4
        head = bytes([size // 4 - 1]) + fields
        head += b"\0" * (size - 4 - len(head))
        head += crc(head)
        out += head + data + b"\0" * (-len(data) % 4) + crc(piece)
        records += vli(len(head) + len(data) + 4) + vli(len(piece))
    index = b"\0" + vli(len(pieces)) + records
    index += b"\0" * (-len(index) % 4)
    index += crc(index)
    tail = le32(len(index) // 4 - 1) + b"\0\x01"
    return out + index + crc(tail) + tail + b"YZ"


def damaged_streams():
    """Compressed archives damaged inside, for the resume of each format."""
    first = entry(b"d") + entry(b"d/a.txt", b"before the damage\n") + b"\0" * 4
    lost = entry(b"d/lost.txt", b"in the damaged block\n" * 8)
    last = entry(b"d/z.txt", b"after the damage\n") + trailer()
    yield "lz4_legacy_damaged", b"\2" + lz4_legacy_damaged(first, last)
    block = first + lost + b"\0" * (-(len(first) + len(lost)) % 4)
    parts = [block, block[::-1], last]
    yield "lzop_damaged", b"\2" + lzop_damaged(parts)
    yield "zstd_damaged", b"\2" + zstd_raw_frame([first, lost, last], bad=1) + zstd_raw_frame([last])
    # The damaged block's data holds a raw block's header that ends where the
    # next block starts: a false point whose chain reaches the frame's end.
    off = 8
    fake = (len(lost) - off - 3) << 3
    false_point = lost[:off] + fake.to_bytes(3, "little") + lost[off + 3:]
    yield "zstd_false_raw_point", b"\2" + zstd_raw_frame([first, false_point, last], bad=1)
    # The first block compressed and failing (Huffman literals repeated from no
    # table), its header and those after it whole: still a frame.
    broken = (8 << 3 | 2 << 1).to_bytes(3, "little") + b"\xff" * 8
    frame = zstd_raw_frame([first, last])
    yield "zstd_first_block_damaged", b"\2" + frame[:6] + broken + frame[6:]
    # A cut lz4 frame: inside its first block, and inside a later one.
    text = first + entry(b"d/words.txt", words(3000)) + lost + last
    whole = lz4_frame([text])
    yield "lz4_frame_cut_first_block", b"\2" + whole[:len(whole) * 2 // 3]
    frame = lz4_frame([text[:1200], text[1200:]])
    yield "lz4_frame_cut_later_block", b"\2" + frame[:len(frame) - 60]
    # xz blocks, the first damaged: what follows is found by its header's
    # sizes, from the index, or by the search, where the headers give no sizes.
    for sized in (True, False):
        stream = bytearray(xz_stream([first + lost, last], sized))
        stream[12 + 40] ^= 0x55
        yield "xz_first_block_damaged_" + ("sized" if sized else "unsized"), b"\2" + bytes(stream)



def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    os.makedirs(out_dir, exist_ok=True)
    for name, data in list(seeds()) + list(damaged_streams()):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
