#pragma once
// Everything one run keeps, in one place: the window, the header being
// handled, the table, the paths being made, what was made. Fixed-size, so
// nothing is allocated; archive/ and extract/ hold the code that works on it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace pondrel {

inline constexpr uint32_t kWindowSize = 30000;
inline constexpr uint32_t kHeaderSize = 110;
inline constexpr uint32_t kNameBufferSize = 4096;  // 4095 characters and a NUL
// Header, the longest name we keep with its NUL, and the padding after it: a
// full window is topped up before fewer than this many bytes are left, so a
// whole name is always in it.
inline constexpr uint32_t kHeaderReach = kHeaderSize + kNameBufferSize + 3;

// Data past the window that the kernel does not move is read, translated and
// written this much at a time.
inline constexpr uint32_t kChunkSize = 1 << 20;

// Measured on ext4 and tmpfs, writes into one file wait for each other in
// the kernel, so splitting a file's copy over threads only cost time there:
// runs copy on one thread unless `Run::split_above` says otherwise.
inline constexpr uint64_t kNeverSplit = UINT64_MAX;

// Whether the run goes on after a step, or has ended (its exit code is set).
enum class Step { go_on, end };

struct SourceWindow {
    // Page-aligned so the kernel can copy in and out of it at full speed.
    alignas(4096) unsigned char bytes[kWindowSize];
    uint32_t valid = 0;  // bytes at the front that hold source data
    uint32_t pos = 0;    // next byte to examine or consume; may pass `valid`
    // Where `pos` stands in the archive. 64 bits so offsets past 4 GiB print
    // right; data alignment only looks at it mod 4.
    uint64_t offset = 0;
    // What the alignment step added to `offset` since it last stood where
    // `pos` truly is: the end of the data is `offset` less this.
    uint64_t drift = 0;
    // Source offset of bytes[0], found again after every read into the
    // window when first needed; the offset alignment moves does not count.
    uint64_t source_at = 0;
    bool source_at_known = false;
    uint64_t delivered = 0;  // bytes the source has handed over so far
    // The last read stopped short of a full window though the data goes on:
    // at a fault (the next read reports it) or where a pipe has sent no more
    // yet. The window's end is then no end of the data.
    bool cut_short = false;

    bool full() const { return valid == kWindowSize; }
    uint32_t left() const { return pos < valid ? valid - pos : 0; }
};

inline constexpr uint32_t kLookAheadSize = 65536;

// Source bytes past the window, read at an offset for the recovery rules so
// neither the window nor the read position moves.
struct LookAhead {
    unsigned char bytes[kLookAheadSize];
    uint64_t at = 0;           // source offset of bytes[0]
    uint32_t count = 0;        // bytes held
    bool source_ends = false;  // the source ends right after them
    bool refused = false;      // the source cannot be read at an offset
    uint64_t limit = 0;        // window index nothing at or past is looked at
};

struct EntryHeader {
    uint32_t c_ino = 0;
    uint32_t c_mode = 0;
    uint32_t c_nlink = 0;
    uint32_t c_filesize = 0;
    uint32_t c_devmajor = 0;
    uint32_t c_devminor = 0;
    // Read for --preserve alone.
    uint32_t c_uid = 0, c_gid = 0, c_mtime = 0;
    uint32_t c_rdevmajor = 0, c_rdevminor = 0;
    uint32_t c_namesize = 0;
    uint32_t c_check = 0;
    bool has_check = false;  // magic 070702: c_check is the sum of the data bytes
    // How far the name reaches past the header, NUL included: `c_namesize`
    // unless that would run past the data in the window.
    uint32_t name_span = 0;
    uint32_t name_length = 0;
    // How many data bytes a file entry gives its target: `c_filesize`
    // unless a recovery rule found where the data really ends.
    uint32_t data_size = 0;
    // Padding a recovery rule found after that data, passed over with it.
    uint32_t padding_found = 0;
    char name[kNameBufferSize] = {};
    bool cut_off = false;        // the source ends inside the header or before the name's NUL
    bool name_too_long = false;  // no NUL in the first kNameBufferSize bytes
    bool cut_short = false;      // its data ended before data_size bytes came
    uint32_t root_length = 0;    // leading bytes taken off so it is made beneath the start
    uint32_t header_at = 0;      // window index of its signature, until its data is copied
};

// The data of a symbolic link, kept as it is copied when its target text is
// wanted; a longer text than any system takes is cut.
struct LinkText {
    bool keep = false;
    uint32_t length = 0;
    char text[kNameBufferSize] = {};
};

