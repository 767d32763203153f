// Once a stream is taken, the window its trial read from is the scan's again:
// the scan refills it with unpacked bytes while the stream's thread decodes,
// so nothing the decoder does after the trial may read it, not even giving
// back the bytes it read past damage. Here the window is made unreadable the
// moment the trial ends, as a stand-in for the scan's thread rewriting it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "platform/platform.h"
#include "streams/outer_source.h"
#include "streams/stream_decoder.h"
#include "support/packed_bytes.h"
#include "support/tool_runner.h"

using namespace pondrel;
using namespace testing_support;

namespace {

struct Packer {
    const char* label;
    Packing packing;
    const char* command;
    size_t block;   // unpacked bytes of every block but the last
    size_t header;  // of each block, before its data
};

void PrintTo(const Packer& p, std::ostream* os) { *os << p.label; }

// Pages of their own, so they can be taken away from the reader.
class WindowPages {
public:
    explicit WindowPages(size_t n) : size_(round_up(n)) {
        void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        bytes_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
    }
    ~WindowPages() {
        if (bytes_) ::munmap(bytes_, size_);
    }
    WindowPages(const WindowPages&) = delete;
    WindowPages& operator=(const WindowPages&) = delete;
    unsigned char* bytes() const { return bytes_; }
    bool take_away() { return ::mprotect(bytes_, size_, PROT_NONE) == 0; }

private:
    static size_t round_up(size_t n) {
        size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        return (n + page - 1) / page * page;
    }
    size_t size_;
    unsigned char* bytes_ = nullptr;
};

class TakenStreamWindow : public ::testing::TestWithParam<Packer> {};

// The trial reads the stream's header from the window and its first block
// past it; the third block is damaged, so the blocks read ahead of it go back
// to the outer bytes after the window is gone.
TEST_P(TakenStreamWindow, DamageAfterTheTrialLeavesTheWindowAlone) {
    const Packer& p = GetParam();
    if (!have_tool(p.command)) GTEST_SKIP() << p.command << " is not installed";
    const std::string input = varied_lines(p.block * 4 + 12345, 3);
    std::string s = packed_by(p.command, input);
    bool lz4 = p.packing == Packing::lz4_legacy;
    std::vector<size_t> at = lz4 ? lz4_legacy_blocks(s) : lzop_blocks(s, lzop_header_size(p.command));
    ASSERT_EQ(at.size(), 6u);  // four whole blocks, the short last one, the end
    break_first_sequence(s, at[2] + p.header, lz4);
    const std::string tail = "after the stream: not taken\n";
    s += tail;

    ScratchDir dir;
    write_file(dir / "s", s);
    auto owned = std::make_unique<pondrel::Run>();  // megabytes: off the stack
    pondrel::Run& run = *owned;
    run.source = platform::open_for_reading((dir / "s").c_str());
    WindowPages window(4096);
    ASSERT_NE(window.bytes(), nullptr);
    platform::ReadResult got = platform::read_bytes(run.source, window.bytes(), 4096);
    ASSERT_EQ(got.count, 4096u);
    begin_trial(run, window.bytes(), got.count);
    run.stream.packing = p.packing;
    const Decoder* d = decoder_for(p.packing);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->open(run));
    std::string buffer(1 << 16, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(buffer.data());
    uint32_t made = 0;
    Unpack end = d->unpack(run, dst, 6, made);
    std::string bytes(buffer, 0, made);
    ASSERT_EQ(end, Unpack::more);
    keep_trial(run);
    ASSERT_TRUE(window.take_away());
    while (end == Unpack::more) {
        made = 0;
        end = d->unpack(run, dst, 1 << 16, made);
        bytes.append(buffer, 0, made);
    }
    EXPECT_EQ(end, Unpack::damaged);
    EXPECT_TRUE(bytes == input.substr(0, 2 * p.block)) << bytes.size() << " bytes";
    // The damaged block's header is taken and nothing after it.
    EXPECT_EQ(run.stream.taken, at[2] + p.header);
    std::string after;
    for (;;) {
        platform::ReadResult r = read_outer(run, dst, 1 << 16);
        if (!r.ok || r.count == 0) break;
        after.append(buffer, 0, r.count);
    }
    EXPECT_TRUE(after == s.substr(at[2] + p.header)) << after.size() << " bytes after";
    StreamRecord& st = run.stream;
    if (st.decoder) st.release(st.decoder);
    st.decoder = nullptr;
    platform::close_handle(run.source);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TakenStreamWindow,
                         ::testing::Values(Packer{"lz4_legacy", Packing::lz4_legacy, "lz4 -l -1 -q -c", 8u << 20, 4},
                                           Packer{"lzop", Packing::lzop, "lzop -c", 256u << 10, 12}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
