// The unsafe-name check with the native (POSIX) reading of names: "/" alone
// separates, so "\" and drive-like prefixes are ordinary bytes here.
#include <gtest/gtest.h>

#include "extract/name_safety.h"

namespace {

struct NameCase {
    const char* name;
    bool unsafe;
};

TEST(NameRules, ParentPartsAreRefusedWhereverTheyStand) {
    const NameCase cases[] = {
        {"..", true},          {"../x", true},        {"a/../../x", true}, {"a/..", true},
        {"a/../b", true},      {"a//../x", true},     {"...", false},      {"..a", false},
        {"a..", false},        {"a/.../b", false},    {".", false},        {"./x", false},
        {"a/b/c", false},      {"", false},
    };
    for (const NameCase& c : cases) EXPECT_EQ(pondrel::is_unsafe_name(c.name), c.unsafe) << c.name;
}

TEST(NameRules, BackslashAndDrivePrefixAreOrdinaryOnPosix) {
    const NameCase cases[] = {
        {"..\\x", false}, {"a\\..\\..\\x", false}, {"\\x", false}, {"\\\\server\\x", false},
        {"C:x", false},   {"C:\\x", false},        {"..\\..", false},
        // A leading "/" is left to directory making, which cannot make "".
        {"/x", false},
        // A "/" still separates next to them.
        {"a\\b/../../x", true}, {"..\\x/..", true},
    };
    for (const NameCase& c : cases) EXPECT_EQ(pondrel::is_unsafe_name(c.name), c.unsafe) << c.name;
}

}  // namespace
