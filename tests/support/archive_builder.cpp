/*
 * Appends archive entries to one growing byte string, each as header, name, optional NUL, padding,
 * data, padding. Directories, files, links and the trailer are all described by a field struct and
 * go through entry(), which takes the header text from header(). Padding is counted from the start
 * of the string, so raw bytes put in first shift where it falls. Nothing checks order or
 * consistency, which lets a test write false sizes.
 */
#include "support/archive_builder.h"

#include <cstdio>

namespace testing_support {

namespace {

// Eight digits and the NUL fill `b` exactly: 040755 gives "000041ED".
std::string hex8(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

}  // namespace

std::string header(const EntryFields& layout) {
    uint32_t namesize = static_cast<uint32_t>(layout.name.size()) + (layout.name_nul ? 1 : 0);
    std::string h = layout.magic;
    // A size override counts as data here, so an empty regular file without one needs an explicit
    // mode, as typed() sets.
    bool no_data = layout.data.empty() && !layout.filesize_field;
    h += hex8(layout.ino);
    h += hex8(layout.mode != kAutoMode ? layout.mode : no_data ? 040755 : 0100644);
    h += hex8(layout.uid) + hex8(layout.gid);
    h += hex8(layout.nlink);
    h += hex8(layout.mtime);
    h += layout.filesize_field ? std::string(layout.filesize_field) : hex8(static_cast<uint32_t>(layout.data.size()));
    h += hex8(0) + hex8(0);  // devmajor, devminor
    h += hex8(layout.rdevmajor) + hex8(layout.rdevminor);
    h += layout.namesize_field ? std::string(layout.namesize_field) : hex8(namesize);
    // 070702 writers put the sum of the data bytes here, 070701 ones zero.
    uint32_t sum = 0;
    // Unsigned bytes keep 0xFF from being added as -1: FF 01 sums to 256, "00000100".
    if (std::string(layout.magic) == "070702")
        for (unsigned char c : layout.data) sum += c;
    h += hex8(sum);
    return h;
}

// A two-letter name with its NUL ends at byte 113 of a fresh archive, so three zeros follow.
void ArchiveBuilder::pad4() {
    while (out_.size() % 4) out_ += '\0';
}

ArchiveBuilder& ArchiveBuilder::entry(const EntryFields& layout) {
    out_ += header(layout);
    out_ += layout.name;
    if (layout.name_nul) out_ += '\0';
    pad4();
    out_ += layout.data;
    pad4();
    return *this;
}

ArchiveBuilder& ArchiveBuilder::dir(const std::string& name) { return entry({name, ""}); }
ArchiveBuilder& ArchiveBuilder::file(const std::string& name, const std::string& data) {
    return entry({name, data});
}
ArchiveBuilder& ArchiveBuilder::typed(const std::string& name, uint32_t mode, const std::string& data) {
    EntryFields layout{name, data};
    layout.mode = mode;
    return entry(layout);
}
ArchiveBuilder& ArchiveBuilder::linked(const std::string& name, uint32_t ino, uint32_t nlink, const std::string& data) {
    EntryFields layout{name, data};
    layout.mode = 0100644;
    layout.ino = ino;
    layout.nlink = nlink;
    return entry(layout);
}
ArchiveBuilder& ArchiveBuilder::trailer() { return entry({"TRAILER!!!", ""}); }
ArchiveBuilder& ArchiveBuilder::raw(const std::string& bytes) {
    out_ += bytes;
    return *this;
}
// `multiple` must not be 0; a size already on the boundary gains nothing.
ArchiveBuilder& ArchiveBuilder::pad_to(uint32_t multiple) {
    while (out_.size() % multiple) out_ += '\0';
    return *this;
}

std::string old_ascii_entry(const std::string& name, const std::string& data) {
    char fields[77];
    // dev, ino, mode, uid, gid, nlink, rdev, mtime, namesize, filesize
    std::snprintf(fields, sizeof fields, "070707%06o%06o%06o%06o%06o%06o%06o%011o%06o%011o", 1u, 2u, 0100644u, 0u, 0u, 1u,
                  0u, 0u, static_cast<unsigned>(name.size() + 1), static_cast<unsigned>(data.size()));
    // The count of 76 leaves out the NUL of snprintf; this layout has no padding.
    return std::string(fields, 76) + name + std::string(1, '\0') + data;
}

}  // namespace testing_support
