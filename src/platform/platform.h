#pragma once
// The few file, directory and console operations the tool uses. Everything
// above this layer is platform-neutral; one implementation is linked in.
#include <cstddef>
#include <cstdint>

namespace pondrel::platform {

using Handle = long;
inline constexpr Handle kNoHandle = -1;

// Each failure below gives the system's own error number (errno, or
// GetLastError on Windows) where it asks for one; 0 when none was met.
// kNoHandle when it cannot be opened, with the error in `error`.
Handle open_for_reading(const char* path, long* error = nullptr);
// A file the user named for the tool to write, by its path as given, made or
// cut to length 0; kNoHandle when it cannot be. Its handle leaves the number
// the source's note prints as it was.
Handle create_for_writing(const char* path);
// The process's own standard input and output, as handles that read and
// write bytes unchanged.
Handle standard_input();
Handle standard_output();

// Which file an open handle reads: device and inode, or volume and file
// index. Known only for regular files.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool known = false;
};
FileId identify(Handle h);

// Targets and directories are made beneath the directory that was current
// when the run began, never through a link that leads out of it. kNoHandle
// when it cannot be held: the current directory is then used by name.
Handle hold_start_directory();
// The directory `name` (one part) right in `start`, made when missing, as
// the start of what follows: in `dir`, or on Windows as the current
// directory. Never a link, wherever it leads: anything there but a
// directory fails, with the system's error number in `error`.
bool enter_subdirectory(Handle start, const char* name, Handle& dir, long& error);
// The same, but the current directory stays: `dir` is the directory to make
// names in, or on Windows kNoHandle, names in it then given by their path
// from the current directory.
bool hold_subdirectory(Handle start, const char* name, Handle& dir, long& error);

enum class TargetStatus {
    opened,
    escapes,     // the name, through a link already there, leads out
    not_a_file,  // something already there is no regular file: never written
    is_spared,   // the name is the `spare` file: never opened for writing
    failed,
};
struct TargetResult {
    Handle handle;  // kNoHandle unless opened
    TargetStatus status;
    // The regular file the name held before, when it held one: the same file
    // as `handle` when cut in place, another when the name was replaced.
    FileId previous = {};
    long error = 0;  // when failed
};
// Opens a target for writing: a missing one is created, an existing file is
// cut to length 0, or replaced by a new file when it has other names, so no
// other name of it ever changes. What already has the name is looked at
// before any open for writing: never blocks on it, never opens a FIFO or a
// device, and never cuts the `spare` file (the source).
TargetResult open_target(Handle start, const char* name, const FileId& spare = {});
enum class LinkEnd {
    linked,     // or copied
    same_file,  // both names lead to one file already: nothing was done
    failed,     // `name` is left as it was
    swapped,    // `existing` is no longer the file `existing_id` says: nothing was done
};
// Gives the file `existing` (the run made it: `existing_id`, when known)
// the second name `name`, replacing what `name` was in one step; where the
// file system cannot link, `name` gets a copy of its bytes. Both names are
// beneath `start`, as for open_target.
// `error`: why it failed.
LinkEnd link_or_copy(Handle start, const char* existing, const FileId& existing_id, const char* name,
                     long* error = nullptr);
// The copy half of link_or_copy.
LinkEnd copy_file(Handle start, const char* existing, const FileId& existing_id, const char* name,
                  long* error = nullptr);
// Whether anything has the name beneath `start` (a link itself, never
// followed), and its modification time when it does.
bool name_taken(Handle start, const char* name, int64_t& mtime);
// Whether both names, beneath `start`, lead to one existing file.
bool same_file(Handle start, const char* a, const char* b);
// A new file by that name, made only when nothing has the name yet, for a
// worker thread: safe to call on several threads at once. kNoHandle when
// anything is in the way or the platform cannot do it without shared state;
// nothing is made then, so the caller can ask open_target afterwards.
Handle create_new_target(Handle start, const char* name);
// Whether create_new_target can make files at all, so that workers pay.
bool makes_files_on_threads();
// Takes a file made by create_new_target, or an empty directory made by
// make_directory, away again: through its parent opened beneath `start`, and
// only while the name still is `made`. False, with nothing done, when the name
// no longer leads to that very file.
bool remove_made(Handle start, const char* name, const FileId& made, bool directory);
// False when the system reports only now that written data did not reach
// the file (a quota or a network file system does so at close).
bool close_target(Handle h, long* error = nullptr);

