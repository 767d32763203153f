/*
 * Runs shell commands through popen and reports a failed one as a gtest failure, not an exception,
 * so the caller still gets whatever text came.
 */
#include "support/shell_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

std::string sh_quoted(const std::string& s) { return "'" + s + "'"; }

std::string shell_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

bool have(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0; }

UtcZone::UtcZone() {
    const char* zone = std::getenv("TZ");
    had_ = zone != nullptr;
    // Copied before setenv, which may overwrite what getenv pointed to; had_ tells an unset TZ
    // from an empty one.
    if (had_) before_ = zone;
    setenv("TZ", "UTC", 1);
}

UtcZone::~UtcZone() {
    if (had_) setenv("TZ", before_.c_str(), 1);
    else unsetenv("TZ");
}

}  // namespace testing_support
