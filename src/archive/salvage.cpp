#include "archive/salvage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "archive/salvage_kinds.h"
#include "core/part_log.h"
#include "core/run_end.h"
#include "core/say.h"
#include "streams/compressed_stream.h"

namespace pondrel {

namespace {

constexpr const char* kLostFound = "lost+found";
constexpr const char* kOwnLostFound = "lost+found.pondrel";
// abs-, two 64-bit offsets in hex, a + and the longest extension.
constexpr size_t kLeafRoom = 48;
static_assert(sizeof "lost+found.pondrel/" + kLeafRoom <= kSalvageNameRoom);

// Files are made only when the run makes entries; --examine lists the
// stretches instead. With -P only those inside a part it picks are kept.
bool keeps_here(const Run& run) {
    const RunOptions& o = run.options;
    if (!o.salvage || (o.output != Output::directory && o.output != Output::examine)) return false;
    return o.parts.count == 0 || (run.part.open && run.part.picked);
}

bool follows_stretch(const Run& run, uint64_t at) {
    const SalvageRecord& s = run.salvage;
    return s.open && s.in_stream == unpacking(run) && (!s.in_stream || s.stream_at == run.stream.start) &&
           s.at + s.count == at;
}

// `name`: the file the failed call acted on; `error`: the system's reason.
bool write_failed(Run& run, const char* name, long error) {
    say(Line::write_failed);
    say_failed_call(name, error);
    fatal_stop(run);
    return false;
}

// The cut file is done with: given its attributes again and closed.
bool release_cut(Run& run) {
    SalvageRecord::CutFile& c = run.salvage.cut;
    if (c.file == platform::kNoHandle) return true;
    if (c.restore) platform::restore_open_file(c.file, c.attributes);
    platform::Handle file = std::exchange(c.file, platform::kNoHandle);
    long error = 0;
    return platform::close_target(file, &error) || write_failed(run, c.name, error);
}

bool starts_at_cut(const Run& run, uint64_t at) {
    const SalvageRecord::CutFile& c = run.salvage.cut;
    return c.file != platform::kNoHandle && unpacking(run) && c.stream_at == run.stream.start && c.cut_at == at;
}

// False at a fatal stop: a cut file no stretch joins is closed first.
bool start_stretch(Run& run, uint64_t at) {
    SalvageRecord& s = run.salvage;
    s.joining = starts_at_cut(run, at);
    s.pad_clean = true;
    if (!s.joining && !release_cut(run)) return false;
    s.open = true;
    s.in_stream = unpacking(run);
    s.stream_at = s.in_stream ? run.stream.start : 0;
    s.at = at;
    s.count = 0;
    s.head_count = 0;
    s.file = platform::kNoHandle;
    s.file_failed = false;
    s.name[0] = '\0';
    return true;
}

// abs-OFFSET, or abs-STREAM+UNPACKED inside a stream, both in hex, with the
// extension its first bytes call for.
void name_stretch(SalvageRecord& s, char* leaf, size_t room) {
    const char* ext = extension_for(s.head, s.head_count);
    auto at = static_cast<unsigned long long>(s.at);
    if (s.in_stream)
        std::snprintf(leaf, room, "abs-%llx+%llx%s", static_cast<unsigned long long>(s.stream_at), at, ext);
    else
        std::snprintf(leaf, room, "abs-%llx%s", at, ext);
}

// Made when missing (and then remembered, to be taken back while empty),
// held when it is a directory and no link.
bool hold_named(Run& run, const char* name, platform::Handle& dir, long& error) {
    platform::DirResult made = platform::make_directory(run.top_dir, name);
    run.salvage.dir_made = made.status == platform::DirStatus::made ? made.id : platform::FileId{};
    return platform::hold_subdirectory(run.top_dir, name, dir, error);
}

// A directory this run made for stretches that all joined their files.
void take_back_directory(Run& run) {
    SalvageRecord& s = run.salvage;
    if (s.kept > 0 || !s.dir_made.known) return;
    if (s.dir != platform::kNoHandle) platform::close_handle(s.dir);
    platform::remove_made(run.top_dir, s.dir_name, s.dir_made, true);
    s.dir = platform::kNoHandle;
    s.dir_name = nullptr;
}

// lost+found, made when missing; one that is no directory of its own (a
// link is never followed) or that an entry of the archive holds leaves it
// to lost+found.pondrel.
bool hold_directory(Run& run) {
    SalvageRecord& s = run.salvage;
    if (s.dir_name) return true;
    if (s.dir_failed) return false;
    long error = 0;
    platform::Handle dir = platform::kNoHandle;
    if (!s.archive_named && hold_named(run, kLostFound, dir, error)) {
        s.dir_name = kLostFound;
    } else if (hold_named(run, kOwnLostFound, dir, error)) {
        s.dir_name = kOwnLostFound;
    } else {
        s.dir_failed = true;
        say(Line::directory_failed, error);
        say_failed_call(kOwnLostFound, error);
        warning_pause(run);
        return false;
    }
    s.dir = dir;
    return true;
}

Step write_kept(Run& run, const unsigned char* bytes, uint32_t n) {
    SalvageRecord& s = run.salvage;
    if (s.file == platform::kNoHandle || n == 0) return Step::go_on;
    long error = 0;
    if (platform::write_bytes(s.file, bytes, n, &error) == n) return Step::go_on;
    write_failed(run, s.name, error);
    return Step::end;
}

// Once the first bytes tell its kind, the stretch gets its file, made as
// an entry's would be: beneath the target, never over a node or a directory.
Step open_kept(Run& run) {
    SalvageRecord& s = run.salvage;
    char leaf[kLeafRoom];
    name_stretch(s, leaf, sizeof leaf);
    if (run.options.output == Output::examine) {
        std::snprintf(s.name, sizeof s.name, "%s", leaf);
        return Step::go_on;
    }
    if (!hold_directory(run)) {
        s.file_failed = true;
        return Step::go_on;
    }
    std::snprintf(s.name, sizeof s.name, "%s/%s", s.dir_name, leaf);
    bool held = s.dir != platform::kNoHandle;
    platform::TargetResult t = platform::open_target(held ? s.dir : run.start_dir, held ? leaf : s.name, run.source_id);
    if (t.status != platform::TargetStatus::opened) {
        s.file_failed = true;
        say(Line::create_failed);
        say_failed_call(s.name, t.error);
        say(Line::create_failed_advice);
        warning_pause(run);
        return Step::go_on;
    }
    s.file = t.handle;
    s.file_id = platform::identify(t.handle);
    return write_kept(run, s.head, s.head_count);
}

// Past what the cut file misses only its padding may follow, all NUL.
void check_padding(SalvageRecord& s, const unsigned char* bytes, uint32_t n) {
    uint64_t from = s.count - n;
    uint64_t to = std::min(s.count, s.cut.missing + s.cut.padding);
    for (uint64_t i = std::max(from, s.cut.missing); i < to && s.pad_clean; ++i) s.pad_clean = bytes[i - from] == 0;
}

// Its header's size and the distance to the next header agree: the stretch
// is the rest of the cut file to the byte, its padding after it.
bool proves_tail(const SalvageRecord& s) {
    return s.joining && s.pad_clean && s.cut.missing > 0 && s.count == s.cut.missing + s.cut.padding;
}

// The stretch's bytes, less the padding, go after the cut file's own; its
// own file is taken back. False, with both as they were, when it cannot be read.
bool join_cut_file(Run& run) {
    SalvageRecord& s = run.salvage;
    platform::Handle kept = platform::open_for_reading(s.name);
    if (kept == platform::kNoHandle) return false;
    uint64_t left = s.cut.missing;
    long read_error = 0;
    while (left > 0) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, kChunkSize));
        platform::ReadResult got = platform::read_bytes(kept, run.chunk.bytes, n);
        read_error = got.error;
        if (!got.ok || got.count == 0) break;
        long error = 0;
        if (platform::write_bytes(s.cut.file, run.chunk.bytes, got.count, &error) != got.count) {
            platform::close_handle(kept);
            return write_failed(run, s.cut.name, error);
        }
        left -= got.count;
    }
    platform::close_handle(kept);
    if (left > 0) return write_failed(run, s.name, read_error);
    const char* leaf = s.name + std::strlen(s.dir_name) + 1;
    bool held = s.dir != platform::kNoHandle;
    platform::remove_made(held ? s.dir : run.start_dir, held ? leaf : s.name, s.file_id, false);
    take_back_directory(run);
    return true;
}

}  // namespace

