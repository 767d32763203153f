#pragma once
// The columns of a verbose listing line, as `cpio -tv` prints them.
#include <cstddef>
#include <cstdint>

#include "core/run_state.h"

namespace pondrel {

// Room for the widest of every column: a compiler proves no line is cut.
inline constexpr size_t kListingColumnsSize = 128;

// Mode, link count, owner, group, size (a device's major and minor) and
// modification time, each followed by one blank: all that comes before the
// name. `now` decides whether the time shows its year or its hour.
void listing_columns(const EntryHeader& h, bool numeric_ids, int64_t now, char (&out)[kListingColumnsSize]);

}  // namespace pondrel