// Room for members waiting for their set's data, and apart from it for
// members holding the data, so neither kind takes the other's.
inline constexpr uint32_t kMaxPendingLinks = 1024;
inline constexpr uint32_t kPendingNameRoom = 256 * 1024;
inline constexpr uint32_t kMaxForgottenSets = 256;

// Members of hard-link sets made empty while they wait for the member that
// carries the set's data, and members written with the data while later
// members may still come; their names are packed one after another.
struct PendingLinks {
    struct Member {
        uint32_t ino, devmajor, devminor;
        uint32_t name_at, name_length;  // in `names`, without a NUL
        platform::FileId file;          // what was made under the name
        bool holds_data;
        uint32_t to_come;  // members of the set not seen yet, for one holding the data
        uint32_t entry;    // its number in the report
    };
    Member members[2 * kMaxPendingLinks];
    uint32_t count = 0;
    uint32_t kind_count[2] = {};  // waiting members, members holding data
    char names[2 * kPendingNameRoom];
    uint32_t names_used = 0;
    uint32_t kind_names[2] = {};
    // Sets whose data member found no room: their later members stay empty,
    // and say so. Past this many, any set still waiting at its end may be one.
    struct SetId {
        uint32_t ino, devmajor, devminor;
    };
    SetId forgotten[kMaxForgottenSets];
    uint32_t forgotten_count = 0;
    bool forgot_more = false;
};

inline constexpr uint32_t kMaxDeferredDirs = 4096;
inline constexpr uint32_t kDeferredNameRoom = 256 * 1024;

// Directories made with --preserve: their modes and times are given back
// at the end, once nothing more is made inside them.
struct DeferredDirs {
    struct Member {
        uint32_t mode, uid, gid, mtime;
        uint32_t name_at, name_length;  // in `names`, without a NUL
        platform::FileId id;            // what was made, checked before it is changed
    };
    Member members[kMaxDeferredDirs];
    uint32_t count = 0;
    char names[kDeferredNameRoom];
    uint32_t names_used = 0;
};

struct TranslationTable {
    unsigned char to[256];  // the byte at index b replaces every byte b
    bool active = false;    // set only by activate_table, which fills `pairs`
    // `to` applied to both bytes of every 16-bit value: half the lookups per
    // byte, which is most of what translation costs.
    uint16_t pairs[65536];
};

// What the run made and passed over, for the closing summary.
struct RunCounts {
    unsigned long files_made = 0;
    unsigned long dirs_made = 0;
    unsigned long not_made = 0;       // entries refused or that could not be made
    unsigned long long skipped = 0;   // bytes the scan passed over as junk
    unsigned long lost_files = 0;     // files written with bytes lost to damage
    // Something the source held did not come out whole: a file cut short, a
    // damaged stream, a stream or a link set left out. Entries not made
    // count too, through not_made.
    bool lost = false;
};

// The kinds of compressed stream the scan knows by their magic numbers.
enum class Packing : uint8_t { none, gzip, zstd, xz, lzma, lz4, lz4_legacy, bzip2, lzop };
inline constexpr size_t kPackings = static_cast<size_t>(Packing::lzop) + 1;

// Source bytes read from the file but not yet in the window: what a trial of a
// stream read ahead, or what followed a stream's end. While a stream is open
// it is the decoder's input, refilled from the file. Allocated once, lazily.
struct OuterBytes {
    unsigned char* bytes = nullptr;
    uint32_t capacity = 0;
    uint32_t valid = 0;  // bytes at the front that hold source data
    uint32_t pos = 0;    // next byte to hand out
    bool keep_all = false;  // a stream is on trial: nothing may be dropped yet
    // On trial, the window's bytes from the magic on come first and are read
    // where they are: `window` to `window + window_len`.
    const unsigned char* window = nullptr;
    uint32_t window_len = 0;
    uint32_t window_pos = 0;
    uint32_t trial_pos = 0;  // `pos` when the trial began: the first byte read ahead
    // The window's bytes from `copied_from` on are copied in front of the
    // bytes read ahead, from `copied_at`.
    uint32_t copied_from = 0;
    uint32_t copied_at = 0;
    // A stream passed over keeps its bytes from the magic at `held_at` on
    // while they fit, so it can be read again from the byte after the magic.
    bool holding = false;
    uint32_t held_at = 0;
    long read_error = 0;  // the system's reason for the last read of the file that failed
    OuterBytes() = default;
    OuterBytes(const OuterBytes&) = delete;
    OuterBytes& operator=(const OuterBytes&) = delete;
    ~OuterBytes() { delete[] bytes; }
    uint32_t left() const { return valid - pos; }
};