void keep_passed(Run& run, const unsigned char* bytes, uint32_t n, uint64_t at) {
    if (n == 0 || run.ended) return;
    SalvageRecord& s = run.salvage;
    if (s.open && !follows_stretch(run, at)) end_kept_stretch(run);
    if (!s.open) {
        if (!keeps_here(run) || !start_stretch(run, at)) return;
    }
    s.count += n;
    if (s.joining) check_padding(s, bytes, n);
    if (s.file_failed) return;
    bool named = s.name[0] != '\0';
    if (!named) {
        uint32_t take = std::min(n, kSalvageHead - s.head_count);
        std::memcpy(s.head + s.head_count, bytes, take);
        s.head_count += take;
        bytes += take;
        n -= take;
        if (s.head_count < kSalvageHead || open_kept(run) == Step::end) return;
    }
    write_kept(run, bytes, n);
}

void end_kept_stretch(Run& run) {
    SalvageRecord& s = run.salvage;
    if (run.ended) return;
    if (!s.open) {
        release_cut(run);
        return;
    }
    if (s.name[0] == '\0' && !s.file_failed && open_kept(run) == Step::end) return;
    s.open = false;
    if (s.file_failed || run.options.output == Output::examine) {
        if (!s.file_failed) say_stretch_row(run, s.at, s.count, s.name);
        release_cut(run);
        return;
    }
    platform::Handle file = std::exchange(s.file, platform::kNoHandle);
    long error = 0;
    if (!platform::close_target(file, &error)) {
        write_failed(run, s.name, error);
        return;
    }
    bool joined = proves_tail(s) && join_cut_file(run);
    if (run.ended) return;
    uint64_t count = joined ? s.cut.missing : s.count;
    const char* name = joined ? s.cut.name : s.name;
    if (!joined) {
        ++s.kept;
        s.kept_bytes += count;
    }
    auto at = static_cast<unsigned long long>(s.at);
    say(Line::salvage_kept, static_cast<unsigned long long>(count), at, at, name);
    release_cut(run);
}

