#pragma once
// Moving through an entry's name and data in the window, and copying the
// data to a target or passing it over; shared by every kind of sink.
#include "core/run_state.h"
#include "extract/entry_kind.h"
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
// With `pos` on the first data byte: padding that spilled past the window's
// end lies at the front of the next one, so `pos` is moved there; the data
// has not been cut short yet.
Step reach_data(Run& run);
// The last `owed` bytes of the entry's data, from `pos` on, written as
// copy_entry_data writes them when the data lies as claimed.
Step copy_data_on(Run& run, platform::Handle target, uint32_t owed);
// Writes the `piece` bytes at `pos` (a link's text up to its first NUL, after
// which `target` becomes kNoHandle) and moves past them.
Step put_piece(Run& run, platform::Handle& target, uint32_t piece);
// Data that no target takes, with `pos` on its first byte, where the
// recovery rules find it ends, and the padding they found after it. With
// `keep` and --salvage it is kept beneath lost+found, as what the scan
// passes over is: a directory's or a special file's data is no file's.
Step pass_data(Run& run, bool keep);
// The same from the header on.
Step pass_over_data(Run& run, bool keep);
// An entry that nothing is made of, from its header to the byte after it;
// a directory's or a special file's data is kept as pass_data keeps it
// unless `keep` is false (an entry nobody asked for).
Step pass_over_entry(Run& run, EntryKind kind, bool keep = true);
// The data ended before all of it came: the file is not whole.
void cut_short(Run& run);
// Whether the entry's data came whole: all of what the archive holds of it.
// A size a recovery rule cut at the next header was no true claim.
inline bool data_whole(const EntryHeader& h) { return !h.cut_short; }
// Adds a piece of a link's data to its text, while run.link_text.keep is set.
void keep_link_text(LinkText& link, const unsigned char* data, uint32_t n);
// A link's text ends at its first NUL (the kernel's own writer adds one):
// `piece` is cut there when one is in it.
bool text_ends_in(const unsigned char* data, uint32_t& piece);
// "Extracting: ..." for a file entry, with `pos` on its first data byte.
void say_entry_line(const Run& run);
// The same for an entry whose data begins at `offset`.
void say_extracting(const char* name, uint32_t file_size, uint32_t name_size, uint64_t offset);
// What damage did to the data just written from `data_from` on: bytes lost
// inside a stream, and, in 070702 archives, a sum that no longer matches.
void note_damaged_data(Run& run, uint64_t data_from);

}  // namespace pondrel
