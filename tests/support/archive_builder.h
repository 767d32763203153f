#pragma once
// Builds newc archives byte by byte for tests, damaged ones included.
#include <cstdint>
#include <string>

namespace testing_support {

struct EntrySpec {
    std::string name;
    std::string data;
    const char* magic = "070701";
    // When set, written in place of the true size fields (8 characters each).
    const char* filesize_field = nullptr;
    const char* namesize_field = nullptr;
    bool name_nul = true;  // false: the name is written without its NUL
};

class ArchiveBuilder {
public:
    ArchiveBuilder& dir(const std::string& name);
    ArchiveBuilder& file(const std::string& name, const std::string& data);
    ArchiveBuilder& entry(const EntrySpec& layout);
    ArchiveBuilder& trailer();
    ArchiveBuilder& raw(const std::string& bytes);  // junk, no alignment
    ArchiveBuilder& pad_to(uint32_t multiple);       // zeros up to a multiple
    const std::string& bytes() const { return out_; }
    size_t size() const { return out_.size(); }

private:
    void pad4();
    std::string out_;
};

// The 110-byte header alone, for tests that place it by hand.
std::string header(const EntrySpec& layout);

}  // namespace testing_support
