#pragma once
// What damage inside a stream left in its unpacked bytes, as the extraction
// meets it: bytes lost, and the resumes to report where they happened.
#include <cstdint>

#include "core/run_state.h"

namespace pondrel {

// How many bytes of the unpacked range [from, to) damage took.
uint64_t lost_between(const Run& run, uint64_t from, uint64_t to);
// Makes the bytes damage took NUL again in `bytes`, unpacked offsets
// [from, from + n): translation must not turn them into anything else.
void keep_lost_nul(const Run& run, unsigned char* bytes, uint64_t from, uint32_t n);
// Reports every resume the extraction has reached by unpacked offset `at`:
// the damage line, the warning pause and where unpacking went on.
void say_resumes_before(Run& run, uint64_t at);
// True once after a resume across bytes of unknown length: the header now
// found is where the writer aligned one, whatever the offset counted.
bool take_realign(Run& run);
// Whether unpacking went on at unpacked offset `at` after bytes of unknown length.
bool resumed_unknown_at(const Run& run, uint64_t at);
// A file made from the unpacked bytes [from, to): named at once when a check
// covering them failed already, else kept until their check is known.
// `cut`: its data ended short there (the summary does not count it), so a
// failure reported at `to` names it too.
void await_check(Run& run, const char* name, uint64_t from, uint64_t to, bool cut);
// Names every file kept whose bytes reach into [from, to), a stretch whose
// check failed; the stream's damage line comes first.
void name_unchecked(Run& run, uint64_t from, uint64_t to);

}  // namespace pondrel
