// Platform file operations the entry output relies on: reads that fail part
// way, the identity of the source, sparing it as a target, links and copies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/tool_runner.h"

using namespace pondrel::platform;
using namespace testing_support;

namespace {

// Reading this process's memory through /proc gives the bytes of a mapped
// page and then an I/O error at the unmapped page after it: a bad sector.
TEST(ReadBytes, BytesBeforeAFaultAreHandedOverAndTheNextReadFails) {
    long page = sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<unsigned char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    std::memset(pages, 'p', page);
    ASSERT_EQ(munmap(pages + page, page), 0);
    Handle mem = open_for_reading("/proc/self/mem");
    if (mem == kNoHandle) GTEST_SKIP() << "no /proc/self/mem";
    ASSERT_EQ(lseek(static_cast<int>(mem), reinterpret_cast<off_t>(pages), SEEK_SET), reinterpret_cast<off_t>(pages));

    std::string got(3 * page, '\0');
    ReadResult first = read_bytes(mem, got.data(), static_cast<uint32_t>(got.size()));
    ReadResult second = read_bytes(mem, got.data(), static_cast<uint32_t>(got.size()));

    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.count, static_cast<uint32_t>(page));
    EXPECT_EQ(got.substr(0, page), std::string(page, 'p'));
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.count, 0u);
    EXPECT_EQ(second.error, EIO);
    close_handle(mem);
    munmap(pages, page);
}

// Each failure hands back the error number of the call that failed, and
// its words are the system's own.
TEST(FailedCalls, GiveTheirErrorNumber) {
    ScratchDir dir;
    write_file(dir / "plain", "x");
    long error = 0;
    EXPECT_EQ(open_for_reading((dir / "missing").c_str(), &error), kNoHandle);
    EXPECT_EQ(error, ENOENT);
    Handle start = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(open_target(start, "plain/under").error, ENOTDIR);
    EXPECT_EQ(open_target(start, std::string(300, 'n').c_str()).error, ENAMETOOLONG);
    Handle read_only = open_for_reading((dir / "plain").c_str());
    error = 0;
    EXPECT_EQ(write_bytes(read_only, "y", 1, &error), 0u);
    EXPECT_EQ(error, EBADF);
    ReadResult from_dir = read_bytes(start, &error, 1);
    EXPECT_FALSE(from_dir.ok);
    EXPECT_EQ(from_dir.error, EBADF);  // an O_PATH descriptor reads nothing
    close_handle(read_only);
    close_handle(start);
    char words[512];
    for (int e : {ENOENT, ENOTDIR, ENOSPC, EIO}) {
        describe_error(e, words, sizeof words);
        EXPECT_STREQ(words, std::strerror(e));
    }
    describe_error(ENOENT, words, 5);  // cut to the room, with its NUL
    EXPECT_EQ(std::string(words), std::string(std::strerror(ENOENT)).substr(0, 4));
}

// Names are given beneath a held directory, as the entry output gives them.
Handle hold(const ScratchDir& dir) { return open((dir.path()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

TEST(SpareTheSource, ANameOfTheSourceFileIsNeverOpenedNorCut) {
    ScratchDir dir;
    write_file(dir / "source", "archive bytes");
    write_file(dir / "other", "other bytes");
    ASSERT_EQ(link((dir / "source").c_str(), (dir / "alias").c_str()), 0);
    Handle source = open_for_reading((dir / "source").c_str());
    FileId id = identify(source);
    ASSERT_TRUE(id.known);
    Handle start = hold(dir);

    EXPECT_EQ(open_target(start, "source", id).status, TargetStatus::is_spared);
    EXPECT_EQ(open_target(start, "alias", id).status, TargetStatus::is_spared);
    TargetResult other = open_target(start, "other", id);
    ASSERT_EQ(other.status, TargetStatus::opened);
    EXPECT_EQ(write_bytes(other.handle, "new", 3), 3u);
    EXPECT_TRUE(close_target(other.handle));

    EXPECT_EQ(read_file(dir / "source"), "archive bytes");
    EXPECT_EQ(read_file(dir / "other"), "new");  // cut before it was written
    close_handle(source);
    close_handle(start);
}

TEST(SpareTheSource, APipeHasNoIdentity) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(identify(fds[0]).known);
    close(fds[0]);
    close(fds[1]);
}

// A name that no longer holds the file the run made there is never given a
// second name, nor copied: someone else put it there.
TEST(LinkOrCopy, RefusesANameThatIsNoLongerTheFileMade) {
    ScratchDir dir;
    write_file(dir / "data", "made by the run");
    write_file(dir / "other", "put there since");
    write_file(dir / "member", "");
    Handle start = hold(dir);
    FileId made{};
    {
        Handle h = open_for_reading((dir / "data").c_str());
        made = identify(h);
        close_handle(h);
    }
    ASSERT_TRUE(made.known);
    std::filesystem::rename(dir / "other", dir / "data");

    EXPECT_EQ(link_or_copy(start, "data", made, "member"), LinkEnd::swapped);
    EXPECT_EQ(copy_file(start, "data", made, "copy"), LinkEnd::swapped);
    EXPECT_EQ(read_file(dir / "member"), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "copy"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "a temporary was left";
    close_handle(start);
}

TEST(LinkOrCopy, ReplacesTheNameWithALinkOrACopy) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "sub");
    write_file(dir / "data", "shared bytes");
    write_file(dir / "sub/empty", "");
    Handle start = hold(dir);

    EXPECT_EQ(link_or_copy(start, "data", {}, "sub/empty"), LinkEnd::linked);
    // One file under two spellings is left alone, not unlinked for itself.
    EXPECT_EQ(link_or_copy(start, "data", {}, "./sub/../data"), LinkEnd::same_file);
    EXPECT_TRUE(same_file(start, "sub/empty", "data"));
    EXPECT_FALSE(same_file(start, "data", "missing"));
    EXPECT_EQ(copy_file(start, "data", {}, "copy"), LinkEnd::linked);
    EXPECT_EQ(copy_file(start, "missing", {}, "none"), LinkEnd::failed);

    struct stat data, linked, copied;
    ASSERT_EQ(stat((dir / "data").c_str(), &data), 0);
    ASSERT_EQ(stat((dir / "sub/empty").c_str(), &linked), 0);
    ASSERT_EQ(stat((dir / "copy").c_str(), &copied), 0);
    EXPECT_EQ(data.st_ino, linked.st_ino);
    EXPECT_NE(data.st_ino, copied.st_ino);
    EXPECT_EQ(read_file(dir / "copy"), "shared bytes");
    EXPECT_EQ(read_file(dir / "data"), "shared bytes");
    // Nothing is left beside the names a link was put under.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
    close_handle(start);
}

// A link already there that leads out is never written through.
TEST(LinkOrCopy, NeverReachesOutOfTheStartDirectory) {
    ScratchDir dir, outside;
    write_file(dir / "data", "shared bytes");
    write_file(outside / "victim", "keep");
    std::filesystem::create_directory_symlink(outside.path(), dir / "out");
    Handle start = hold(dir);

    EXPECT_EQ(link_or_copy(start, "data", {}, "out/victim"), LinkEnd::failed);

    EXPECT_EQ(read_file(outside / "victim"), "keep");
    close_handle(start);
}

}  // namespace