// Unpacked bytes whose values damage took, by their offset in the unpacked
// stream; they hold NUL wherever they are handed out.
struct LostSpan {
    uint64_t at = 0;
    uint64_t count = 0;
};

// Damage a decoder went on after: reported once the extraction reaches
// `unpacked_at`, the unpacked offset of the first byte after it.
struct ResumeEvent {
    uint64_t unpacked_at = 0;
    uint64_t failed_at = 0;  // outer offsets, from the stream's first byte
    uint64_t resume_at = 0;
    bool realign = false;    // the bytes lost are of unknown length
    // Unpacked bytes from here to `unpacked_at` decoded, but the check that
    // would have vouched for them (the member's, the frame's, the block's)
    // never held.
    uint64_t unchecked_from = 0;
    // Those bytes came before an error and may be wrong: a file whose header
    // is among them does not run on into the resume.
    bool ends_data = false;
};

// A file made from unpacked bytes that no check has vouched for yet: named
// if the check covering them fails. Its name is in FilesAwaitingCheck::names.
struct AwaitingFile {
    uint32_t name_at = 0;
    uint64_t from = 0, to = 0;  // its data, unpacked offsets
    bool counted = false;       // among the files the summary calls made
    uint32_t entry = 0;         // its number in the report
};

struct FilesAwaitingCheck {
    std::vector<AwaitingFile> files;
    std::vector<char> names;
    void clear() {
        files.clear();
        names.clear();
    }
};

// What damage left in the unpacked bytes handed out so far, in order. Only
// ever filled after damage, so intact streams allocate nothing here.
struct DamageRecord {
    std::vector<LostSpan> lost;
    std::vector<ResumeEvent> resumes;
    size_t said = 0;          // resumes already reported
    bool realign = false;     // the next header found is taken as aligned
    // Every unpacked byte before this passed its check or was reported.
    uint64_t checked_to = 0;
    // The failed stretch reported last (maybe empty), which the file being
    // written may still reach into or end at.
    LostSpan failed;
    bool failure_said = false;
    FilesAwaitingCheck awaiting;
    // The file last cut short by the end of its bytes, which a failure
    // reported where it was cut names.
    AwaitingFile cut;
    std::vector<char> cut_name;
    void clear() {
        lost.clear();
        resumes.clear();
        said = 0;
        realign = false;
        checked_to = 0;
        failed = {};
        failure_said = false;
        awaiting.clear();
        cut = {};
        cut_name.clear();
    }
};

struct Run;

// A compressed stream whose unpacked bytes feed the window, and what the scan
// needs to know about where it stands in the outer source.
struct StreamRecord {
    bool open = false;         // the window is fed with unpacked bytes
    bool at_boundary = true;   // start of the source, or a trailer and NULs since
    bool finished = false;     // the decoder has nothing more to give
    bool damaged = false;      // it stopped at corrupt data or at the source's end
    // A stream ended at damage with no point to go on from: until a sound
    // header turns up, what follows is the stream's rest, not an archive.
    bool strict_after = false;
    Packing packing = Packing::none;
    uint64_t start = 0;        // outer offset of its first byte
    int64_t start_in_file = -1;  // the magic's offset in a source read at offsets, else -1
    uint64_t start_drift = 0;  // the outer offsets' drift there, back once it ends
    uint64_t taken = 0;        // outer bytes the decoder has taken
    uint64_t unpacked = 0;     // unpacked bytes handed to the window
    uint64_t failed_at = 0;    // outer bytes, from `start`, where decoding last failed
    DamageRecord damage;
    // For each packing, the outer offset up to which a search for a point to
    // go on from, made by a stream damaged with nowhere to go on, looked:
    // a stream of that kind failing in its first block before it has none
    // either, so junk made of such headers is searched once.
    uint64_t searched_to[kPackings] = {};
    // Where lose_bytes puts its marks during an unpack call, and the unpacked
    // offset of that call's dst[0]; null while no marks are wanted (a trial).
    std::vector<LostSpan>* lost_sink = nullptr;
    // For each packing, the outer offset up to which a decoder's own search
    // for a resume point looked and found none: a later search that starts
    // before it goes on from there, so no byte is searched twice.
    uint64_t found_none_to[kPackings] = {};
    // The file offset up to which a scan for an xz footer with these flags,
    // at offsets of this remainder by 4, found none: junk of stream headers
    // scans the file once, not once a header. Once it reached the file's end
    // and the file's last bytes are no such footer, nothing is read again.
    struct FooterScan {
        uint64_t from = 0, to = 0;
        unsigned char flags[2] = {};
        uint8_t phase = 0;
        bool to_end = false;
        bool no_tail_footer = false;
    } xz_footers;
    uint64_t sink_base = 0;
    // The decoder's own: the first unpacked byte no check has vouched for yet.
    uint64_t unchecked_from = 0;
    // The extraction's: where the data of the entry last met starts.
    uint64_t data_from = 0;
    uint64_t needs = 0;        // memory its decoder asked for past the cap, else 0
    bool read_fault = false;   // the outer source failed after the last bytes handed out
    unsigned char head[6] = {};  // what the trial unpacked, handed out first
    uint32_t head_count = 0;
    uint32_t head_pos = 0;
    void* decoder = nullptr;   // the format's state, made once per stream
    void (*release)(void*) = nullptr;
    void* ahead = nullptr;     // the thread that unpacks ahead, and its buffers
    // Called on that thread before a read of a pipe that may wait: what it
    // unpacked so far is handed on first.
    void (*before_wait)(Run&) = nullptr;
    void (*release_ahead)(void*) = nullptr;
    OuterBytes outer;
    StreamRecord() = default;
    StreamRecord(const StreamRecord&) = delete;
    StreamRecord& operator=(const StreamRecord&) = delete;
    ~StreamRecord() {
        if (ahead) release_ahead(ahead);  // stops the thread before its decoder goes
        if (decoder) release(decoder);
    }
};

