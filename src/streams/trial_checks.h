#pragma once
// What a stream's first bytes must be for it to hold anything, tested before
// a decoder is made for it: junk full of magics then costs no more than any
// other junk.
#include "core/run_state.h"

namespace pondrel {

struct Bzip2Frontier;

// False when the bytes from the magic of a `packing` stream (the trial
// begun) cannot start a stream of that kind, or, away from the start and a
// trailer, one its decoder would unpack to a newc header.
bool may_hold_archive(Run& run, Packing packing);
// The same checks as far as the `have` bytes at `b` (the magic on) settle
// them alone: false where they already refuse the stream, so the scan passes
// the magic without a trial. A magic that proves a stream is settled so only
// where a search of its kind looked over it already (`searched`);
// `at_boundary` as the trial would find it, or true where it may be. A scan
// that meets magics in order over the same bytes shares `frontier` among them.
bool window_may_hold(const unsigned char* b, uint32_t have, Packing packing, bool searched, bool at_boundary,
                     Bzip2Frontier* frontier = nullptr);
// Whether the magic and what follows it are long enough to prove a stream
// even where its first block is damaged: bzip2's header and block magic.
bool magic_proves_stream(Run& run, Packing packing);
// Whether the zstd frame at the trial's next bytes is a real one, though its
// first block may fail: its header and its chain of block headers hold, and
// the frame after it too (zstd_frame_proved in zstd_blocks.h). A chain that
// breaks marks the bytes it crossed as searched.
bool zstd_stream_proved(Run& run);

}  // namespace pondrel
