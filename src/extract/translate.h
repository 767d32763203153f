#pragma once
// Byte-for-byte recoding of file data through a 256-entry table.
#include <cstdint>

namespace pondrel {

struct TranslationTable {
    unsigned char to[256];  // the byte at index b replaces every byte b
    bool active = false;    // set only by activate_table, which fills `pairs`
    // `to` applied to both bytes of every 16-bit value: half the lookups per
    // byte, which is most of what translation costs.
    uint16_t pairs[65536];
};

// Derives the pair table from `to` and switches translation on.
void activate_table(TranslationTable& table);

// Rewrites the piece where it lies, unless the table is off or the entry is
// a picture or index file, whose bytes must stay as they are.
void translate_piece(const TranslationTable& table, const char* entry_name,
                     unsigned char* piece, uint32_t size);

}  // namespace pondrel
