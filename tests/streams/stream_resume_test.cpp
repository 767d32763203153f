// Damage inside a compressed stream: the lines that report it, where
// unpacking goes on, and what is made of the bytes after it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "support/archive_builder.h"
#include "support/expected_archive.h"
#include "support/expected_lines.h"
#include "support/stream_lines.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

std::string noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng() % 250 + 1);
    return out;
}

// One gzip member of `bytes`, by zlib. With `flush_at`, the deflate data is
// flushed there, so a new block starts on a byte of its own; its offset in
// the member is returned in `block_at`.
std::string gzip_member(const std::string& bytes, size_t flush_at = 0, size_t* block_at = nullptr) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out(bytes.size() + 1024, '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    auto feed = [&](size_t from, size_t to, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + from));
        z.avail_in = static_cast<uInt>(to - from);
        deflate(&z, flush);
    };
    if (flush_at > 0) {
        feed(0, flush_at, Z_FULL_FLUSH);
        if (block_at) *block_at = z.total_out;
    }
    feed(flush_at, bytes.size(), Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The block at `block_at` gets the reserved block type: inflate fails on
// that byte.
std::string with_bad_block(std::string member, size_t block_at) {
    member[block_at] = static_cast<char>(member[block_at] | 0x06);
    return member;
}

// An archive in gzip members, one after another in one stream: a damaged
// member that unpacks `kMade` bytes of a file's entry and fails, then intact
// members after it.
struct DamagedMembers {
    static constexpr size_t kMade = 1001;  // not a multiple of 4
    ExpectedArchive first;                 // intact member before the damage
    ArchiveBuilder lost;                   // the entry the damage cuts
    std::string stream;
    size_t damaged_member_at = 0;
    size_t damage_at = 0;  // the byte inflate fails on, taken with it
    size_t resume_at = 0;  // the next member

    DamagedMembers() {
        first.dir("etc").file("etc/a.txt", "first member\n");
        lost.file("lost.bin", noise(5000, 1));
        size_t block = 0;
        std::string member = gzip_member(lost.bytes(), kMade, &block);
        std::string bad = with_bad_block(member, block);
        stream = gzip_member(first.bytes());
        damaged_member_at = stream.size();
        damage_at = damaged_member_at + block + 1;
        stream += bad;
        resume_at = stream.size();
    }
};

// What the damaged member's bytes after the damage are made into: junk that
// starts like a block or a member must not be taken for one.
struct JunkCase {
    const char* title;
    std::string junk;  // written from the byte after the one inflate failed on
};

void PrintTo(const JunkCase& c, std::ostream* os) { *os << c.title; }

std::string stored_block_start(uint16_t len) {
    std::string b("\x00", 1);
    b += static_cast<char>(len & 0xff);
    b += static_cast<char>(len >> 8);
    b += static_cast<char>(~len & 0xff);
    b += static_cast<char>((~len >> 8) & 0xff);
    return b;
}

class GzipMemberResume : public ::testing::TestWithParam<JunkCase> {};

// After the damage the stream goes on at the next member. The file the damage
// cut ends where the damage is, since what follows is none of its bytes; the
// first header after the resume is taken as aligned though the bytes counted
// before it are not a multiple of 4.
TEST_P(GzipMemberResume, NextMemberAfterADamagedOne) {
    DamagedMembers d;
    std::string junk = GetParam().junk.substr(0, d.resume_at - d.damage_at);
    d.stream.replace(d.damage_at, junk.size(), junk);
    ExpectedArchive after;
    // Counted from the first unpacked byte: the first member, what the damaged
    // one made, then up to 3 bytes to where the writer aligned the header.
    uint64_t cut_at = d.first.bytes().size() + DamagedMembers::kMade;
    after.base = (cut_at + 3) / 4 * 4;
    after.file("b.txt", std::string(8000, 'b')).file("c.txt", "last\n");
    after.archive.trailer();
    std::string stream = d.stream + gzip_member(after.bytes());
    ScratchDir in, out;
    write_file(in / "img", stream);

    ToolResult r = run_tool({in / "img"}, out.path());

    uint64_t lost_data_at = d.first.bytes().size() + 120;
    uint64_t kept = cut_at - lost_data_at;
    EXPECT_EQ(r.out, opening(in / "img") + unpacking_line("gzip", 0) +
                         d.first.lines + file_line("lost.bin", 5000, 9, lost_data_at) + damaged_lines("gzip", d.damage_at) + resumed_line("gzip", d.resume_at, d.resume_at - d.damage_at) +
                         unchecked_line("lost.bin", "gzip") + after.lines + dir_line("TRAILER!!!") + end_line("gzip", stream.size(), cut_at + after.bytes().size()) +
                         plain_end(8000, d.first.made + after.made));
    EXPECT_EQ(r.status, 3);  // lost.bin runs into the damage: cut short
    auto tree = read_tree(out.path());
    EXPECT_EQ(tree["lost.bin"], noise(5000, 1).substr(0, kept));
    EXPECT_EQ(tree["b.txt"], after.tree["b.txt"]);
    EXPECT_EQ(tree["c.txt"], "last\n");
}

INSTANTIATE_TEST_SUITE_P(
    Junk, GzipMemberResume,
    ::testing::Values(JunkCase{"NoneMade", ""},
                      JunkCase{"StoredBlockStart", stored_block_start(64) + noise(3000, 11)},
                      JunkCase{"FixedBlockStart", std::string("\x02\x62\x61", 3) + noise(3000, 12)},
                      JunkCase{"MemberHeader", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + noise(3000, 13)}),
    [](const ::testing::TestParamInfo<JunkCase>& info) { return info.param.title; });

// With no member after the damage, the stream ends there and the scan goes
// on over its compressed rest, where a signature is junk unless it starts a
// well-formed header; the plain archive after the stream comes out whole.
TEST(GzipResume, RestOfAStreamWithNoResumeIsJunk) {
    DamagedMembers d;
    std::string stream = d.stream.substr(0, d.damage_at);
    stream += "rest 070701" + std::string(60, '0') + "zz not a header 070702\n";
    stream += std::string((4 - stream.size() % 4) % 4, 'j');
    ExpectedArchive plain;
    plain.base = stream.size();
    plain.dir("after").file("after/x.txt", "plain archive\n");
    plain.archive.trailer();
    ScratchDir in, out;
    write_file(in / "img", stream + plain.bytes());

    ToolResult r = run_tool({in / "img"}, out.path());

    uint64_t made = d.first.bytes().size() + DamagedMembers::kMade;
    uint64_t lost_data_at = d.first.bytes().size() + 120;
    EXPECT_EQ(r.out, opening(in / "img") + unpacking_line("gzip", 0) + d.first.lines +
                         file_line("lost.bin", 5000, 9, lost_data_at) + damaged_lines("gzip", d.damage_at) +
                         unchecked_line("lost.bin", "gzip") + end_line("gzip", d.damage_at, made) + skipped_line(stream.size() - d.damage_at, stream.size()) +
                         plain.lines + trailer_end(5000, d.first.made + plain.made + Made{0, 0, 0, stream.size() - d.damage_at}));
    EXPECT_EQ(r.status, 3);  // lost.bin is cut short
    auto tree = read_tree(out.path());
    EXPECT_EQ(tree, (std::map<std::string, std::string>{{"etc", "<dir>"},
                                                         {"etc/a.txt", "first member\n"},
                                                         {"lost.bin", noise(5000, 1).substr(0, made - lost_data_at)},
                                                         {"after", "<dir>"},
                                                         {"after/x.txt", "plain archive\n"}}));
}

// A 070702 file whose bytes changed after its checksum was written is named,
// in a plain archive as in one that a decoder unpacked without complaint.
class ChecksumSource : public ::testing::TestWithParam<bool> {};

TEST_P(ChecksumSource, FileThatFailsItsChecksumIsNamed) {
    bool packed = GetParam();
    ArchiveBuilder a;
    std::string data = noise(3000, 7);
    a.entry({"good.txt", "sound\n", "070702"}).entry({"bad.bin", data, "070702"});
    a.entry({"empty", "", "070702", nullptr, nullptr, true, 0100644}).entry({"TRAILER!!!", "", "070702"});
    std::string bytes = a.bytes();
    size_t data_at = bytes.find(data);
    bytes[data_at + 1000] = static_cast<char>(bytes[data_at + 1000] ^ 0x20);
    ScratchDir in, out;
    write_file(in / "img", packed ? gzip_member(bytes) : bytes);

    ToolResult r = run_tool({in / "img"}, out.path());

    std::string lines = file_line("good.txt", 6, 9, 120) + file_line("bad.bin", 3000, 8, data_at) +
                        checksum_line("bad.bin") + file_line("empty", 0, 6, data_at + 3000 + 116);
    if (packed)
        EXPECT_EQ(r.out, opening(in / "img") + unpacking_line("gzip", 0) + lines + dir_line("TRAILER!!!") +
                             end_line("gzip", read_file(in / "img").size(), bytes.size()) +
                             plain_end(3000, Made{3, 0, 0, 0}));
    else
        EXPECT_EQ(r.out, opening(in / "img") + lines + trailer_end(3000, Made{3, 0, 0, 0}));
    EXPECT_EQ(read_tree(out.path())["bad.bin"], bytes.substr(data_at, 3000));
    // Its bytes written to standard output, the file is named all the same.
    ToolResult o = run_tool({"-O", in / "img"}, out.path());
    EXPECT_NE(o.err.find(file_line("bad.bin", 3000, 8, data_at) + checksum_line("bad.bin")), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(Sources, ChecksumSource, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gzip" : "Plain"; });

// Words in a random order: text that deflate packs with many copies, so
// after a resume many bytes depend on the window the damage took.
std::string words(size_t n, unsigned seed) {
    static const char* const kWords[] = {"initrd ", "module ", "kernel ", "firmware ", "driver ", "lib ",
                                         "usr ",    "bin ",    "sbin ",   "etc\n",    "conf ",   "udev "};
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < n) out += kWords[rng() % 12];
    out.resize(n);
    return out;
}

// A gzip member whose deflate blocks end where `cuts` say (unpacked offsets),
// and where each block starts, in bits from the member's first byte.
struct BlockedMember {
    std::string bytes;
    std::vector<uint64_t> block_bits;   // block i starts here
    std::vector<uint64_t> block_out;    // and its bytes here in the unpacked ones
};

BlockedMember blocked_member(const std::string& data, const std::vector<size_t>& cuts, int level = 9,
                             int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 9, strategy);
    std::string out(data.size() + 4096, '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        size_t to = i < cuts.size() ? cuts[i] : data.size();
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + from));
        z.avail_in = static_cast<uInt>(to - from);
        deflate(&z, i < cuts.size() ? Z_BLOCK : Z_FINISH);
        from = to;
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    // Where the blocks start, as inflate meets them.
    BlockedMember m{out, {}, {}};
    inflateInit2(&z, 16 + MAX_WBITS);
    std::string sink(data.size() + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(out.data());
    z.avail_in = static_cast<uInt>(out.size());
    z.next_out = reinterpret_cast<Bytef*>(sink.data());
    z.avail_out = static_cast<uInt>(sink.size());
    for (;;) {
        int ret = inflate(&z, Z_BLOCK);
        if (ret != Z_OK) break;
        bool at_block_start = (z.data_type & 128) != 0 && (z.data_type & 64) == 0;
        uint64_t bit = uint64_t(z.total_in) * 8 - (z.data_type & 7);
        if (at_block_start && (m.block_bits.empty() || m.block_bits.back() != bit)) {
            m.block_bits.push_back(bit);
            m.block_out.push_back(z.total_out);
        }
    }
    inflateEnd(&z);
    return m;
}

// The bytes a raw inflate makes from bit `bit` of `stream` with `window` as
// the 32 KiB before it, up to the end of its stream or of the bytes.
std::string inflate_from(const std::string& stream, uint64_t bit, const std::string& window) {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(window.data()), static_cast<uInt>(window.size()));
    size_t byte = bit / 8;
    unsigned skip = bit % 8;
    if (skip > 0) inflatePrime(&z, static_cast<int>(8 - skip), static_cast<unsigned char>(stream[byte]) >> skip);
    size_t first = byte + (skip > 0 ? 1 : 0);
    std::string out(4u << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + first));
    z.avail_in = static_cast<uInt>(stream.size() - first);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_NO_FLUSH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// What a resume at block `b` makes, with the bytes that depend on the lost
// window as NUL: found by inflating once with the true window and once with
// every byte of it changed (text is ASCII, so a changed byte never equals
// one of the text's).
std::string resumed_bytes(const BlockedMember& m, const std::string& unpacked, size_t b, std::vector<bool>& lost) {
    uint64_t out_at = m.block_out[b];
    size_t wsize = std::min<uint64_t>(out_at, 32768);
    std::string window = unpacked.substr(out_at - wsize, wsize);
    std::string changed = window;
    for (char& c : changed) c = static_cast<char>(c ^ 0x80);
    // Before the member's own start the window holds nothing the stream uses.
    window = std::string(32768 - wsize, '\x80') + window;
    changed = std::string(32768 - wsize, '\x7f') + changed;
    std::string truth = inflate_from(m.bytes, m.block_bits[b], window);
    std::string guess = inflate_from(m.bytes, m.block_bits[b], changed);
    lost.assign(truth.size(), false);
    for (size_t i = 0; i < truth.size(); ++i)
        if (truth[i] != guess[i]) {
            truth[i] = '\0';
            lost[i] = true;
        }
    return truth;
}

// Sets the block type bits of block `b` to the reserved value.
void break_block(std::string& member, const BlockedMember& m, size_t b) {
    for (uint64_t bit = m.block_bits[b] + 1; bit <= m.block_bits[b] + 2; ++bit)
        member[bit / 8] = static_cast<char>(member[bit / 8] | (1 << (bit % 8)));
}

// Where inflate fails on a broken block header: the byte holding its type.
uint64_t failure_byte(const BlockedMember& m, size_t b) { return (m.block_bits[b] + 3 + 7) / 8; }

std::string with_lost_files(std::string end, unsigned long files) {
    size_t at = end.find("Note: Made ");
    return files == 0 ? end : end.insert(at, lost_files_line(files));
}

// Two text files of 40000 bytes and a short one, in one gzip member of
// blocks of 8 KiB; a table of where the damage is. The second file's header
// lies more than 32 KiB past the first's, so its bytes are no copies of the
// lost window and it is found after a resume in the first.
struct BlockCase {
    const char* title;
    std::vector<size_t> broken;  // blocks whose header is broken
    bool cut = false;            // the stream ends 2000 bytes into the block after the last damage
    bool translated = false;     // through a table that maps NUL, like every byte, to another
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.title; }

// Every byte to the next value: the table leaves no byte as it was.
std::string next_value_table() {
    std::string table(256, '\0');
    for (int b = 0; b < 256; ++b) table[b] = static_cast<char>((b + 1) & 0xff);
    return table;
}

struct Entry {
    std::string name;
    uint64_t header_at, data_at, size;
};

// What a stretch of unpacked bytes between two damages comes out as: its
// offsets in the intact archive, and its bytes with those lost as NUL.
struct Stretch {
    uint64_t from = 0, to = 0;
    std::string bytes;
    std::vector<bool> lost;
};

uint64_t align4(uint64_t v) { return (v + 3) / 4 * 4; }

class GzipBlockResume : public ::testing::TestWithParam<BlockCase> {};

TEST_P(GzipBlockResume, GoesOnAtTheNextBlockWithTheLostWindowUnknown) {
    const BlockCase& c = GetParam();
    ArchiveBuilder a;
    a.file("big1.txt", words(40000, 3)).file("big2.txt", words(40000, 4)).file("c.txt", "the end\n").trailer();
    std::string unpacked = a.bytes();
    const std::vector<Entry> entries{{"big1.txt", 0, 120, 40000},
                                     {"big2.txt", 40120, 40240, 40000},
                                     {"c.txt", 80240, 80356, 8},
                                     {"TRAILER!!!", 80364, 80364 + 124, 0}};
    std::vector<size_t> cuts;
    for (size_t at = 8192; at < unpacked.size(); at += 8192) cuts.push_back(at);
    BlockedMember m = blocked_member(unpacked, cuts);
    ASSERT_EQ(m.block_bits.size(), cuts.size() + 1);
    std::string stream = m.bytes;
    for (size_t b : c.broken) break_block(stream, m, b);
    size_t last = c.broken.back();
    bool resumes = last + 1 < m.block_bits.size();
    if (c.cut) stream.resize(m.block_bits[last + 1] / 8 + 2000);
    ScratchDir in, out;
    write_file(in / "img", stream);
    write_file(in / "next.tbl", next_value_table());

    ToolResult r = run_tool(c.translated ? std::vector<std::string>{in / "img", in / "next.tbl"}
                                         : std::vector<std::string>{in / "img"},
                            out.path());

    // The stretches the stream comes out as: up to the first damage, then
    // from each block after a damage to the next damage.
    std::vector<Stretch> stretches{{0, m.block_out[c.broken[0]], unpacked.substr(0, m.block_out[c.broken[0]]), {}}};
    stretches[0].lost.assign(stretches[0].bytes.size(), false);
    BlockedMember damaged = m;
    damaged.bytes = stream;
    for (size_t i = 0; i < c.broken.size() && c.broken[i] + 1 < m.block_bits.size(); ++i) {
        Stretch st;
        st.from = m.block_out[c.broken[i] + 1];
        st.bytes = resumed_bytes(damaged, unpacked, c.broken[i] + 1, st.lost);
        uint64_t to = i + 1 < c.broken.size() ? m.block_out[c.broken[i + 1]] : st.from + st.bytes.size();
        st.bytes.resize(to - st.from);
        st.to = to;
        stretches.push_back(st);
    }
    // Walks them as the scan does: a file that runs into a damage ends there,
    // and after a resume the first header found is taken as aligned.
    std::string lines;
    std::string final_notes;  // files of a stretch that ends in a damage with nowhere to go on
    std::map<std::string, std::string> tree;
    unsigned long lost_files = 0;
    unsigned long whole_files = 0;  // those whose data did not run into a damage
    uint64_t counted = 0, unpacked_count = 0, skipped = 0;
    for (size_t s = 0; s < stretches.size(); ++s) {
        const Stretch& st = stretches[s];
        unpacked_count += st.to - st.from;
        uint64_t stretch_counted = counted;
        bool first_header = true;
        // Its check never held when it ends in a damage, or in the cut.
        bool failing = s < c.broken.size() || c.cut;
        bool resumed_after = s + 1 < stretches.size();
        std::string notes;  // of its files before the one the damage cuts
        for (const Entry& e : entries) {
            if (e.header_at < st.from || e.header_at >= st.to) continue;
            for (uint64_t i = e.header_at; i < e.data_at; ++i) ASSERT_FALSE(st.lost[i - st.from]) << e.name;
            uint64_t header = stretch_counted + (e.header_at - st.from);
            if (s > 0 && first_header) {
                uint64_t owed = (4 - stretch_counted % 4) % 4;
                uint64_t junk = e.header_at - st.from - std::min(owed, e.header_at - st.from);
                if (junk > 0) lines += skipped_line(junk, header);
                skipped += junk;
                stretch_counted = align4(header) - (e.header_at - st.from);
                header = align4(header);
            }
            first_header = false;
            if (e.name == "TRAILER!!!") {
                lines += dir_line(e.name);
                continue;
            }
            lines += file_line(e.name, e.size, e.name.size() + 1, header + (e.data_at - e.header_at));
            uint64_t end = std::min(e.data_at + e.size, st.to);
            bool named = failing && e.size > 0;
            bool straddles = end == st.to && resumed_after;
            if (e.data_at + e.size <= st.to && !named) ++whole_files;
            tree[e.name] = st.bytes.substr(e.data_at - st.from, end - e.data_at);
            // Translated but for the bytes damage took, which stay NUL.
            for (uint64_t i = e.data_at; c.translated && i < end; ++i)
                if (!st.lost[i - st.from]) tree[e.name][i - e.data_at] = static_cast<char>(tree[e.name][i - e.data_at] + 1);
            counted = stretch_counted + (end - st.from);
            uint64_t lost = 0;
            for (uint64_t i = e.data_at; i < end; ++i) lost += st.lost[i - st.from];
            if (end == st.to && s < c.broken.size() && s + 1 < stretches.size()) {
                uint64_t failed = failure_byte(m, c.broken[s]), resumed = m.block_bits[c.broken[s] + 1] / 8;
                lines += damaged_lines("gzip", failed) + notes + resumed_line("gzip", resumed, resumed - failed);
            }
            if (lost > 0) {
                lines += lost_line(e.name, lost);
                ++lost_files;
            }
            if (named && straddles) lines += unchecked_line(e.name, "gzip");
            else if (named && resumed_after) notes += unchecked_line(e.name, "gzip");
            else if (named) final_notes += unchecked_line(e.name, "gzip");
        }
        if (s > 0 && first_header) {  // junk to the end of what was unpacked
            uint64_t owed = (4 - counted % 4) % 4;
            uint64_t junk = st.to - st.from - std::min(owed, st.to - st.from);
            lines += skipped_line(junk, counted + (st.to - st.from));
            skipped += junk;
        }
    }
    uint64_t final_failure = resumes ? stream.size() : failure_byte(m, last);
    std::string end = resumes && !c.cut ? end_line("gzip", stream.size(), unpacked_count)
                                        : damaged_lines("gzip", final_failure) + final_notes +
                                              end_line("gzip", final_failure, unpacked_count);
    // With nowhere to go on, the stream's rest is junk to the scan.
    uint64_t rest = stream.size() - final_failure;
    if (rest > 0) end += skipped_line(rest, stream.size());
    Made made{whole_files, 0, 0, skipped + rest};
    std::string start = c.translated ? std::string(kBanner) + kTableNote + "Note: Source file - " + in / "img" +
                                           " \nNote: Opened Handle 3 \n"
                                     : opening(in / "img");
    EXPECT_EQ(r.out, start + unpacking_line("gzip", 0) + lines + end + with_lost_files(plain_end(40000, made), lost_files));
    EXPECT_EQ(r.status, 3);
    auto got = read_tree(out.path());
    for (const auto& [name, bytes] : tree) EXPECT_TRUE(got[name] == bytes) << name << " differs from the bytes expected";
    EXPECT_EQ(got.size(), tree.size());
    // The fixture must show lost bytes in a file found after a resume.
    if (resumes && !c.cut) {
        EXPECT_GT(lost_files, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Places, GzipBlockResume,
                         ::testing::Values(BlockCase{"InTheFirstFile", {2}}, BlockCase{"TwoPlaces", {2, 7}},
                                           BlockCase{"LastBlock", {9}}, BlockCase{"CutAfterTheResume", {2}, true},
                                           BlockCase{"Translated", {2}, false, true},
                                           BlockCase{"AtTheStart", {1}}),
                         [](const ::testing::TestParamInfo<BlockCase>& info) { return info.param.title; });

// Blocks of fixed codes can be read from any symbol on, and stored blocks
// hold text that reads as such codes, so a start may be found inside the
// damaged block: wherever unpacking goes on, every byte written is the true
// one or a NUL counted in its file's note, and the file after it is found.
struct CodesCase {
    const char* title;
    int level, strategy;
};

void PrintTo(const CodesCase& c, std::ostream* os) { *os << c.title; }

class GzipBlockKinds : public ::testing::TestWithParam<CodesCase> {};

TEST_P(GzipBlockKinds, GiveTrueBytesOrCountedNuls) {
    const CodesCase& c = GetParam();
    ArchiveBuilder a;
    std::string first = words(40000, 3), second = words(40000, 4);
    a.file("big1.txt", first).file("big2.txt", second).trailer();
    std::vector<size_t> cuts;
    for (size_t at = 8192; at < a.bytes().size(); at += 8192) cuts.push_back(at);
    BlockedMember m = blocked_member(a.bytes(), cuts, c.level, c.strategy);
    std::string stream = m.bytes;
    break_block(stream, m, 2);
    ScratchDir in, out;
    write_file(in / "img", stream);

    ToolResult r = run_tool({in / "img"}, out.path());

    EXPECT_NE(r.out.find(damaged_lines("gzip", failure_byte(m, 2))), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Note: gzip data resumes at abs "), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 3);  // the stream is damaged
    auto tree = read_tree(out.path());
    EXPECT_EQ(tree["big1.txt"], first.substr(0, m.block_out[2] - 120));
    ASSERT_EQ(tree["big2.txt"].size(), second.size());
    size_t nuls = 0;
    for (size_t i = 0; i < second.size(); ++i) {
        if (tree["big2.txt"][i] == '\0') ++nuls;
        else ASSERT_EQ(tree["big2.txt"][i], second[i]) << "at " << i;
    }
    // Stored blocks copy nothing from the window, so nothing can be lost.
    if (c.level == 0) {
        EXPECT_EQ(nuls, 0u);
        return;
    }
    EXPECT_GT(nuls, 0u);
    EXPECT_NE(r.out.find(lost_line("big2.txt", nuls)), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, GzipBlockKinds,
                         ::testing::Values(CodesCase{"Fixed", 9, Z_FIXED}, CodesCase{"Stored", 0, Z_DEFAULT_STRATEGY}),
                         [](const ::testing::TestParamInfo<CodesCase>& info) { return info.param.title; });

}  // namespace
