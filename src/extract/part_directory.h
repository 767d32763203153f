#pragma once
// With -s each part is made beneath a directory of its own, NAME and the
// part's number, made in the directory the run began in.
#include "core/run_state.h"

namespace pondrel {

// Called before each entry taken: at the first of a part, what the part
// before left under way is finished beneath that part's directory, then the
// new part's is entered. Step::end when the run ended meanwhile.
Step enter_part_directory(Run& run);

}  // namespace pondrel