// The part of the source being walked, for --examine, -P and -s.
struct PartRecord {
    uint32_t number = 0;       // counted from 1 across the run
    uint32_t listed = 0;       // parts ended so far, as --examine lists them
    bool picked = true;        // -P names it: its entries are taken
    bool open = false;
    bool plain = false;        // a plain archive, else a compressed stream
    const char* kind = "";     // as the line names it
    uint64_t start = 0;        // outer offset of its first byte
    unsigned long entries = 0;
    // The run's counts when it began, so damage inside it shows.
    bool lost_before = false;
    unsigned long long skipped_before = 0;
    unsigned long not_made_before = 0, lost_files_before = 0;
};

// With --salvage, each stretch the scan passes over is kept as a file beneath
// lost+found: the stretch being kept, where such files go, what was kept.
inline constexpr uint32_t kSalvageHead = 8;  // bytes that tell what kind of file a stretch starts
inline constexpr uint32_t kSalvageNameRoom = 80;
struct SalvageRecord {
    bool open = false;       // a stretch is being kept
    bool in_stream = false;  // it lies in a stream's unpacked bytes
    uint64_t at = 0;         // its first byte, as the lines print offsets
    uint64_t stream_at = 0;  // the stream's first byte in the source
    uint64_t count = 0;
    unsigned char head[kSalvageHead] = {};
    uint32_t head_count = 0;
    platform::Handle file = platform::kNoHandle;
    bool file_failed = false;  // could not be made: the rest of the stretch is passed over
    char name[kSalvageNameRoom] = {};  // as made, beneath the target
    // The directory, chosen at the first stretch kept: lost+found, unless an
    // entry of that name came first or something else has that name.
    platform::Handle dir = platform::kNoHandle;
    const char* dir_name = nullptr;
    bool dir_failed = false;
    bool archive_named = false;  // an entry named lost+found or beneath it was made
    // The data being passed over is an entry's that no file takes (a
    // directory's or a special file's): kept as a stretch of its own.
    bool entry_data = false;
    unsigned long kept = 0;
    unsigned long long kept_bytes = 0;
    platform::FileId file_id;  // the stretch's own file, taken back when it joins a cut file
    platform::FileId dir_made;  // the directory, when this run made it: taken back while empty
    // A file whose data a resume of unknown length cut short, held open until
    // the scan shows whether the stretch after the resume is its tail.
    struct CutFile {
        platform::Handle file = platform::kNoHandle;
        uint64_t cut_at = 0;     // where its data stopped, as the lines print offsets
        uint64_t stream_at = 0;  // in the stream that starts there
        uint64_t missing = 0;    // bytes its header's size still asks for
        uint32_t padding = 0;    // the alignment after all of them
        bool restore = false;    // -p: its attributes again once its bytes changed
        platform::Attributes attributes = {};
        char name[kNameBufferSize] = {};
    } cut;
    bool joining = false;   // the stretch under way starts where the cut file stopped
    bool pad_clean = true;  // ... and its bytes past what the file misses are NUL
};

