// The table of lines: each entry's class agrees with how its text begins,
// formats use only what the printer knows, and a call's arguments are held
// against its line's format when it is compiled.
#include <gtest/gtest.h>

#include <string>

#include "core/lines.h"

using namespace pondrel;

namespace {

// Searching backwards from position 0 can match only at position 0, so this is a prefix test that
// never scans the rest of the text.
bool starts(const char* text, const char* start) { return std::string(text).rfind(start, 0) == 0; }

// How a block of each class begins.
bool begins_as_its_class(const LineText& line) {
    const char* t = line.format;
    switch (line.kind) {
    // translator_invalid is the one error entry let through whatever its text begins with.
    case LineClass::error: return starts(t, "Error: ") || line.id == Line::translator_invalid;
    case LineClass::warning: return starts(t, "Warning: ");
    case LineClass::action: return starts(t, "Action: ");
    case LineClass::detail:
    case LineClass::note:
    case LineClass::summary: return starts(t, "Note: ");
    case LineClass::entry: return starts(t, "Creating directory: ") || starts(t, "Extracting: ");
    case LineClass::banner:
    case LineClass::help: return starts(t, "Usage: ");
    case LineClass::version: return starts(t, "pondrel ");
    // A listing line opens with a conversion, so there is no fixed word to hold it to.
    case LineClass::listing: return starts(t, "%");
    }
    // Reached only by a kind that no case names, so a class added without its own case fails the
    // table test.
    return false;
}

// The conversions the printer reads: %s, and %d, %u, %x with up to two l's.
bool converts_plainly(const char* format) {
    // Rejects by the first conversion that doesn't fit. For "%llu" the inner loop counts two l's
    // and stops on the second, then the next step reads 'u'. "%ls", "%llld", "%5d" and "%%" all
    // fail. A lone '%' at the end reads the terminator as its conversion and returns before the
    // loop could step past it.
    for (const char* f = format; *f; ++f) {
        if (*f != '%') continue;
        int longs = 0;
        while (f[1] == 'l') ++longs, ++f;
        char c = *++f;
        if (c == 's' ? longs != 0 : (c != 'd' && c != 'u' && c != 'x') || longs > 2) return false;
    }
    return true;
}

}  // namespace

TEST(LineTable, EveryBlockBeginsAsItsClassSaysAndEndsItsLine) {
    for (const LineText& line : kLines) {
        SCOPED_TRACE(line.format);
        EXPECT_TRUE(begins_as_its_class(line));
        std::string text = line.format;
        // Must stop the test here, since back() on an empty string is undefined.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        EXPECT_TRUE(converts_plainly(line.format));
    }
}

// The prefix can't decide this: detail, summary and note all begin "Note: ", yet only note is left
// out.
TEST(LineTable, QuietKeepsErrorsWarningsPromptsTheirNotesAndTheSummary) {
    struct Case {
        LineClass kind;
        bool left_out;
    };
    const Case cases[] = {
        {LineClass::error, false},  {LineClass::warning, false}, {LineClass::action, false},
        {LineClass::detail, false},  {LineClass::summary, false}, {LineClass::listing, false},
        {LineClass::version, false}, {LineClass::note, true},    {LineClass::entry, true},
        {LineClass::banner, true},  {LineClass::help, true},
    };
    for (const Case& c : cases) EXPECT_EQ(quiet_leaves_out(c.kind), c.left_out) << static_cast<int>(c.kind);
}

// The table is constexpr, so the checks run in the compiler, but the comparison waits for run
// time: a wrong answer is reported as a failed case instead of breaking the build. Count,
// signedness and length each matter, as long fits source_handle and unsigned long doesn't.
TEST(LineTable, ArgumentsAreHeldAgainstTheFormat) {
    using line_check::line_takes;
    // Each of these decides whether a say() call compiles at all.
    constexpr bool cases[][2] = {
        {line_takes<const char*>(Line::source_named), true},
        {line_takes<char*>(Line::source_named), true},
        {line_takes<>(Line::source_named), false},
        {line_takes<const char*, const char*>(Line::source_named), false},
        {line_takes<int>(Line::source_named), false},
        {line_takes<long>(Line::source_handle), true},
        {line_takes<unsigned long>(Line::source_handle), false},
        {line_takes<int>(Line::stopped_by_signal), true},
        {line_takes<long long>(Line::stopped_by_signal), false},
        {line_takes<unsigned long long, unsigned long long, unsigned long long>(Line::skipped), true},
        {line_takes<unsigned long long, unsigned long long>(Line::skipped), false},
        {line_takes<unsigned, unsigned long long, unsigned long long>(Line::skipped), false},
        {line_takes<const char*, unsigned long, unsigned long, unsigned long long, unsigned long long>(
             Line::extracting),
         true},
        {line_takes<>(Line::exiting), true},
        {line_takes<const char*>(Line::exiting), false},
    };
    // The number counts from zero down the table, so "case 6" is unsigned long against
    // source_handle.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i][0], cases[i][1]) << "case " << i;
}
