#pragma once
// Byte-for-byte recoding of file data through a 256-entry table.
#include <cstdint>

#include "core/run_state.h"

namespace pondrel {

// Derives the pair table from `to` and switches translation on.
void activate_table(TranslationTable& table);

// Rewrites the piece where it lies, unless the table is off or the entry is
// a picture or index file, whose bytes must stay as they are.
void translate_piece(const TranslationTable& table, const char* entry_name,
                     unsigned char* piece, uint32_t size);

}  // namespace pondrel
