/*
 * Corrects two sizes in run.header from the bytes around the header and reports each change. The
 * name size goes first, because the file size repair works out where the data starts from
 * name_span.
 */
#include "archive/damaged_fields.h"

#include "archive/header_layout.h"
#include "archive/header_reader.h"
#include "archive/look_ahead.h"
#include "archive/well_formed.h"
#include "core/say.h"

namespace pondrel {

namespace {

bool names_directory(const unsigned char* header) {
    HeaderNumber mode = read_header_number(header + kModeAt, kNumberWidth);
    return mode.read == kNumberWidth && (mode.value & kTypeBits) == kDirectoryType;
}

}  // namespace

// Only name_span changes; c_namesize keeps the value read. A c_namesize of zero is mended without
// looking ahead.
void mend_name_size(Run& run) {
    EntryHeader& h = run.header;
    uint64_t last = uint64_t(run.window.pos) + kHeaderSize + h.c_namesize - 1;
    if (h.c_namesize != 0) {
        begin_look_ahead(run, run.window.pos);
        Peek p = peek(run, last, 1);
        if (p.count == 1 && p.bytes[0] == 0) return;
    }
    // A name of 3 characters gives a span of 4, counting its NUL.
    h.name_span = h.name_length + 1;
    say(Line::name_size_mended, h.name, static_cast<unsigned long>(h.name_span));
}

void mend_file_size(Run& run) {
    const SourceWindow& w = run.window;
    EntryHeader& h = run.header;
    if (w.left() < kHeaderSize) return;
    const unsigned char* header = w.bytes + w.pos;
    // Blanks alone read to the eighth character yet hold no number at all.
    HeaderNumber field = read_header_number(header + kFilesizeAt, kNumberWidth);
    if (field.read == kNumberWidth && field.digits > 0) return;
    uint64_t size = 0;
    if (!names_directory(header)) {
        // With name_span 4 the data starts (110 + 4 + 3) / 4 * 4 = 116 bytes past pos.
        uint64_t data = w.pos + (uint64_t(kHeaderSize) + h.name_span + 3) / 4 * 4;
        begin_look_ahead(run, data);
        SignatureFind next = find_signature(run, data, data + kLookAheadReach);
        // With no signature in reach, c_filesize keeps the value already parsed.
        if (!next.found) return;
        size = next.at - data - nuls_before(run, next.at, data);
    }
    h.c_filesize = static_cast<uint32_t>(size);
    say(Line::file_size_mended, h.name, static_cast<unsigned long long>(size));
}

}  // namespace pondrel
