// A compressed stream read from a pipe whose writer has sent part of it and
// waits: the run neither waits for more than it needs, nor for the decoder
// after it has stopped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/expected_archive.h"
#include "support/packed_streams.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// A FIFO holding `bytes`, whose write end stays open while it lives.
class OpenPipe {
public:
    OpenPipe(const std::string& path, const std::string& bytes) : path_(path) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);  // never blocks, and keeps a writer
        EXPECT_GE(fcntl(fd_, F_SETPIPE_SZ, 1 << 20), static_cast<int>(bytes.size()));
        EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    ~OpenPipe() { close(fd_); }

private:
    std::string path_;
    int fd_ = -1;
};

// The decoder thread reads ahead of the extraction and waits in a read for
// bytes that never come; the fatal stop ends the run all the same.
TEST(PipeSource, FatalStopInsideAStreamEndsWithoutWaitingForTheDecoder) {
    if (windows_mode()) GTEST_SKIP() << "a POSIX FIFO";
    ExpectedArchive a;
    a.file("first.bin", noise(40000, 7));
    a.archive.raw("070707" + std::string(70, '0')).raw(noise(200000, 8));
    std::string stream = packed(Packer{"gzip", "gzip", "gzip -1 -n -c"}, a.bytes());
    ScratchDir in, out;
    // Enough for the first 64 KiB the decoder hands on and a little more: it
    // then waits in a read for the rest.
    OpenPipe pipe(in / "fifo", stream.substr(0, 75000));

    ToolResult r = run_tool({in / "fifo"}, out.path(), 10);

    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, opening(in / "fifo") + unpacking_line("gzip", 0) + a.lines +
                         "Error: 070707 format cpio data not supported\n" + stop_end({1}));
    EXPECT_EQ(r.status, 1);
}

// A writer that has sent a few whole entries and waits: they are made now,
// not once 64 KiB more have come. The run then waits for the rest, as it must.
TEST(PipeSource, EntriesThatHaveComeAreMadeWhileThePipeWaits) {
    if (windows_mode()) GTEST_SKIP() << "a POSIX FIFO";
    ExpectedArchive a;
    a.dir("etc").file("etc/hostname", "initrd\n").file("init", "#!/bin/sh\nexec /sbin/init\n");
    a.archive.trailer();
    std::string stream = packed(Packer{"gzip", "gzip", "gzip -9 -n -c"}, a.bytes());
    ScratchDir in, out;
    OpenPipe pipe(in / "fifo", stream.substr(0, stream.size() - 8));  // all but the size and check

    ToolResult r = run_tool({in / "fifo"}, out.path(), 3);

    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.out, opening(in / "fifo") + unpacking_line("gzip", 0) + a.lines + kTrailerLine);
    EXPECT_EQ(read_tree(out.path()), a.tree);
}

}  // namespace
