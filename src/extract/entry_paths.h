#pragma once
// Making the directory or opening the target an entry names, with the
// parents it needs, and keeping DirPath as the trailer test reads it.
#include "core/run_state.h"

namespace pondrel {

enum class Made {
    ok,
    refused,  // said so with a warning: the entry is passed over
    stopped,  // the run has ended
};

// Makes the directory the entry names; DirPath then holds the whole name,
// also for the trailer, for which nothing is made. `run.made_id` gets what
// has the name then.
Made make_directory_entry(Run& run);
// The open target, or kNoHandle: then the data is passed over, or, with
// `made` set to stopped, the run has ended. DirPath ends on the longest
// parent when the name has one. `previous` gets the file the name held
// before, when it held one.
platform::Handle open_entry_target(Run& run, Made& made, platform::FileId* previous = nullptr);
// With -k (or --keep-newer-files and an entry not newer) whatever has the
// entry's name stays: says so, and the caller passes the entry over.
bool keeps_existing(Run& run);
// A name that leads out, or that no longer is what the run made there.
void report_unsafe_name(Run& run, const char* name);
// The warning lines and pause of a target `name` that cannot be made, with
// the system's `error` (0: none), counted as an entry not made.
void report_cannot_create(Run& run, const char* name, long error);
// A symbolic link holding `text`, and a device node or FIFO, made as their
// entry names them, in place of what has the name.
Made make_symlink_entry(Run& run, const char* text);
Made make_special_entry(Run& run);

}  // namespace pondrel
