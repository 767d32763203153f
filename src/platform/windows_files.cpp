// File and directory operations on KERNEL32 handles.
#include <windows.h>

#include <cstdint>

#include "platform/platform.h"

namespace pondrel::platform {

namespace {

// Kernel handle values fit in 32 bits, so a long holds them both ways and
// INVALID_HANDLE_VALUE comes out as kNoHandle.
Handle from_win(HANDLE h) { return static_cast<Handle>(reinterpret_cast<intptr_t>(h)); }
HANDLE to_win(Handle h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }

Handle open_target(const char* name, DWORD disposition) {
    return from_win(CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

Handle open_for_reading(const char* path) {
    return from_win(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The current directory is used by name: the tool never changes it.
Handle hold_start_directory() { return kNoHandle; }

// Truncating, then creating, rather than CREATE_ALWAYS, which treats an
// existing hidden or system file differently. A device answering to the
// name is never written.
TargetResult open_target(Handle, const char* name) {
    Handle target = open_target(name, TRUNCATE_EXISTING);
    if (target == kNoHandle) target = open_target(name, OPEN_ALWAYS);
    if (target == kNoHandle) return {kNoHandle, TargetStatus::failed};
    if (GetFileType(to_win(target)) != FILE_TYPE_DISK) {
        CloseHandle(to_win(target));
        return {kNoHandle, TargetStatus::not_a_file};
    }
    return {target, TargetStatus::opened};
}

// Data cached by a network redirector may be refused only now.
bool close_target(Handle h) { return CloseHandle(to_win(h)) != 0; }

ReadResult read_bytes(Handle h, void* dst, uint32_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    uint32_t total = 0;
    while (total < n) {
        DWORD got = 0;
        // Only the value 1 is success; a pipe's writer closing reads as the end.
        BOOL result = ReadFile(to_win(h), out + total, n - total, &got, nullptr);
        if (result != 1) {
            if (GetLastError() == ERROR_BROKEN_PIPE) break;
            return {false, total};
        }
        if (got == 0) break;
        total += got;
    }
    return {true, total};
}

uint32_t write_bytes(Handle h, const void* src, uint32_t n) {
    const auto* in = static_cast<const unsigned char*>(src);
    uint32_t total = 0;
    while (total < n) {
        DWORD put = 0;
        // The count tells what reached the file; a call that moves nothing ends it.
        WriteFile(to_win(h), in + total, n - total, &put, nullptr);
        if (put == 0) break;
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
void cut_file(Handle, uint64_t) {}
uint32_t copy_threads() { return 1; }
void run_together(void (*job)(void*), void* const* args, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) job(args[i]);
}

void close_handle(Handle h) { CloseHandle(to_win(h)); }

DirResult make_directory(Handle, const char* path) {
    if (CreateDirectoryA(path, nullptr)) return {DirStatus::made, 0, false};
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return {DirStatus::already_exists, 0, false};
    return {DirStatus::failed, static_cast<long>(error), error == ERROR_PATH_NOT_FOUND};
}

}  // namespace pondrel::platform
