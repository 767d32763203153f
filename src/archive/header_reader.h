#pragma once
// Finding entry headers by their signature and decoding the fields we use.
#include <cstdint>

#include "core/run_state.h"

namespace pondrel {

enum class Scan { found, end_of_data, stopped };

// Leaves `pos` on the first byte of the next header, aligning the archive
// offset to 4 as it goes. Bytes passed over are reported once the pass ends,
// but for the padding owed by the entry before and, `after_trailer`, the NUL
// bytes that fill out the archive's last block.
Scan find_next_header(Run& run, bool after_trailer);
// Reads the header at `pos` into run.header; moves nothing.
void decode_header(Run& run);
// A header cut off by the end of the data makes nothing. The end of a
// source stops the run; the end of unpacked bytes leaves the rest to the
// source after them, as a cut in their data does.
Step pass_cut_header(Run& run);
// True when a newc signature or a compressed stream starts somewhere in what
// is left of the window.
bool archive_ahead(const SourceWindow& w);

// An 8-character header number: blanks, one sign, optional 0x, hex digits.
// `size` may be short when the field is cut off by the end of the data.
uint32_t parse_header_number(const unsigned char* field, uint32_t size);
struct HeaderNumber {
    uint32_t value;
    uint32_t read;    // characters the parser took; fewer than 8 means damage
    uint32_t digits;  // of them hex digits; none means the field holds no number
};
HeaderNumber read_header_number(const unsigned char* field, uint32_t size);

}  // namespace pondrel
