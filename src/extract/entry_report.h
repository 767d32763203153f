#pragma once
// The report's account of the entry whose header is being handled.
#include "core/report.h"
#include "core/run_state.h"
#include "extract/entry_kind.h"

namespace pondrel {

const char* kind_word(EntryKind kind);
// Where the data of the entry whose header `w.pos` is on begins, as an
// "Extracting:" line prints it.
uint64_t data_offset_from_header(const SourceWindow& w, const EntryHeader& h);
// The entry of `run.header` begins in the report, its data at `data_offset`;
// the trailer is no entry.
void report_header_entry(const Run& run, uint64_t data_offset, uint32_t marks = 0);
// The same with `w.pos` still on its header.
void report_entry_at_header(const Run& run, uint32_t marks);

}  // namespace pondrel
