#include "archive/salvage_kinds.h"

#include <cstring>

namespace pondrel {

namespace {

struct FileKind {
    const char* signature;
    uint32_t length;
    const char* extension;
};

// ELF files go without one: programs and libraries carry none of their own.
constexpr FileKind kKinds[] = {
    {"\x7f" "ELF", 4, ""},
    {"\x1f\x8b\x08", 3, ".gz"},
    {"\x28\xb5\x2f\xfd", 4, ".zst"},
    {"\xfd" "7zXZ\0", 6, ".xz"},
    {"\x89PNG\r\n\x1a\n", 8, ".png"},
    {"\xff\xd8\xff", 3, ".jpg"},
    {"#!", 2, ".sh"},
};

}  // namespace

const char* extension_for(const unsigned char* bytes, uint32_t n) {
    for (const FileKind& k : kKinds)
        if (n >= k.length && std::memcmp(bytes, k.signature, k.length) == 0) return k.extension;
    return "";
}

}  // namespace pondrel
