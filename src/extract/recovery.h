#pragma once
// Where a file's data really ends when the entry puts the next header where
// no signature stands: at a header inside the claimed data that a chain of
// sound headers confirms, or, after a text-mode transfer, where the data
// with its CR LF pairs made LF again has the claimed size. Inside a stream,
// the data of an entry whose header is in doubt is watched as it is copied.
#include "core/run_state.h"

namespace pondrel {

// watched: in a stream, from a header in doubt, claimed past what can be
// seen; copy_watched_data finds where it ends.
enum class DataEnd { as_claimed, cut_at_header, crlf, watched };

// With `pos` on the first data byte: sets header.data_size and prints the
// note of the rule that fired.
DataEnd find_data_end(Run& run);
// "Data of NAME cut at a header ...", the data having ended `data_size`
// bytes in, at the header at printed offset `abs`.
void say_data_cut(const EntryHeader& h, uint64_t abs);
// After the data a rule found, passes over the padding it found there, so
// the run goes on right at the header that ends it.
Step pass_found_padding(Run& run);

}  // namespace pondrel
