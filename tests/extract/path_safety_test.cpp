// Hostile entry names: whatever the name, nothing outside the current
// directory is created or changed, and a refusal does not end the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/archive_builder.h"
#include "support/tool_runner.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

enum class Outcome {
    refused,    // passed over with a warning; later entries extract
    stays_in,   // made inside the current directory, as the tree says
    passed_over,  // a directory on its path cannot be made: warned, later entries extract
};

struct HostileName {
    std::string name;
    bool directory;
    Outcome outcome;
    std::map<std::string, std::string> made;  // besides after.txt
};

const std::string kProbe = "pondrel-safety-probe-" + std::to_string(getpid());

}  // namespace

TEST(PathSafety, HostileNamesStayInsideTheCurrentDirectory) {
    if (windows_mode()) GTEST_SKIP() << "POSIX names";
    const std::string long_part(300, 'L');
    std::vector<HostileName> cases{
        // Made under the current directory, with the root taken off.
        {"/" + kProbe, false, Outcome::stays_in, {{kProbe, "data"}}},
        {"/tmp/" + kProbe, false, Outcome::stays_in, {{"tmp", "<dir>"}, {"tmp/" + kProbe, "data"}}},
        {"//" + kProbe, true, Outcome::stays_in, {{kProbe, "<dir>"}}},
        {"/", true, Outcome::stays_in, {}},
        {"/", false, Outcome::stays_in, {}},
        {"..", false, Outcome::refused, {}},
        {"..", true, Outcome::refused, {}},
        {"../outside.txt", false, Outcome::refused, {}},
        {"../escape", true, Outcome::refused, {}},
        {"a/../..", false, Outcome::refused, {}},
        {"a/../../outside.txt", false, Outcome::refused, {}},
        {"./../outside.txt", false, Outcome::refused, {}},
        {"a/..", true, Outcome::refused, {}},
        {"a//b", false, Outcome::stays_in, {{"a", "<dir>"}, {"a/b", "data"}}},
        {"a/", false, Outcome::stays_in, {{"a", "<dir>"}}},  // cannot open a directory: warned, passed over
        {"a/", true, Outcome::stays_in, {{"a", "<dir>"}}},
        {"..\\outside.txt", false, Outcome::stays_in, {{"..\\outside.txt", "data"}}},
        {".", false, Outcome::stays_in, {}},
        {".", true, Outcome::stays_in, {}},
        {"...", false, Outcome::stays_in, {{"...", "data"}}},
        {long_part, false, Outcome::stays_in, {}},
        {"ok/" + long_part + "/x", false, Outcome::passed_over, {{"ok", "<dir>"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.directory ? "directory " : "file ") + c.name);
        ScratchDir sentinel;
        write_file(sentinel / "outside.txt", "keep");
        fs::create_directory(sentinel / "work");
        ScratchDir src;
        ArchiveBuilder a;
        if (c.directory) a.dir(c.name);
        else a.file(c.name, "data");
        a.file("after.txt", "after").trailer();
        write_file(src / "in.cpio", a.bytes());

        ToolResult r = run_tool({src / "in.cpio"}, sentinel / "work");

        // The whole sentinel is compared, so anything made beside "work" shows.
        std::map<std::string, std::string> want{{"outside.txt", "keep"}, {"work", "<dir>"}};
        for (const auto& [path, bytes] : c.made) want["work/" + path] = bytes;
        want["work/after.txt"] = "after";
        EXPECT_EQ(read_tree(sentinel.path()), want) << r.out;
        EXPECT_FALSE(fs::exists("/" + kProbe));
        EXPECT_FALSE(fs::exists("/tmp/" + kProbe));
        // Any entry refused or not made is a loss to report.
        EXPECT_EQ(r.status, r.out.find("Error: ") == std::string::npos ? 0 : 3) << r.out;
        bool refused = r.out.find("Error: Unsafe name refused - " + c.name + " \n") != std::string::npos;
        EXPECT_EQ(refused, c.outcome == Outcome::refused) << r.out;
        bool dir_error = r.out.find("Error: Directory can not be created - ") != std::string::npos;
        EXPECT_EQ(dir_error, c.outcome == Outcome::passed_over) << r.out;
    }
}
