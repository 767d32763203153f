#pragma once
// What --preserve gives back of each entry: modes and times, and as a
// superuser owners too. Directories get theirs at the end of the run, once
// nothing more is made inside them.
#include "core/run_state.h"
#include "platform/platform.h"

namespace pondrel {

// The header's mode, owners and time; owners only for a superuser.
platform::Attributes attributes_of(const EntryHeader& h);
// Gives what the current entry just made under `name` (`run.made_id`) its
// attributes, or says the name is no longer it and leaves it alone.
void restore_made(Run& run, const char* name, const platform::Attributes& a);
void restore_made_as(Run& run, const char* name, const platform::FileId& made, const platform::Attributes& a);
// For a directory entry just made.
void defer_directory(Run& run);
// Gives every deferred directory its mode and time, deepest first.
void restore_directories(Run& run);

}  // namespace pondrel
