#pragma once
// bzip2's bits read one at a time only, as the header check reads bits it
// cannot look ahead in: the walk every faster one is held against.
#include <cstdint>

#include "streams/bzip2_blocks.h"

namespace testing_support {

struct OneAtATime {
    const unsigned char* at;
    uint64_t end;
    uint64_t bit;
    bool ran_out = false;
    uint32_t take(uint32_t n) {
        if (bit + n > end) {
            ran_out = true;
            return 0;
        }
        auto v = static_cast<uint32_t>(pondrel::bits_at(at, bit, n));
        bit += n;
        return v;
    }
};

}  // namespace testing_support