bool hold_cut_file(Run& run, platform::Handle file, const char* name, uint64_t cut_at, uint64_t missing,
                   const platform::Attributes* restore) {
    SalvageRecord::CutFile& c = run.salvage.cut;
    if (!run.options.salvage || run.options.output != Output::directory || !unpacking(run) || missing == 0) return false;
    if (!release_cut(run)) return false;
    c.file = file;
    c.cut_at = cut_at;
    c.stream_at = run.stream.start;
    c.missing = missing;
    c.padding = static_cast<uint32_t>((4 - (cut_at + missing) % 4) % 4);
    c.restore = restore != nullptr;
    if (restore) c.attributes = *restore;
    std::snprintf(c.name, sizeof c.name, "%s", name);
    return true;
}

void note_entry_name(Run& run, const char* name) {
    if (!run.options.salvage) return;
    // `./lost+found` and `/lost+found` are made as that name too.
    for (;;) {
        if (platform::is_separator(name[0])) ++name;
        else if (name[0] == '.' && platform::is_separator(name[1])) name += 2;
        else break;
    }
    size_t n = std::strlen(kLostFound);
    if (std::strncmp(name, kLostFound, n) == 0 && (name[n] == '\0' || platform::is_separator(name[n])))
        run.salvage.archive_named = true;
}

}  // namespace pondrel
