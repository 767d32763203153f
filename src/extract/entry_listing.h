#pragma once
// Sinks that make nothing: a listing of the entries, and the examination
// of the source's parts, whose table the part log prints.
#include "extract/entry_sink.h"

namespace pondrel {

extern const EntrySink kListingSink;
extern const EntrySink kExamineSink;

}  // namespace pondrel