struct ReadResult {
    bool ok;
    uint32_t count;  // 0 with ok set means end of file
    // The bytes stop short, not at the end: at a fault, which the next read
    // meets again and reports, or where a stream's pipe has sent no more yet.
    bool cut = false;
    long error = 0;  // the read that failed, whether or not bytes came before it
};
// Reads until `n` bytes are in or the source ends, so a pipe's short reads
// never look like the end of the archive.
ReadResult read_bytes(Handle h, void* dst, uint32_t n);
// As read_bytes for a pipe, but once some bytes came (or at once when not
// `wait`) it stops where the pipe holds no more for now, with `cut` set.
ReadResult read_available(Handle h, void* dst, uint32_t n, bool wait);
// Returns how many bytes reached the file; fewer than `n` means it failed,
// with the reason in `error` (0 when the system wrote nothing and said nothing).
uint32_t write_bytes(Handle h, const void* src, uint32_t n, long* error = nullptr);
// Reads up to `n` bytes at byte `offset` of a regular file, leaving its read
// position where it was; fails on pipes and anything else without offsets.
ReadResult read_bytes_at(Handle h, void* dst, uint32_t n, uint64_t offset);
void close_handle(Handle h);

// A pipe the kernel moves pages through from the source to a target; made
// at its first use in a run and closed at the normal end.
struct KernelPipe {
    Handle read_end = kNoHandle;
    Handle write_end = kNoHandle;
    uint32_t size = 0;  // what the pipe holds at once
};

enum class CopyEnd {
    done,          // every byte asked for moved
    source_ended,  // the source has no more bytes
    declined,      // nothing moved: the caller must read and write these itself
    failed,        // an error after `moved` bytes; reading or writing again shows it
};
struct CopyResult {
    uint64_t moved;
    CopyEnd end;
    long error = 0;  // when failed
};
// Moves `n` bytes from `source` at offset `from` to `target` at offset `to`
// inside the kernel; neither handle's position changes, so several calls may
// run at once on different ranges, each with its own pipe.
CopyResult copy_range(KernelPipe& pipe, Handle source, uint64_t from, Handle target, uint64_t to, uint64_t n);
void close_pipe(KernelPipe& pipe);

inline constexpr int64_t kNoPosition = -1;
// kNoPosition where the handle cannot seek or the platform copies no ranges.
int64_t file_position(Handle h);
bool set_file_position(Handle h, uint64_t at);
// The size of a regular file, or kNoPosition, as for file_position.
int64_t file_size(Handle h);
// The size of a regular file on every platform, to show how much of it was
// read; kNoPosition for anything else.
int64_t regular_file_size(Handle h);
// Cuts a file back to `size` bytes, so what a copy left is a whole prefix.
void cut_file(Handle h, uint64_t size);

inline constexpr uint32_t kMaxCopyThreads = 4;
// How many threads may copy ranges of one file at once, 1 to kMaxCopyThreads.
uint32_t copy_threads();
// Runs `job` on each of `count` arguments (at most kMaxCopyThreads) at once,
// the first on the calling thread, and returns when every one has finished.
void run_together(void (*job)(void*), void* const* args, uint32_t count);
// Starts `job` on a second thread, kept for the rest of the process, while
// the caller goes on with something else; where no thread can be had, it runs
// at once. One job at a time: wait_beside returns once it has finished. The
// job may itself call run_together.
void start_beside(void (*job)(void*), void* arg);
void wait_beside();

enum class DirStatus { made, already_exists, escapes, failed };
struct DirResult {
    DirStatus status;
    long error;           // the platform's error number when failed
    bool missing_parent;  // failed because a directory above is not there
    // Failed for a reason no later entry escapes either (no permission, a
    // full or read-only disk, an I/O fault), not because of this name.
    bool blocks_all;
    // What has the name now, its last part not followed, when made or there
    // already; later acts on the name check it is still this.
    FileId id = {};
};
DirResult make_directory(Handle start, const char* path);

