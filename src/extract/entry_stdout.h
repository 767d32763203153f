#pragma once
// The sink of --to-stdout: the data of file entries, one after another, on
// standard output; nothing is made.
#include "extract/entry_sink.h"

namespace pondrel {

extern const EntrySink kStdoutSink;

}  // namespace pondrel
