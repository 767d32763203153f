#pragma once
// Moving through an entry's name and data in the window, and copying the
// data to a target or passing it over; shared by every kind of sink.
#include "core/run_state.h"
#include "extract/recovery.h"

namespace pondrel {

// From the header to the byte after the name; the padding is left to the
// next scan.
void pass_name(SourceWindow& w, const EntryHeader& h);
// From the header to the first data byte, past the name and its padding.
void move_to_data(SourceWindow& w, const EntryHeader& h);
// Writes the entry's data, as `end` says it lies, to `target` (kNoHandle:
// passed over as if written); the target stays open. The padding a recovery
// rule found is left to pass_found_padding.
Step copy_entry_data(Run& run, platform::Handle target, DataEnd end);
// Data that no target takes, from the first data byte on.
Step pass_over_data(Run& run);

}  // namespace pondrel
