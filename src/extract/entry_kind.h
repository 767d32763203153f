#pragma once
// What an entry is: its mode's type bits say so when they name a known type,
// else (0 in trailers, or garbage) its size decides.
#include "core/run_state.h"

namespace pondrel {

enum class EntryKind { directory, file, symlink, special };

EntryKind entry_kind(const EntryHeader& header);
// The end of an archive: "TRAILER!!!" without data, whatever its mode says.
bool is_trailer(const EntryHeader& header);
// A regular file with other names in the archive.
bool is_linked_file(const EntryHeader& header);
// A symbolic link, whose data is the text of the link.
bool is_symlink(const EntryHeader& header);

}  // namespace pondrel
