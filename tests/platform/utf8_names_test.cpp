// Strict UTF-8 as the Windows build reads names: which bytes are UTF-8, their
// UTF-16 units, the way back, and how a name splits into runs taken each way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/utf8_names.h"

using namespace pondrel::platform;

namespace {

struct Valid {
    const char* bytes;
    std::u16string units;
};

const Valid kValid[] = {
    {"", u""},
    {"abc", u"abc"},
    {"\x7f", u"\x7f"},
    {"\xc2\x80", u"\x0080"},          // the first two-byte form
    {"\xc3\xa9", u"\x00e9"},          // é
    {"\xdf\xbf", u"\x07ff"},          // the last two-byte form
    {"\xe0\xa0\x80", u"\x0800"},      // the first three-byte form
    {"\xe2\x82\xac", u"\x20ac"},      // €
    {"\xed\x9f\xbf", u"\xd7ff"},      // just below the surrogates
    {"\xee\x80\x80", u"\xe000"},      // just above them
    {"\xef\xbf\xbf", u"\xffff"},      // the last three-byte form
    {"\xf0\x90\x80\x80", u"\xd800\xdc00"},  // U+10000, the first four-byte form
    {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},  // U+1F600
    {"\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},  // U+10FFFF, the last there is
    {"F\xc5\x91tan\xc3\xbas\xc3\xadtv\xc3\xa1ny.crt", u"F\x0151tan\x00fas\x00edtv\x00e1ny.crt"},
    {"a\xe2\x82\xac/\xf0\x9f\x98\x80z", u"a\x20ac/\xd83d\xde00z"},
};

const char* const kInvalid[] = {
    "\x80",                      // a continuation with no lead
    "\xbf",
    "a\x80z",
    "\xc0\x80",                  // overlong NUL
    "\xc1\xbf",                  // overlong U+007F
    "\xe0\x80\x80",              // overlong three-byte forms
    "\xe0\x9f\xbf",
    "\xf0\x80\x80\x80",          // overlong four-byte forms
    "\xf0\x8f\xbf\xbf",
    "\xed\xa0\x80",              // U+D800, a surrogate
    "\xed\xbf\xbf",              // U+DFFF
    "\xed\xa0\xbd\xed\xb8\x80",  // a surrogate pair spelled as two characters
    "\xf4\x90\x80\x80",          // U+110000, past the last
    "\xf5\x80\x80\x80",
    "\xf8\x88\x80\x80\x80",      // five- and six-byte forms
    "\xfc\x84\x80\x80\x80\x80",
    "\xfe",
    "\xff",
    "\xc3",                      // cut short
    "\xe2\x82",
    "\xf0\x9f\x98",
    "\xc3\xa9\xc3",
    "\xc3\x28",                  // a lead followed by no continuation
    "\xe2\x28\xa1",
    "\xf0\x9f\x28\x80",
    "a\xe9z",                    // Latin-1
    "F\xf5tan\xfas\xedtv\xe1ny",
};

std::u16string units_of(const wchar_t* w, int32_t n) {
    std::u16string out;
    for (int32_t i = 0; i < n; ++i) out += static_cast<char16_t>(w[i]);
    return out;
}

std::wstring wide_of(const std::u16string& units) {
    std::wstring out;
    for (char16_t u : units) out += static_cast<wchar_t>(u);
    return out;
}

}  // namespace

TEST(Utf8Names, StrictUtf8BecomesItsUtf16UnitsAndBack) {
    for (const Valid& v : kValid) {
        SCOPED_TRACE(v.bytes);
        size_t n = std::strlen(v.bytes);
        EXPECT_TRUE(is_utf8(v.bytes, n));
        wchar_t wide[64];
        int32_t units = utf8_to_utf16(v.bytes, n, wide, 64);
        ASSERT_EQ(units, static_cast<int32_t>(v.units.size()));
        EXPECT_EQ(units_of(wide, units), v.units);
        EXPECT_EQ(wide[units], L'\0');
        char back[64];
        int32_t bytes = utf16_to_utf8(wide, static_cast<size_t>(units), back, sizeof back);
        ASSERT_EQ(bytes, static_cast<int32_t>(n));
        EXPECT_EQ(std::string(back), v.bytes);
    }
}

TEST(Utf8Names, OverlongsSurrogatesAndStrayBytesAreNoUtf8) {
    for (const char* bytes : kInvalid) {
        SCOPED_TRACE(::testing::PrintToString(std::string(bytes)));
        size_t n = std::strlen(bytes);
        EXPECT_FALSE(is_utf8(bytes, n));
        wchar_t wide[64];
        EXPECT_EQ(utf8_to_utf16(bytes, n, wide, 64), kNotUtf8);
    }
}

TEST(Utf8Names, HalvesOfSurrogatePairsHaveNoUtf8) {
    const std::u16string cases[] = {u"\xd800", u"a\xd83dz", u"\xdc00", u"\xde00\xd83d", u"\xd83d\xd83d"};
    for (const std::u16string& units : cases) {
        std::wstring wide = wide_of(units);
        char out[64];
        EXPECT_EQ(utf16_to_utf8(wide.data(), wide.size(), out, sizeof out), kNotUtf8);
    }
}

// The room counts the NUL: a character is never split to fit.
TEST(Utf8Names, ResultsThatDoNotFitAreRefusedWhole) {
    const char* text = "\xc3\xa9\xf0\x9f\x98\x80";  // é and U+1F600: three units
    wchar_t wide[8];
    EXPECT_EQ(utf8_to_utf16(text, std::strlen(text), wide, 3), kNoRoom);
    EXPECT_EQ(utf8_to_utf16(text, std::strlen(text), wide, 2), kNoRoom);
    EXPECT_EQ(utf8_to_utf16(text, std::strlen(text), wide, 4), 3);
    EXPECT_EQ(utf8_to_utf16("", 0, wide, 0), kNoRoom);
    char bytes[8];
    EXPECT_EQ(utf16_to_utf8(wide, 3, bytes, 6), kNoRoom);
    EXPECT_EQ(utf16_to_utf8(wide, 3, bytes, 7), 6);
    EXPECT_EQ(utf16_to_utf8(wide, 1, bytes, 2), kNoRoom);
}

// Each part of a name that holds bytes past ASCII is taken one way; parts of
// ASCII alone go with the run they are in.
TEST(Utf8Names, NamesSplitIntoRunsOfPartsTakenOneWay) {
    struct Case {
        const char* name;
        size_t length;
        bool utf8;
    };
    const Case cases[] = {
        {"", 0, true},
        {"etc/ssl/certs", 13, true},
        {"\xc5\x90/x/\xc3\xa9", 7, true},
        {"\xe9/x", 3, false},
        {"\xc5\x90/\xe9", 3, true},          // Ő made from UTF-8, then é from the code page
        {"\xe9/\xc5\x90", 2, false},
        {"a/\xe9\\b/\xc5\x90/c", 6, false},  // "\" separates too
        {"x\xe9\xc5\x91/y", 6, false},       // one part holding both is no UTF-8
        {"\xc5\x91\\\xe9", 3, true},
        {"d/\xe9/e/\xea", 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.name)));
        TextRun run = first_run(c.name, std::strlen(c.name));
        EXPECT_EQ(run.length, c.length);
        EXPECT_EQ(run.utf8, c.utf8);
    }
}
