#pragma once
// Finding entry headers by their signature and decoding the fields we use.
#include <cstdint>

#include "archive/source_window.h"

namespace pondrel {

struct Run;

inline constexpr uint32_t kHeaderSize = 110;
inline constexpr uint32_t kNameBufferSize = 1000;  // 999 characters and a NUL
// Header, the longest name we keep with its NUL, and the padding after it: a
// full window is topped up before fewer than this many bytes are left.
inline constexpr uint32_t kHeaderReach = kHeaderSize + kNameBufferSize + 3;

struct EntryHeader {
    uint32_t c_filesize = 0;
    uint32_t c_namesize = 0;
    // How far the name reaches past the header, NUL included: `c_namesize`
    // unless that would run past the data in the window.
    uint32_t name_span = 0;
    uint32_t name_length = 0;
    char name[kNameBufferSize] = {};
};

enum class Scan { found, end_of_data, stopped };

// Leaves `pos` on the first byte of the next header, aligning the archive
// offset to 4 as it goes.
Scan find_next_header(Run& run);
// Reads the header at `pos` into run.header; moves nothing.
void decode_header(Run& run);

// An 8-character header number: blanks, one sign, optional 0x, hex digits.
// `size` may be short when the field is cut off by the end of the data.
uint32_t parse_header_number(const unsigned char* field, uint32_t size);

}  // namespace pondrel
