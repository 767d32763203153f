/*
 * Feeds header fields as text to parse_header_number and compares the unsigned 32-bit result,
 * covering digits of either case, blanks, signs, a 0x prefix, junk and short fields.
 */
#include <gtest/gtest.h>
#include "support/case_names.h"

#include <cstring>

#include "archive/header_reader.h"

namespace {

struct NumberCase {
    const char* field;
    uint32_t expected;
};

// GoogleTest finds this by argument type; the quotes keep blank fields visible.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.field << '"'; }

class HeaderNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(HeaderNumber, Decodes) {
    const NumberCase& c = GetParam();
    auto* bytes = reinterpret_cast<const unsigned char*>(c.field);
    // The length comes from strlen, so the terminating NUL is not counted and "" passes 0.
    EXPECT_EQ(pondrel::parse_header_number(bytes, static_cast<uint32_t>(std::strlen(c.field))), c.expected)
        << "field \"" << c.field << "\"";
}

// A minus wraps modulo 2^32: "-0000010" is 4294967296 - 16 = 4294967280. Reading stops at the
// first non-digit, so "12G45678" gives 0x12 = 18.
INSTANTIATE_TEST_SUITE_P(
    Fields, HeaderNumber,
    ::testing::Values(NumberCase{"0000000A", 10}, NumberCase{"0000000a", 10},
                      NumberCase{"FFFFFFFF", 4294967295u},  // no clamp: files of 2-4 GiB stay whole
                      NumberCase{"80000000", 2147483648u}, NumberCase{"7FFFFFFF", 2147483647u},
                      NumberCase{"   1F   ", 31}, NumberCase{"\t\n\v\f\r 10", 16},
                      NumberCase{"+0000010", 16}, NumberCase{"-0000001", 4294967295u},
                      NumberCase{"-0000010", 4294967280u}, NumberCase{"0x00001f", 31},
                      NumberCase{"0X00001F", 31}, NumberCase{"00000012", 18}, NumberCase{"12G45678", 18},
                      NumberCase{"GGGGGGGG", 0}, NumberCase{"        ", 0}, NumberCase{"+-000001", 0},
                      NumberCase{"", 0}, NumberCase{"1A", 26} /* cut short by the end of data */),
    [](const ::testing::TestParamInfo<NumberCase>& info) {
        // The index keeps names unique, as GoogleTest requires, even if two fields give the same
        // name_part.
        return "Field" + std::to_string(info.index) + "_" + testing_support::name_part(info.param.field);
    });

}  // namespace
