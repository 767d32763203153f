#pragma once
// The parts of the source, for --examine: each plain archive and each
// compressed stream, with where it lies, what it unpacked to, how many
// entries it held and whether damage was met in it. One line per part on
// standard output, printed as the part ends, or only their count at the end.
// Parts are numbered from 1 as they begin, for -P and -s.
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

// With --examine and --salvage, a stretch the scan passed over, as its line:
// where it starts and ends as the lines print offsets (inside a stream, in
// its unpacked bytes), kind `lost`, no entries, and the name it would be kept as.
void say_stretch_row(const Run& run, uint64_t at, uint64_t count, const char* name);

// Whether -P picks part `number`; without -P every part is picked.
bool part_is_picked(const PartList& list, uint32_t number);
// The table's head line, before any part is walked.
void say_parts_head(const Run& run);
// With --count, the number of parts listed, once the run ends.
void say_parts_count(const Run& run);

}  // namespace pondrel
