#pragma once
// What kind of file a stretch of bytes starts, by the signature of its
// first bytes, so what is kept of it opens with the right program.
#include <cstdint>

namespace pondrel {

// The bytes a stretch must have before its kind is told.
inline constexpr uint32_t kLongestFileSignature = 8;

// The extension, dot included, of the file `bytes` starts; "" for a kind
// with no usual extension (ELF) or none known.
const char* extension_for(const unsigned char* bytes, uint32_t n);

}  // namespace pondrel
