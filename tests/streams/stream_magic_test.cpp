// The magics the scan knows compressed streams by, and near misses of them.
#include <gtest/gtest.h>

#include <string>

#include "streams/stream_magic.h"

using pondrel::Packing;
using pondrel::packing_at;

namespace {

// Feeds short byte strings to the two signature checks and compares each verdict with the one
// wanted. The packing cases sit in a table that one loop runs through a helper passing both
// pointer and length, so a magic cut by one byte can be a case too.
Packing at(const std::string& bytes) {
    return packing_at(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

struct MagicCase {
    const char* label;
    std::string bytes;
    Packing want;
};

// The explicit length keeps NUL bytes: built as a plain C string, "\x1f\x8b\x08\x00" would stop at
// three bytes and become the cut gzip case.
std::string s(const char* b, size_t n) { return std::string(b, n); }

TEST(StreamMagic, KnowsEachKindAndRefusesNearMisses) {
    // The lzma rows hold a little-endian dictionary size after the first byte, then an eight-byte
    // unpacked size: 00 00 80 00 is 0x800000, 8 MiB, while 00 08 00 00 is only 2 KiB. The absurd
    // size is 2^40 bytes.
    const MagicCase cases[] = {
        {"gzip", s("\x1f\x8b\x08\x00", 4), Packing::gzip},
        {"gzip, reserved flag", s("\x1f\x8b\x08\x20", 4), Packing::none},
        {"gzip, other method", s("\x1f\x8b\x07\x00", 4), Packing::none},
        {"gzip, cut", s("\x1f\x8b\x08", 3), Packing::none},
        {"zstd", s("\x28\xb5\x2f\xfd", 4), Packing::zstd},
        {"xz", s("\xfd\x37\x7a\x58\x5a\x00", 6), Packing::xz},
        {"xz, cut", s("\xfd\x37\x7a\x58\x5a", 5), Packing::none},
        {"lzma, 8 MiB, unknown size", s("\x5d\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff", 13), Packing::lzma},
        {"lzma, 3 MiB, known size", s("\x5d\x00\x00\x30\x00\x10\x00\x00\x00\x00\x00\x00\x00", 13), Packing::lzma},
        {"lzma, odd dictionary", s("\x5d\x01\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff", 13), Packing::none},
        {"lzma, tiny dictionary", s("\x5d\x00\x08\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff", 13), Packing::none},
        {"lzma, absurd size", s("\x5d\x00\x00\x80\x00\x00\x00\x00\x00\x00\x01\x00\x00", 13), Packing::none},
        {"lz4 legacy", s("\x02\x21\x4c\x18", 4), Packing::lz4_legacy},
        {"lz4 frame", s("\x04\x22\x4d\x18", 4), Packing::lz4},
        {"bzip2", s("BZh91AY&SY", 10), Packing::bzip2},
        {"bzip2, level 0", s("BZh01AY&SY", 10), Packing::none},
        {"bzip2, empty stream", s("BZh9\x17\x72\x45\x38\x50\x90", 10), Packing::none},
        {"lzop", s("\x89LZO\x00\r\n\x1a\n", 9), Packing::lzop},
        {"lzop, cut", s("\x89LZO\x00\r\n\x1a", 8), Packing::none},
        {"text", "BZh is not it", Packing::none},
    };
    // EXPECT lets later rows run after a mismatch, and the label names the failing one.
    for (const MagicCase& c : cases) EXPECT_EQ(at(c.bytes), c.want) << c.label;
}

TEST(StreamMagic, OnlyNewcSignaturesCountAsAnArchive) {
    auto sig = [](const char* b) { return pondrel::is_newc_signature(reinterpret_cast<const unsigned char*>(b)); };
    EXPECT_TRUE(sig("070701"));
    EXPECT_TRUE(sig("070702"));
    // 070707 marks the older octal cpio header, laid out differently from newc.
    EXPECT_FALSE(sig("070707"));
    EXPECT_FALSE(sig("070703"));
    EXPECT_FALSE(sig("170701"));
}

}  // namespace
