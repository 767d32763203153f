#pragma once
// The parts of the source, for --examine: each plain archive and each
// compressed stream, with where it lies, what it unpacked to, how many
// entries it held and whether damage was met in it. One line per part on
// standard output, printed as the part ends.
#include <cstdint>

#include "core/run_state.h"

namespace pondrel {

// A part starts, `kind` naming it; a plain one still open ends where this
// one begins.
void begin_part(Run& run, const char* kind, uint64_t start);
// A plain part opens at its first header, when none is open.
void begin_plain_part(Run& run, uint64_t start);
void count_part_entry(Run& run);
// The part ends at outer offset `end`, having unpacked `unpacked` bytes.
void end_part(Run& run, uint64_t end, uint64_t unpacked, bool damaged);
// A plain part ends with its trailer or with the source.
void end_plain_part(Run& run, uint64_t end);

}  // namespace pondrel
