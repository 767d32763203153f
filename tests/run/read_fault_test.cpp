// A source that fails to read part way, as a disk with a bad sector does:
// what came before the fault is extracted, and the run stops at the fault
// with the read error, never with a line that says the source ended.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "support/expected_archive.h"
#include "support/packed_streams.h"
#include "support/system_reason.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// The read of `source` meets the fault the wrapped read makes: EIO.
std::string read_fail(const std::string& source) {
    return "Error: ReadFile() fail\n" + failed_call_note(source, EIO, 0);
}

#define SKIP_ON_WINDOWS() \
    if (windows_mode()) GTEST_SKIP() << "the fault is made by wrapping the POSIX read"

// Runs the build whose reads of `source` fail from byte `fault_at` on.
ToolResult run_with_fault(const std::string& source, uint64_t fault_at, const std::string& cwd) {
    setenv("PONDREL_TEST_FAULTY_FILE", source.c_str(), 1);
    setenv("PONDREL_TEST_FAULT_AT", std::to_string(fault_at).c_str(), 1);
    ToolResult r = run_other_binary(PONDREL_READ_FAILS_BINARY, {source}, cwd);
    unsetenv("PONDREL_TEST_FAULTY_FILE");
    unsetenv("PONDREL_TEST_FAULT_AT");
    return r;
}

struct PlainFault {
    const char* label;
    int entries_whole;  // of the first archive's three files, before the fault
    int cut_in;         // where the fault is: 0 the next header, 1 its data, 2 after the trailer
};

void PrintTo(const PlainFault& c, std::ostream* os) { *os << c.label; }

class PlainSource : public ::testing::TestWithParam<PlainFault> {};

// Three files and a trailer, then a second archive: the fault falls in a
// header, in a file's data, or right after the trailer.
TEST_P(PlainSource, FaultStopsWithTheReadErrorAfterWholeEntries) {
    SKIP_ON_WINDOWS();
    const PlainFault& c = GetParam();
    ExpectedArchive a;
    uint64_t starts[3], data_at[3];
    std::string data[3] = {std::string(100, 'a'), std::string(100, 'b'), std::string(100, 'c')};
    for (int i = 0; i < 3; ++i) {
        starts[i] = a.bytes().size();
        a.file(std::string(1, char('a' + i)) + ".txt", data[i]);
        data_at[i] = (starts[i] + 110 + 6 + 3) / 4 * 4;
    }
    a.archive.trailer();
    uint64_t after_trailer = a.bytes().size();
    a.archive.file("later.txt", "in the second archive\n").trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    int n = c.entries_whole;
    uint64_t fault_at = c.cut_in == 2 ? after_trailer : c.cut_in == 1 ? data_at[n] + 40 : starts[n] + 50;
    ToolResult r = run_with_fault(in / "in.cpio", fault_at, out.path());

    std::string lines;
    for (int i = 0; i < n; ++i) lines += file_line(std::string(1, char('a' + i)) + ".txt", 100, 6, data_at[i]);
    if (c.cut_in == 1) lines += file_line(std::string(1, char('a' + n)) + ".txt", 100, 6, data_at[n]);
    if (c.cut_in == 2) lines += "Creating directory: TRAILER!!! \n";
    EXPECT_EQ(r.out,
              opening(in / "in.cpio") + lines + read_fail(in / "in.cpio") + stop_end({static_cast<unsigned long>(n)}));
    EXPECT_EQ(r.status, 1);
    std::map<std::string, std::string> want;
    for (int i = 0; i < n; ++i) want[std::string(1, char('a' + i)) + ".txt"] = data[i];
    if (c.cut_in == 1) want[std::string(1, char('a' + n)) + ".txt"] = data[n].substr(0, 40);
    EXPECT_EQ(read_tree(out.path()), want);
}

INSTANTIATE_TEST_SUITE_P(Points, PlainSource,
                         ::testing::Values(PlainFault{"in_a_header", 2, 0}, PlainFault{"in_file_data", 1, 1},
                                           PlainFault{"after_a_trailer", 3, 2}),
                         [](const auto& info) { return std::string(info.param.label); });

// How many bytes zlib unpacks from the first `n` bytes of a gzip stream.
uint64_t unpacked_from(const std::string& stream, size_t n) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(n);
    uint64_t total = 0;
    for (int ret = Z_OK; ret == Z_OK && z.avail_in > 0;) {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        ret = inflate(&z, Z_NO_FLUSH);
        total += out.size() - z.avail_out;
    }
    inflateEnd(&z);
    return total;
}

// Inside a stream, every byte unpacked before the fault reaches its file:
// the files before are whole, the one the fault cuts holds all that came.
TEST(CompressedSource, FaultKeepsEveryByteUnpackedBeforeIt) {
    SKIP_ON_WINDOWS();
    ExpectedArchive a;
    std::string data[4];
    uint64_t data_at[4];
    for (int i = 0; i < 4; ++i) {
        data[i] = noise(40000, 10 + i);
        data_at[i] = (a.bytes().size() + 110 + 7 + 3) / 4 * 4;
        a.file("f" + std::to_string(i) + ".bin", data[i]);
    }
    a.archive.trailer();
    std::string stream = packed(Packer{"gzip", "gzip", "gzip -1 -n -c"}, a.bytes());
    uint64_t fault_at = stream.size() * 5 / 8;
    uint64_t came = unpacked_from(stream, fault_at);
    int cut = 0;
    while (cut < 4 && data_at[cut] + data[cut].size() <= came) ++cut;
    ASSERT_TRUE(cut < 4 && came > data_at[cut]) << "the fault must fall in a file's data: " << came;
    ScratchDir in, out;
    write_file(in / "in.cpio.gz", stream);

    ToolResult r = run_with_fault(in / "in.cpio.gz", fault_at, out.path());

    std::string lines = unpacking_line("gzip", 0);
    std::map<std::string, std::string> want;
    for (int i = 0; i <= cut; ++i) {
        std::string name = "f" + std::to_string(i) + ".bin";
        lines += file_line(name, 40000, 7, data_at[i]);
        want[name] = i < cut ? data[i] : data[i].substr(0, came - data_at[i]);
    }
    EXPECT_EQ(r.out, opening(in / "in.cpio.gz") + lines + read_fail(in / "in.cpio.gz") +
                         stop_end({static_cast<unsigned long>(cut)}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_tree(out.path()), want);
}

}  // namespace
