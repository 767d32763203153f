#include "extract/entry_listing.h"

#include <initializer_list>

#include "archive/header_layout.h"
#include "core/say.h"
#include "extract/entry_data.h"

namespace pondrel {

namespace {

char type_letter(EntryKind kind, uint32_t mode) {
    switch (kind) {
    case EntryKind::directory: return 'd';
    case EntryKind::file: return '-';
    case EntryKind::symlink: return 'l';
    case EntryKind::special: break;
    }
    switch (mode & kTypeBits) {
    case kCharDeviceType: return 'c';
    case kBlockDeviceType: return 'b';
    case kFifoType: return 'p';
    default: return 's';
    }
}

// As `ls -l` shows a mode: the type, then rwx three times, with s, S, t
// and T where setuid, setgid and sticky bits stand.
void mode_text(EntryKind kind, uint32_t mode, char (&out)[11]) {
    out[0] = type_letter(kind, mode);
    const char* letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) out[1 + i] = (mode & (0400u >> i)) ? letters[i] : '-';
    struct Special {
        uint32_t bit;
        int at;
        char set, unset;
    };
    for (Special s : {Special{04000, 3, 's', 'S'}, Special{02000, 6, 's', 'S'}, Special{01000, 9, 't', 'T'}})
        if (mode & s.bit) out[s.at] = out[s.at] == '-' ? s.unset : s.set;
    out[10] = '\0';
}

// Right-aligned in 10 places, as wide as the largest size a header holds.
void size_text(uint32_t size, char (&out)[11]) {
    for (int i = 9; i >= 0; --i) {
        out[i] = size > 0 || i == 9 ? static_cast<char>('0' + size % 10) : ' ';
        size /= 10;
    }
    out[10] = '\0';
}

void say_long_line(const Run& run, EntryKind kind) {
    const EntryHeader& h = run.header;
    char mode[11], size[11];
    mode_text(kind, h.c_mode, mode);
    size_text(h.c_filesize, size);
    if (kind == EntryKind::symlink) say_out_format("%s %s %s -> %s\n", mode, size, h.name, run.link_text.text);
    else say_out_format("%s %s %s\n", mode, size, h.name);
}

// One line per entry, the trailer aside, once its data is passed: a link's
// target is its data.
Step list_entry(Run& run, EntryKind kind) {
    if (is_trailer(run.header)) return pass_over_entry(run, kind);
    bool verbose = run.options.verbose;
    run.link_text.keep = verbose && kind == EntryKind::symlink;
    run.link_text.length = 0;
    run.link_text.text[0] = '\0';
    Step step = pass_over_entry(run, kind);
    run.link_text.keep = false;
    if (verbose) say_long_line(run, kind);
    else say_out_format("%s\n", run.header.name);
    return step;
}

}  // namespace

const EntrySink kListingSink{list_entry};
const EntrySink kExamineSink{pass_over_entry};

}  // namespace pondrel
