// File and directory operations on KERNEL32 handles.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/windows_wide.h"

namespace pondrel::platform {

namespace {

// Kernel handle values fit in 32 bits, so a long holds them both ways and
// INVALID_HANDLE_VALUE comes out as kNoHandle.
Handle from_win(HANDLE h) { return static_cast<Handle>(reinterpret_cast<intptr_t>(h)); }
HANDLE to_win(Handle h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }

wchar_t g_name[kWideMax];

long last_error() { return static_cast<long>(GetLastError()); }

// A name that cannot be given as a wide path is refused as the system
// refuses one too long.
bool wide_name_or_fail(const char* name, wchar_t* out) {
    if (wide_name(name, out)) return true;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}

Handle open_target(const char* name, DWORD disposition) {
    if (!wide_name_or_fail(name, g_name)) return kNoHandle;
    return from_win(CreateFileW(g_name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileId id_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return {};
    uint64_t index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return {info.dwVolumeSerialNumber, index, true};
}

bool same_id(const FileId& a, const FileId& b) {
    return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

// What a name holds, asked without any access, so no sharing mode of an open
// handle stands in the way and nothing is opened for writing.
struct Seen {
    DWORD type = FILE_TYPE_UNKNOWN;
    FileId id;
    DWORD links = 0;
};
bool look_at(const char* name, Seen& seen) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (!wide_name(name, g_name)) return false;
    HANDLE h = CreateFileW(g_name, 0, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    seen.type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info;
    if (seen.type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) {
        seen.id = {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
        seen.links = info.nNumberOfLinks;
    }
    CloseHandle(h);
    return true;
}


// A file in the way, a name too long or broken hurt this entry alone.
bool blocks_all(DWORD error) {
    return error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
           error != ERROR_INVALID_NAME && error != ERROR_BAD_PATHNAME && error != ERROR_FILENAME_EXCED_RANGE &&
           error != ERROR_DIRECTORY && error != ERROR_INVALID_PARAMETER && error != ERROR_CANT_RESOLVE_FILENAME;
}

}  // namespace

FileId identify(Handle h) { return id_of(to_win(h)); }

// Command-line paths, which come in the ANSI code page as the narrow calls take them.
Handle open_for_reading(const char* path, long* error) {
    Handle h = from_win(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h == kNoHandle && error) *error = last_error();
    return h;
}

Handle create_for_writing(const char* path) {
    return from_win(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

Handle standard_input() { return from_win(GetStdHandle(STD_INPUT_HANDLE)); }
Handle standard_output() { return from_win(GetStdHandle(STD_OUTPUT_HANDLE)); }

// Made a part at a time from the front, as mkdir -p makes it; a drive or
// root at its start is there already.
bool enter_directory(const char* path, long& error) {
    char part[MAX_PATH];
    size_t n = std::strlen(path);
    if (n >= sizeof part) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    for (size_t end = 1; end <= n; ++end) {
        if (end < n && path[end] != '/' && path[end] != '\\') continue;
        if (path[end - 1] == ':' || path[end - 1] == '/' || path[end - 1] == '\\') continue;
        std::memcpy(part, path, end);
        part[end] = '\0';
        if (!CreateDirectoryA(part, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = static_cast<long>(GetLastError());
            return false;
        }
    }
    if (SetCurrentDirectoryA(path)) return true;
    error = static_cast<long>(GetLastError());
    return false;
}

// Names are made relative to the current directory, which the tool changes
// only before this; its full path is kept for names too long to be given so.
Handle hold_start_directory() {
    keep_start_directory();
    return kNoHandle;
}

namespace {

wchar_t g_from[kWideMax];
wchar_t g_to[kWideMax];
wchar_t g_temp_wide[kWideMax];
char g_temp[kWideMax];
unsigned g_temp_count = 0;

// `name`'s directory part followed by a name of our own for a new file.
const char* temp_beside(const char* name) {
    size_t dir = std::strlen(name);
    while (dir > 0 && name[dir - 1] != '/' && name[dir - 1] != '\\') --dir;
    if (dir + 40 > sizeof g_temp) return nullptr;
    std::memcpy(g_temp, name, dir);
    std::snprintf(g_temp + dir, 40, ".pondrel-%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()),
                  g_temp_count++);
    return g_temp;
}

// A new file made beside the name and moved over it: the file the name held
// keeps its bytes under its other names. The handle shares deletion, which
// the move over the name needs of every handle open on the new file.
TargetResult replace_name(const char* name) {
    if (!wide_name_or_fail(name, g_to)) return {kNoHandle, TargetStatus::failed, {}, last_error()};
    HANDLE made = INVALID_HANDLE_VALUE;
    for (int tries = 0; made == INVALID_HANDLE_VALUE && tries < 100; ++tries) {
        const char* temp = temp_beside(name);
        if (!temp || !wide_name_or_fail(temp, g_from)) break;
        made = CreateFileW(g_from, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (made == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (made == INVALID_HANDLE_VALUE) return {kNoHandle, TargetStatus::failed, {}, last_error()};
    if (!MoveFileExW(g_from, g_to, MOVEFILE_REPLACE_EXISTING)) {
        long error = last_error();
        CloseHandle(made);
        DeleteFileW(g_from);
        return {kNoHandle, TargetStatus::failed, {}, error};
    }
    return {from_win(made), TargetStatus::opened};
}

}  // namespace

// A new file is made by an exclusive create. What has the name already is
// looked at first, with no access: a device or a pipe is never opened for
// writing, the source never cut, and a file with other names replaced. A
// file with one name is cut by truncating, then opened by creating (rather
// than CREATE_ALWAYS, which treats an existing hidden or system file
// differently).
// Long names are built in a shared buffer here, so workers get no file of
// their own: every entry is made by open_target on the main thread.
Handle create_new_target(Handle, const char*) { return kNoHandle; }
bool makes_files_on_threads() { return false; }

// Opened without following a reparse point, checked, and deleted through
// that very handle, so a name swapped meanwhile is left alone.
bool remove_made(Handle, const char* name, const FileId& made, bool) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    if (!wide_name(name, g_name)) return false;
    HANDLE h = CreateFileW(g_name, DELETE, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ours = same_id(id_of(h), made);
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (ours) SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
    CloseHandle(h);
    return ours;
}

TargetResult open_target(Handle, const char* name, const FileId& spare) {
    Handle target = open_target(name, CREATE_NEW);
    if (target != kNoHandle) return {target, TargetStatus::opened};
    if (GetLastError() == ERROR_PATH_NOT_FOUND) return {kNoHandle, TargetStatus::failed, {}, ERROR_PATH_NOT_FOUND};
    Seen seen;
    bool there = look_at(name, seen);
    if (there && seen.type != FILE_TYPE_DISK) return {kNoHandle, TargetStatus::not_a_file};
    if (same_id(seen.id, spare)) return {kNoHandle, TargetStatus::is_spared};
    if (seen.links > 1) {
        TargetResult replaced = replace_name(name);
        replaced.previous = seen.id;
        return replaced;
    }
    target = open_target(name, TRUNCATE_EXISTING);
    if (target == kNoHandle) target = open_target(name, OPEN_ALWAYS);
    if (target == kNoHandle) return {kNoHandle, TargetStatus::failed, {}, last_error()};
    if (GetFileType(to_win(target)) != FILE_TYPE_DISK) {
        CloseHandle(to_win(target));
        return {kNoHandle, TargetStatus::not_a_file};
    }
    return {target, TargetStatus::opened, seen.id};
}

// Data cached by a network redirector may be refused only now.
bool close_target(Handle h, long* error) {
    if (CloseHandle(to_win(h))) return true;
    if (error) *error = last_error();
    return false;
}

namespace {

LinkEnd copied(long* error) {
    if (CopyFileW(g_from, g_to, FALSE)) return LinkEnd::linked;
    if (error) *error = last_error();
    return LinkEnd::failed;
}

LinkEnd link_failed(long* error) {
    if (error) *error = last_error();
    return LinkEnd::failed;
}

}  // namespace

LinkEnd copy_file(Handle, const char* existing, const FileId& existing_id, const char* name, long* error) {
    Seen seen;
    if (existing_id.known && (!look_at(existing, seen) || !same_id(seen.id, existing_id))) return LinkEnd::swapped;
    if (!wide_name_or_fail(existing, g_from) || !wide_name_or_fail(name, g_to)) return link_failed(error);
    return copied(error);
}

bool name_taken(Handle, const char* name, int64_t& mtime) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!wide_name(name, g_name) || !GetFileAttributesExW(g_name, GetFileExInfoStandard, &data)) return false;
    // 100-nanosecond steps since 1601, as seconds since 1970.
    uint64_t ticks = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    mtime = static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
    return true;
}

bool same_file(Handle, const char* a, const char* b) {
    Seen seen_a, seen_b;
    return look_at(a, seen_a) && look_at(b, seen_b) && same_id(seen_a.id, seen_b.id);
}

// The link is made under a temporary name and moved over `name`, so a link
// that fails leaves `name` as it was, and one file's two spellings (".\a"
// and "a") are never taken for two files, one deleted for the other.
LinkEnd link_or_copy(Handle start, const char* existing, const FileId& existing_id, const char* name, long* error) {
    if (same_file(start, existing, name)) return LinkEnd::same_file;
    // Everything is made on this one thread, so only another process can
    // have put something else under the name since.
    Seen seen;
    if (existing_id.known && (!look_at(existing, seen) || !same_id(seen.id, existing_id))) return LinkEnd::swapped;
    const char* temp = temp_beside(name);
    if (!temp || !wide_name_or_fail(existing, g_from) || !wide_name_or_fail(temp, g_temp_wide) ||
        !wide_name_or_fail(name, g_to))
        return link_failed(error);
    if (CreateHardLinkW(g_temp_wide, g_from, nullptr)) {
        if (MoveFileExW(g_temp_wide, g_to, MOVEFILE_REPLACE_EXISTING)) return LinkEnd::linked;
        DeleteFileW(g_temp_wide);
    }
    return copied(error);
}

ReadResult read_bytes(Handle h, void* dst, uint32_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    uint32_t total = 0;
    while (total < n) {
        DWORD got = 0;
        // Only the value 1 is success; a pipe's writer closing reads as the end.
        BOOL result = ReadFile(to_win(h), out + total, n - total, &got, nullptr);
        if (result != 1) {
            if (GetLastError() == ERROR_BROKEN_PIPE) break;
            // Bytes that arrived before a fault are handed over; the next
            // read meets the fault again and reports it.
            return {total > 0, total, total > 0, last_error()};
        }
        if (got == 0) break;
        total += got;
    }
    return {true, total};
}

// A read would not wait: bytes, the end or an error are there. Only a
// pipe can say; anything else is taken as ready.
bool readable_now(HANDLE h) {
    DWORD avail = 0;
    if (GetFileType(h) != FILE_TYPE_PIPE) return true;
    return !PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) || avail > 0;
}

ReadResult read_available(Handle h, void* dst, uint32_t n, bool wait) {
    auto* out = static_cast<unsigned char*>(dst);
    uint32_t total = 0;
    while (total < n) {
        if ((total > 0 || !wait) && !readable_now(to_win(h))) return {true, total, true};
        DWORD got = 0;
        if (ReadFile(to_win(h), out + total, n - total, &got, nullptr) != 1) {
            if (GetLastError() == ERROR_BROKEN_PIPE) break;
            return {total > 0, total, total > 0, last_error()};
        }
        if (got == 0) break;
        total += got;
    }
    return {true, total};
}

// ReadFile with an offset moves the file pointer of a handle opened without
// FILE_FLAG_OVERLAPPED, so it is put back where it was.
ReadResult read_bytes_at(Handle h, void* dst, uint32_t n, uint64_t offset) {
    HANDLE file = to_win(h);
    LARGE_INTEGER here{}, zero{};
    if (GetFileType(file) != FILE_TYPE_DISK || !SetFilePointerEx(file, zero, &here, FILE_CURRENT))
        return {false, 0, false, last_error()};
    auto* out = static_cast<unsigned char*>(dst);
    uint32_t total = 0;
    bool ok = true;
    long error = 0;
    while (total < n) {
        OVERLAPPED at{};
        uint64_t from = offset + total;
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD got = 0;
        if (ReadFile(file, out + total, n - total, &got, &at) != 1) {
            ok = GetLastError() == ERROR_HANDLE_EOF;
            if (!ok) error = last_error();
            break;
        }
        if (got == 0) break;
        total += got;
    }
    SetFilePointerEx(file, here, nullptr, FILE_BEGIN);
    return {ok, total, false, error};
}

uint32_t write_bytes(Handle h, const void* src, uint32_t n, long* error) {
    const auto* in = static_cast<const unsigned char*>(src);
    uint32_t total = 0;
    while (total < n) {
        DWORD put = 0;
        // The count tells what reached the file; a call that moves nothing ends it.
        BOOL wrote = WriteFile(to_win(h), in + total, n - total, &put, nullptr);
        if (put == 0) {
            if (!wrote && error) *error = last_error();
            break;
        }
        total += put;
    }
    return total;
}

// KERNEL32 has no copy between two open handles; the caller reads and writes,
// so no positions are needed and one thread does all.
CopyResult copy_range(KernelPipe&, Handle, uint64_t, Handle, uint64_t, uint64_t) {
    return {0, CopyEnd::declined};
}
void close_pipe(KernelPipe&) {}
int64_t file_position(Handle) { return kNoPosition; }
bool set_file_position(Handle, uint64_t) { return false; }
int64_t file_size(Handle) { return kNoPosition; }
int64_t regular_file_size(Handle h) {
    LARGE_INTEGER size;
    if (GetFileType(to_win(h)) != FILE_TYPE_DISK || !GetFileSizeEx(to_win(h), &size)) return kNoPosition;
    return size.QuadPart;
}
void cut_file(Handle, uint64_t) {}
uint32_t copy_threads() { return 1; }
void run_together(void (*job)(void*), void* const* args, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) job(args[i]);
}
void start_beside(void (*job)(void*), void* arg) { job(arg); }
void wait_beside() {}

void close_handle(Handle h) { CloseHandle(to_win(h)); }

// The message in the user's language, as UTF-8, its line end and closing
// period taken off; a number the system has no words for is shown as one.
void describe_error(long error, char* out, size_t room) {
    if (room == 0) return;
    wchar_t words[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(error), 0, words, sizeof words / sizeof words[0], nullptr);
    while (n > 0 && (words[n - 1] == L'\r' || words[n - 1] == L'\n' || words[n - 1] == L' ' || words[n - 1] == L'.'))
        --n;
    int made = n == 0 ? 0
                      : WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(n), out, static_cast<int>(room - 1),
                                            nullptr, nullptr);
    if (made <= 0) {
        std::snprintf(out, room, "error %ld", error);
        return;
    }
    out[made] = '\0';
}

DirResult make_directory(Handle, const char* path) {
    if (wide_name_or_fail(path, g_name) && CreateDirectoryW(g_name, nullptr)) return {DirStatus::made, 0, false, false};
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        // Only a directory of that name will do; a file is in the way.
        DWORD attributes = GetFileAttributesW(g_name);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return {DirStatus::already_exists, 0, false, false};
    }
    return {DirStatus::failed, static_cast<long>(error), error == ERROR_PATH_NOT_FOUND, blocks_all(error)};
}

}  // namespace pondrel::platform
