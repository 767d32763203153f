#pragma once
// Turning each entry into a directory or a file with its data, beneath the
// directory the run began in.
#include "extract/entry_sink.h"

namespace pondrel {

extern const EntrySink kDirectorySink;

}  // namespace pondrel
