#include "extract/translate.h"

#include <cstring>

namespace pondrel {

namespace {

bool keeps_its_bytes(const char* name) {
    return std::strstr(name, ".gif") || std::strstr(name, ".jpg") ||
           std::strstr(name, ".glimpse");
}

}  // namespace

void translate_piece(const TranslationTable& table, const char* entry_name,
                     unsigned char* piece, uint32_t size) {
    if (!table.active || keeps_its_bytes(entry_name)) return;
    for (uint32_t i = 0; i < size; ++i) piece[i] = table.to[piece[i]];
}

}  // namespace pondrel
