#pragma once
// Where a file's data really ends when the entry puts the next header where
// no signature stands: at a header inside the claimed data that a chain of
// sound headers confirms, or, after a text-mode transfer, where the data
// with its CR LF pairs made LF again has the claimed size.
#include "core/run_state.h"

namespace pondrel {

enum class DataEnd { as_claimed, cut_at_header, crlf };

// With `pos` on the first data byte: sets header.data_size and prints the
// note of the rule that fired.
DataEnd find_data_end(Run& run);
// After the data a rule found, passes over the padding it found there, so
// the run goes on right at the header that ends it.
Step pass_found_padding(Run& run);

}  // namespace pondrel
