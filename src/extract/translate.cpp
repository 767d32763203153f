#include "extract/translate.h"

#include <cstring>

#if defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#define PONDREL_WIDE_TRANSLATE 1
#endif

namespace pondrel {

namespace {

bool keeps_its_bytes(const char* name) {
    return std::strstr(name, ".gif") || std::strstr(name, ".jpg") ||
           std::strstr(name, ".glimpse");
}

// Each 16-bit lane maps both its bytes, so the byte order of the load does
// not matter: whatever byte lands low is mapped low and stored back in place.
uint64_t translate_word(const uint16_t* pairs, uint64_t w) {
    return static_cast<uint64_t>(pairs[w & 0xffff]) |
           static_cast<uint64_t>(pairs[(w >> 16) & 0xffff]) << 16 |
           static_cast<uint64_t>(pairs[(w >> 32) & 0xffff]) << 32 |
           static_cast<uint64_t>(pairs[w >> 48]) << 48;
}

#ifdef PONDREL_WIDE_TRANSLATE
// One byte permute over 128 table bytes per half, the top bit of each byte
// picking the half: 64 bytes in four instructions, where the word loop above
// manages about one byte per cycle and leaves the workers short on big files.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) uint32_t translate_wide(const unsigned char* to,
                                                                               unsigned char* piece,
                                                                               uint32_t size) {
    const __m512i t0 = _mm512_loadu_si512(to), t1 = _mm512_loadu_si512(to + 64);
    const __m512i t2 = _mm512_loadu_si512(to + 128), t3 = _mm512_loadu_si512(to + 192);
    uint32_t i = 0;
    for (; i + 64 <= size; i += 64) {
        __m512i x = _mm512_loadu_si512(piece + i);
        __m512i low = _mm512_permutex2var_epi8(t0, x, t1);
        __m512i high = _mm512_permutex2var_epi8(t2, x, t3);
        _mm512_storeu_si512(piece + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
    }
    return i;
}

// Asked once: the answer includes whether the system saves the wide registers.
bool has_wide_permute() {
    static const bool has = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
    return has;
}
#endif

}  // namespace

void activate_table(TranslationTable& table) {
    for (uint32_t v = 0; v < 65536; ++v)
        table.pairs[v] = static_cast<uint16_t>(table.to[v & 0xff] | table.to[v >> 8] << 8);
    table.active = true;
}

bool translates(const TranslationTable& table, const char* entry_name) {
    return table.active && !keeps_its_bytes(entry_name);
}

void translate_piece(const TranslationTable& table, const char* entry_name,
                     unsigned char* piece, uint32_t size) {
    if (!translates(table, entry_name)) return;
    uint32_t i = 0;
#ifdef PONDREL_WIDE_TRANSLATE
    if (has_wide_permute()) i = translate_wide(table.to, piece, size);
#endif
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, piece + i, 8);
        w = translate_word(table.pairs, w);
        std::memcpy(piece + i, &w, 8);
    }
    for (; i < size; ++i) piece[i] = table.to[piece[i]];
}

}  // namespace pondrel
