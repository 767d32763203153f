/*
 * Judges entry names part by part and edits them inside the header; mending works on a copy that
 * must pass the same part check before it replaces the name.
 */
#include "extract/name_safety.h"

#include <cstddef>
#include <cstring>

#include "core/run_state.h"
#include "core/say.h"
#include "platform/platform.h"

namespace pondrel {

bool is_unsafe_name(const char* name) {
    const char* part = name;
    for (const char* c = name;; ++c) {
        // The closing NUL ends a part too, so the last one is checked before the name passes:
        // "a/.." is refused at its end, while "..a" has length 3 and is no ".." part.
        if (*c == '\0' || platform::is_separator(*c)) {
            size_t length = static_cast<size_t>(c - part);
            if (length == 2 && part[0] == '.' && part[1] == '.') return true;
            if (platform::is_unholdable_part(part, length)) return true;
            if (*c == '\0') return false;
            part = c + 1;
        }
    }
}

// A name refused anyway (a ".." part, too long) is left as it is, so the
// refusal shows what the archive holds.
void mend_unholdable_name(EntryHeader& header) {
    static char mended[kNameBufferSize];
    if (header.name_too_long) return;
    std::memcpy(mended, header.name, header.name_length + 1);
    if (platform::mend_unholdable(mended) == 0 || is_unsafe_name(mended)) return;
    // Said before the copy back, while the header still holds the old spelling.
    say(Line::name_mended, header.name, mended);
    std::memcpy(header.name, mended, header.name_length + 1);
}

void note_same_file(const EntryHeader& header) {
    static char on_disk[kNameBufferSize];
    if (platform::spelled_otherwise(header.name, on_disk))
        say(Line::same_file, on_disk, header.name);
}

bool strip_root(EntryHeader& header) {
    uint32_t root = platform::root_length(header.name);
    header.root_length = root;
    if (root == 0) return false;
    header.name_length -= root;
    // The ranges overlap, hence memmove; with "/etc" and a root of 1, four bytes move, the NUL
    // included.
    std::memmove(header.name, header.name + root, header.name_length + 1);
    return true;
}

}  // namespace pondrel
