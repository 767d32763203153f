#pragma once
// Byte-for-byte recoding of file data through a 256-entry table.
#include <cstdint>

#include "core/run_state.h"

namespace pondrel {

// Derives the pair table from `to` and switches translation on.
void activate_table(TranslationTable& table);

// Whether the entry's data comes out changed: the table is on and the name
// is not one of a picture or index file, whose bytes must stay as they are.
bool translates(const TranslationTable& table, const char* entry_name);

// Rewrites the piece where it lies when the entry translates.
void translate_piece(const TranslationTable& table, const char* entry_name,
                     unsigned char* piece, uint32_t size);

}  // namespace pondrel
