#pragma once
// A bound on the work a search for a resume point may do: a few times the
// bytes it looked at, so hostile input that makes every candidate look good
// for a while cannot make it slow. Real damage never comes near it.
#include <cstdint>

namespace pondrel {

struct SearchBudget {
    static constexpr uint64_t kPerByte = 16;
    static constexpr uint64_t kBase = 64u << 20;  // a few trial unpackings of the largest block
    uint64_t left = kBase;
    // Each byte passed over lets the search spend this much more.
    void passed(uint64_t n) { left += n * kPerByte; }
    // False once the search has spent all it may.
    bool spend(uint64_t n) {
        if (n > left) {
            left = 0;
            return false;
        }
        left -= n;
        return true;
    }
};

}  // namespace pondrel
