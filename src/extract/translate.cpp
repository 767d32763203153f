#include "extract/translate.h"

#include <cstring>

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
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, piece + i, 8);
        w = translate_word(table.pairs, w);
        std::memcpy(piece + i, &w, 8);
    }
    for (; i < size; ++i) piece[i] = table.to[piece[i]];
}

}  // namespace pondrel