// One buffer for the run, in static storage: its pages are only touched by
// runs that need it. Page-aligned so reads and writes from it stay fast.
struct ChunkBuffer {
    alignas(4096) unsigned char bytes[kChunkSize];
};

inline constexpr uint32_t kMaxPatterns = 256;

// Shell patterns of --include or --exclude, pointing into the arguments.
struct PatternList {
    const char* patterns[kMaxPatterns];
    uint32_t count = 0;
};

// What the entries become: made beneath the directory, listed by name,
// their data put on standard output, or only the source's parts shown.
enum class Output : uint8_t { directory, list, to_stdout, examine };

// How --examine shows the parts: a table, tab-separated lines, or their count.
enum class ExamineForm : uint8_t { table, raw, count };

inline constexpr uint32_t kMaxPartRanges = 256;
inline constexpr uint32_t kNoLastPart = UINT32_MAX;

// The parts -P picks, counted from 1: ranges `first` to `last`, both in.
struct PartList {
    struct Range {
        uint32_t first, last;
    };
    Range ranges[kMaxPartRanges];
    uint32_t count = 0;  // none: every part
};

struct RunOptions {
    const char* source_path = nullptr;
    const char* translator_path = nullptr;  // null: no translation
    bool ignore_errors = false;             // warnings do not wait for a key
    // The most one stream's decoder may take: enough for what xz -9e, lzma -9
    // and zstd --ultra -22 write; a stream asking for more is passed over.
    uint32_t stream_memory_mib = 256;
    bool no_wait = false;                   // nothing waits for a key
    bool progress = true;                   // a long run shows its progress line
    bool quiet = false;                     // only errors, warnings and the summary
    bool verbose = false;                   // a listing shows what `cpio -tv` does
    bool numeric_ids = false;               // ... with owners and groups as numbers
    bool preserve = false;                  // links, modes, times; owners and devices as root
    Output output = Output::directory;
    const char* directory = nullptr;        // made and worked beneath; null: the current one
    PatternList includes;                   // none: every entry is taken
    PatternList excludes;
    // Threads that make files: 1 makes everything on the thread that reads,
    // and start-up sets what the machine has unless told.
    uint32_t threads = 1;
    // What has an entry's name already: kept (-k), or kept unless the entry
    // is newer; otherwise replaced.
    bool keep_old = false;
    bool keep_newer = false;
    ExamineForm examine_form = ExamineForm::table;
    PartList parts;
    const char* subdir = nullptr;  // -s: each part beneath this name and its number
    const char* report = nullptr;  // --report: the file the run is told in, "-" standard output
    bool salvage = false;          // stretches passed over are kept beneath lost+found
};

struct Run {
    RunOptions options;
    TranslationTable table;
    SourceWindow window;
    LookAhead ahead;
    EntryHeader header;
    bool header_due = false;  // the scan starts right after an entry
    char dir_path[kNameBufferSize] = {};  // the directory being made
    PendingLinks links;
    LinkText link_text;
    DeferredDirs deferred_dirs;
    RunCounts counts;
    StreamRecord stream;
    PartRecord part;
    SalvageRecord salvage;
    platform::KernelPipe pipes[platform::kMaxCopyThreads];  // one per copying thread
    ChunkBuffer chunk;
    uint64_t split_above = kNeverSplit;  // bytes past the window that a split copy needs
    platform::Handle source = platform::kNoHandle;
    // Everything is made beneath the directory current when extraction began,
    // or with -s beneath the current part's own directory made in it.
    platform::Handle start_dir = platform::kNoHandle;
    platform::Handle top_dir = platform::kNoHandle;
    uint32_t dir_part = 0;  // the part start_dir was entered for, 0: none yet
    platform::FileId source_id;  // never opened as a target
    // What the current entry's directory, link or node left under its name.
    platform::FileId made_id;
    bool root_note_said = false;
    uint32_t largest_size = 0;  // largest c_filesize of any header read
    uint32_t data_sum = 0;      // sum of the bytes of the file being copied, for c_check
    // Any archive at all was met in the source: a newc header, or a stream
    // we could read one from. Without one the run ends with an error.
    bool found_archive = false;
    int exit_code = 0;
    // Set once the run has ended: nothing more is printed, waited for or made.
    bool ended = false;
    // The workers that make files beside the scan, when there are any, and
    // what a fatal stop asks of them before the run's last lines.
    void* file_workers = nullptr;
    void (*before_stop)(Run&) = nullptr;
    // Takes back what is under way and has no line yet, before a stop signal ends the run.
    void (*before_signal_stop)(Run&) = nullptr;
};

}  // namespace pondrel
