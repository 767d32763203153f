#pragma once
// Which entries --include and --exclude let through. Patterns are the
// shell's (* ? [...] and \), matched against the whole name: `*` also
// matches "/", a pattern matching a directory takes what lies beneath it,
// an include starts at the name's start and an exclude at any part.
#include "core/run_state.h"

namespace pondrel {

// With no includes every name is taken unless an exclude matches it.
bool is_selected(const RunOptions& options, const char* name);
// One pattern against a name; `any_part` lets it start after any "/".
bool matches_pattern(const char* pattern, const char* name, bool any_part);

}  // namespace pondrel