// What --preserve gives back of an entry, from its header.
struct Attributes {
    uint32_t mode;  // permission bits, with setuid, setgid and sticky
    uint32_t uid, gid;
    int64_t mtime;  // seconds since 1970
    bool owners;    // give the owners too (only a superuser may)
};
bool is_superuser();
// Whether symbolic links can be made here at all.
bool makes_symlinks();
// From now on a link met on the way to any name beneath the start is never
// followed: the name escapes. Links an archive made must not carry later
// entries anywhere.
void follow_no_links();
// A symbolic link `name` beneath `start` holding `text`, in place of a file
// or link of that name; the link itself is never followed.
DirResult make_symlink(Handle start, const char* name, const char* text);
// A device node (as `mode`'s type bits say) or a FIFO `name` beneath `start`.
DirResult make_special(Handle start, const char* name, uint32_t mode, uint32_t rdev_major, uint32_t rdev_minor);
// On a file still open for writing: owners, then mode, then time.
void restore_open_file(Handle h, const Attributes& a);
// On what has the name beneath `start`, a link itself never followed, and
// only while it is still `made` (when known); false, with nothing changed,
// when the name no longer leads to that very file.
bool restore_named(Handle start, const char* name, const FileId& made, const Attributes& a);

// How this platform splits a name into parts, and how many leading bytes of
// a name make it start at a root or drive rather than the current directory.
bool is_separator(char c);
uint32_t root_length(const char* name);
// Whether a part of a name (`length` bytes, no separator) cannot be held as
// a file of that very name: a device, a stream, a name the system trims.
bool is_unholdable_part(const char* part, size_t length);
// Makes `_` of each byte in `name` a file name here cannot hold, and of a
// part's last dot or blank, which the system would drop; none when a part
// is a device, which stays refused. Returns how many were made `_`.
uint32_t mend_unholdable(char* name);
// When `name` is already there under another spelling (the file system does
// not tell case apart), `on_disk` (room for as long a name) gets that
// spelling, with `name`'s separators.
bool spelled_otherwise(const char* name, char* on_disk);

// The name the system's user database gives a user or group id, as much of
// it as `room` holds with its NUL; false when it has none. One thread only.
bool user_name(uint32_t uid, char* out, size_t room);
bool group_name(uint32_t gid, char* out, size_t room);

// Makes `path` (and any missing directory above it) and makes it the
// current directory, so the run works beneath it; false with the system's
// error number in `error`.
bool enter_directory(const char* path, long& error);

// The system's own words for error number `error`, in UTF-8, without a
// line end or a closing period, as much as `room` holds with its NUL.
void describe_error(long error, char* out, size_t room);

// Called once at start-up: a reader that goes away must not kill the run
// (SIGPIPE is ignored), so no entry is lost to a closed pipe.
void prepare_output();
enum class Stream { out, error };
// Puts the whole text on standard output (or error) at once, waiting while
// a non-blocking output is full; once its reader has gone, prints nothing
// more there.
void print_to(Stream stream, const char* text, size_t n);
inline void print(const char* text, size_t n) { print_to(Stream::out, text, n); }
// Whether standard output (or error) is a terminal or console a person sees.
bool is_terminal(Stream stream);
// On such a terminal: puts `text` (one line, no line end) at the start of the
// line the cursor is on, over what it held, and erases the rest of it; cut
// to the terminal's width. With `n` 0 it only erases that line.
void show_status_line(Stream stream, const char* text, size_t n);
// From now on an interrupt, a terminate or a hang-up (where not ignored when
// the run began) is only noted, so the run can take back what it had under
// way and end itself; blocking reads and the key wait return early then.
void catch_stop_signals();
// The number of the first such signal, or 0 while none came.
int stop_signal();
// Ends the process at once with `code`, whatever threads are still running.
[[noreturn]] void end_process(int code);

// Threads started while one of these lives take none of the signals the run
// catches: those always land on the main thread, which acts on them and
// whose waits they must end. Another thread may be parked where a handler
// never runs (a sanitizer defers it until the thread's next library call).
class SignalsKeptFromNewThreads {
public:
    SignalsKeptFromNewThreads();
    ~SignalsKeptFromNewThreads();
    SignalsKeptFromNewThreads(const SignalsKeptFromNewThreads&) = delete;
    SignalsKeptFromNewThreads& operator=(const SignalsKeptFromNewThreads&) = delete;

private:
    [[maybe_unused]] alignas(8) unsigned char saved_[128];  // the starting thread's own mask (POSIX)
};

// Waits for one key on the terminal or console itself, not on standard
// input; returns at once unless `shown_on`, where the prompt went, is that
// terminal or console and it can be read, so nobody is asked for a key they
// cannot see.
void wait_for_key(Stream shown_on = Stream::out);

}  // namespace pondrel::platform
