#pragma once
// bzip2's selector walk shared by block magics met in order over one span
// of bytes: junk full of them starts a walk every few bytes, and the walks
// overlap almost wholly.
#include <cstdint>

namespace pondrel {

// What the walks over one span learned: zero counts a 64-bit word at a time
// and, for each count of tables, where the next run of that many 1 bits is.
// A selector is a run of 1 bits ended by a 0 bit wherever a walk starts, so
// both hold for every later walk over the same bytes.
struct Bzip2Frontier {
    static constexpr uint32_t kWords = 8192;
    const unsigned char* origin = nullptr;  // bit 0 of the span
    uint64_t end = 0;                      // bits from origin at hand
    uint64_t first_word = 0;               // the word zeros[0] starts at
    uint32_t filled = 0;                   // words counted in zeros
    uint64_t run_from[7] = {};             // runs of t 1 bits looked for from here
    uint64_t run_at[7] = {};               // found here, or none starts before it
    bool run_found[7] = {};
    uint32_t zeros[kWords + 1];            // 0 bits before each word since first_word
};

enum class SelectorsEnd { walked, refused, ran_out };

// The walk over `count` selectors from bit `bit` of the `end` bits at `at`,
// naming one of `tables`: where it stops (`bit` moved past the last selector,
// or past the run of 1 bits that names no table) and why, as the walk one
// bit at a time gives them.
SelectorsEnd walk_selectors(Bzip2Frontier& f, const unsigned char* at, uint64_t end, uint64_t& bit, uint32_t count,
                            uint32_t tables);

}  // namespace pondrel
