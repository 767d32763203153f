#include "extract/listing_columns.h"

#include <cstdio>
#include <ctime>
#include <initializer_list>

#include "archive/header_layout.h"
#include "platform/platform.h"

namespace pondrel {

namespace {

// Times older than this, or in the future, show their year.
inline constexpr int64_t kRecentSeconds = 180 * 24 * 60 * 60;
// A name column shows at most this many bytes of a name.
inline constexpr size_t kNameColumn = 8;
// Twelve characters, with room for what a compiler thinks an int might print.
inline constexpr size_t kTimeRoom = 40;

char type_letter(uint32_t mode) {
    switch (mode & kTypeBits) {
    case kRegularType: return '-';
    case kDirectoryType: return 'd';
    case kSymlinkType: return 'l';
    case kCharDeviceType: return 'c';
    case kBlockDeviceType: return 'b';
    case kFifoType: return 'p';
    case kSocketType: return 's';
    default: return '?';
    }
}

// As `ls -l` shows a mode: the type, then rwx three times, with s, S, t
// and T where setuid, setgid and sticky bits stand.
void mode_text(uint32_t mode, char (&out)[11]) {
    out[0] = type_letter(mode);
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

// The ids met last and what their column shows, so a large archive does not
// ask the user database once per entry.
struct KnownId {
    uint32_t id = 0;
    bool used = false;
    char text[kNameColumn + 1] = {};
};
struct KnownIds {
    KnownId slots[16];
    uint32_t next = 0;
};

KnownIds g_users, g_groups;

// The database's name, else the number, cut to the column's width.
const char* id_text(KnownIds& known, uint32_t id, bool (*lookup)(uint32_t, char*, size_t)) {
    for (const KnownId& k : known.slots)
        if (k.used && k.id == id) return k.text;
    KnownId& slot = known.slots[known.next++ % 16];
    slot.id = id;
    slot.used = true;
    if (!lookup(id, slot.text, sizeof slot.text)) std::snprintf(slot.text, sizeof slot.text, "%u", id);
    return slot.text;
}

// "Jan  4 03:32" for a time of the last half year, else "Jan  4  2027".
void time_text(uint32_t mtime, int64_t now, char (&out)[kTimeRoom]) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t when = static_cast<std::time_t>(mtime);
    const std::tm* t = std::localtime(&when);
    if (!t) t = std::gmtime(&when);
    bool recent = int64_t(mtime) <= now && now - int64_t(mtime) <= kRecentSeconds;
    if (recent)
        std::snprintf(out, sizeof out, "%s %2d %02d:%02d", months[t->tm_mon % 12], t->tm_mday, t->tm_hour, t->tm_min);
    else
        std::snprintf(out, sizeof out, "%s %2d  %4d", months[t->tm_mon % 12], t->tm_mday, t->tm_year + 1900);
}

bool is_device(uint32_t mode) {
    uint32_t type = mode & kTypeBits;
    return type == kCharDeviceType || type == kBlockDeviceType;
}

}  // namespace

void listing_columns(const EntryHeader& h, bool numeric_ids, int64_t now, char (&out)[kListingColumnsSize]) {
    char mode[11], when[kTimeRoom], owners[2 * 11 + 2], size[24];
    mode_text(h.c_mode, mode);
    time_text(h.c_mtime, now, when);
    if (numeric_ids) std::snprintf(owners, sizeof owners, "%-8u %-8u", h.c_uid, h.c_gid);
    else
        std::snprintf(owners, sizeof owners, "%-8s %-8s", id_text(g_users, h.c_uid, platform::user_name),
                      id_text(g_groups, h.c_gid, platform::group_name));
    if (is_device(h.c_mode)) std::snprintf(size, sizeof size, "%3u, %3u", h.c_rdevmajor, h.c_rdevminor);
    else std::snprintf(size, sizeof size, "%8u", h.c_filesize);
    std::snprintf(out, sizeof out, "%s %3u %s %s %s ", mode, h.c_nlink, owners, size, when);
}

}  // namespace pondrel
