#include "core/progress.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/human_size.h"
#include "core/say.h"

namespace pondrel {

namespace {

using Clock = std::chrono::steady_clock;

// A run shorter than this never shows the line; once shown it is drawn
// again at most this often.
constexpr auto kFirstAfter = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// Entries are cheap: the clock is looked at once for this many of them.
constexpr uint64_t kEntriesPerLook = 16;

struct Progress {
    bool on = false;
    bool shown = false;
    platform::Handle source = platform::kNoHandle;
    bool by_position = false;  // a file whose position tells what was read
    int64_t size = platform::kNoPosition;
    uint64_t entries = 0;
    Clock::time_point start, next;
};

Progress g_progress;
std::atomic<uint64_t> g_counted{0};

// Where the lines go and where the person looks are one place only when
// both are this terminal; with -q only errors and the summary go there, and
// each first erases the line.
bool wanted_on_terminal(const RunOptions& options) {
    if (!options.progress || !platform::is_terminal(platform::Stream::error)) return false;
    bool out_terminal = platform::is_terminal(platform::Stream::out);
    // File data on the terminal would run through the line.
    if (options.output == Output::to_stdout && out_terminal) return false;
    if (options.quiet) return true;
    return lines_stream() == platform::Stream::out && !out_terminal;
}

uint64_t bytes_read(const Progress& p) {
    if (!p.by_position) return g_counted.load(std::memory_order_relaxed);
    int64_t at = platform::file_position(p.source);
    return at < 0 ? 0 : static_cast<uint64_t>(at);
}

void draw(Progress& p, Clock::time_point now) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - p.start).count();
    char line[kProgressRoom];
    progress_text(bytes_read(p), p.size, p.entries, static_cast<uint64_t>(elapsed), line);
    platform::show_status_line(platform::Stream::error, line, std::strlen(line));
    p.shown = true;
    p.next = now + kRedrawEvery;
}

void look(Progress& p) {
    Clock::time_point now = Clock::now();
    if (now >= p.next) draw(p, now);
}

// Bytes a second over `ms` milliseconds, without overflow.
uint64_t per_second(uint64_t bytes, uint64_t ms) {
    if (ms == 0) return 0;
    uint64_t whole = bytes / ms;
    if (whole > UINT64_MAX / 1000) return UINT64_MAX;
    return whole * 1000 + bytes % ms * 1000 / ms;
}

}  // namespace

void start_progress(const Run& run) {
    Progress& p = g_progress;
    p = Progress{};
    g_counted.store(0, std::memory_order_relaxed);
    if (!wanted_on_terminal(run.options)) return;
    p.on = true;
    p.source = run.source;
    p.size = platform::regular_file_size(run.source);
    p.by_position = p.size != platform::kNoPosition && platform::file_position(run.source) != platform::kNoPosition;
    p.start = Clock::now();
    p.next = p.start + kFirstAfter;
}

void count_source_bytes(uint64_t n) { g_counted.fetch_add(n, std::memory_order_relaxed); }

void progress_entry() {
    Progress& p = g_progress;
    if (!p.on) return;
    if (++p.entries % kEntriesPerLook == 0) look(p);
}

void progress_read() {
    if (g_progress.on) look(g_progress);
}

void clear_progress() {
    Progress& p = g_progress;
    if (!p.shown) return;
    p.shown = false;
    platform::show_status_line(platform::Stream::error, "", 0);
}

void end_progress() {
    clear_progress();
    g_progress.on = false;
}

void progress_text(uint64_t read, int64_t size, uint64_t entries, uint64_t elapsed_ms, char (&out)[kProgressRoom]) {
    char done[kHumanSizeRoom], whole[kHumanSizeRoom], rate[kHumanSizeRoom];
    human_size(read, done);
    human_size(per_second(read, elapsed_ms), rate);
    auto count = static_cast<unsigned long long>(entries);
    if (size < 0) {
        std::snprintf(out, sizeof out, "  %s read, %llu entries, %s/s", done, count, rate);
        return;
    }
    human_size(static_cast<uint64_t>(size), whole);
    std::snprintf(out, sizeof out, "  %s of %s, %llu entries, %s/s", done, whole, count, rate);
}

}  // namespace pondrel
