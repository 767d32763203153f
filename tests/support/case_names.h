#pragma once
// Readable names for the cases of parameterized tests, in ctest's list and
// in failure lines alike: each test file gives its parameter type a
// `case_name` overload (found beside the type) and a PrintTo that uses it.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testing_support {

// Letters and digits as they are; anything else, which a test name may not
// hold, as "_".
inline std::string name_part(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += std::isalnum(c) ? static_cast<char>(c) : '_';
    return out.empty() ? "Empty" : out;
}

struct ByCaseName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return case_name(info.param);
    }
};

}  // namespace testing_support
