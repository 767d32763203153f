#pragma once
// Builds newc archives byte by byte for tests, damaged ones included.
#include <cstdint>
#include <string>

namespace testing_support {

inline constexpr uint32_t kAutoMode = 0xFFFFFFFF;

struct EntryFields {
    std::string name;
    std::string data;
    const char* magic = "070701";
    // When set, written in place of the true size fields (8 characters each).
    const char* filesize_field = nullptr;
    const char* namesize_field = nullptr;
    bool name_nul = true;  // false: the name is written without its NUL
    // kAutoMode: a directory without data or a size field, else a regular file.
    uint32_t mode = kAutoMode;
    uint32_t ino = 1;
    uint32_t nlink = 1;
    uint32_t uid = 0, gid = 0, mtime = 0;
    uint32_t rdevmajor = 0, rdevminor = 0;  // a device node's numbers
};

class ArchiveBuilder {
public:
    ArchiveBuilder& dir(const std::string& name);
    ArchiveBuilder& file(const std::string& name, const std::string& data);
    // An entry whose mode has the type bits `mode` (0100000 a regular file...).
    ArchiveBuilder& typed(const std::string& name, uint32_t mode, const std::string& data = "");
    // A regular file in a hard-link set of `nlink` names sharing `ino`.
    ArchiveBuilder& linked(const std::string& name, uint32_t ino, uint32_t nlink, const std::string& data = "");
    ArchiveBuilder& entry(const EntryFields& layout);
    ArchiveBuilder& trailer();
    ArchiveBuilder& raw(const std::string& bytes);  // junk, no alignment
    ArchiveBuilder& pad_to(uint32_t multiple);       // zeros up to a multiple
    const std::string& bytes() const { return out_; }
    size_t size() const { return out_.size(); }

private:
    void pad4();
    std::string out_;
};

// An entry of the old ASCII layout (070707, 76-byte octal header), as
// `cpio -H odc` writes it; the tool refuses such archives.
std::string old_ascii_entry(const std::string& name, const std::string& data);

// The 110-byte header alone, for tests that place it by hand.
std::string header(const EntryFields& layout);

}  // namespace testing_support
