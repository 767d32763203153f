// Floor of the ways the kernel can move file data out of a newc archive,
// without any extractor around them: every file's data is copied to its own
// target by one method, and the wall time printed.
//
//   copy_probe ARCHIVE OUTDIR METHOD [THREADS]
//   METHOD: window (read/write through 30000 bytes), cfr (copy_file_range
//   from the real offsets), cfr-aligned (copy_file_range of the same sizes
//   from page-aligned offsets), splice (through a 1 MiB pipe), whole (the
//   archive in one copy_file_range, as `cat` does), files (whole files spliced
//   on THREADS threads at once, each thread its own targets), mapped (each
//   target mapped 1 MiB at a time and filled by pread), translated (pread
//   into a 1 MiB buffer, the pair table, pwrite)
//   THREADS > 1 splits each file into that many ranges, one thread each.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Entry {
    off_t data_at;
    size_t size;
};

std::vector<Entry> data_ranges(int fd) {
    std::vector<Entry> out;
    off_t at = 0;
    char head[110];
    while (pread(fd, head, 110, at) == 110 && std::memcmp(head, "0707", 4) == 0) {
        auto field = [&](int o) { return std::strtoul(std::string(head + o, 8).c_str(), nullptr, 16); };
        size_t size = field(54), namesize = field(94);
        off_t data_at = (at + 110 + static_cast<off_t>(namesize) + 3) / 4 * 4;
        if (size > 0) out.push_back({data_at, size});
        at = (data_at + static_cast<off_t>(size) + 3) / 4 * 4;
    }
    return out;
}

void copy_window(int src, int dst, off_t from, off_t to, size_t n) {
    static thread_local char buf[30000];
    while (n > 0) {
        ssize_t got = pread(src, buf, n < sizeof buf ? n : sizeof buf, from);
        if (got <= 0) break;
        if (pwrite(dst, buf, static_cast<size_t>(got), to) != got) break;
        from += got;
        to += got;
        n -= static_cast<size_t>(got);
    }
}

void copy_cfr(int src, int dst, off_t from, off_t to, size_t n) {
    while (n > 0) {
        ssize_t moved = copy_file_range(src, &from, dst, &to, n, 0);
        if (moved <= 0) break;
        n -= static_cast<size_t>(moved);
    }
}

void copy_splice(int src, int dst, off_t from, off_t to, size_t n) {
    int p[2];
    if (pipe(p) != 0) return;
    fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
    while (n > 0) {
        ssize_t got = splice(src, &from, p[1], nullptr, n < (1u << 20) ? n : 1u << 20, SPLICE_F_MOVE);
        if (got <= 0) break;
        n -= static_cast<size_t>(got);
        while (got > 0) {
            ssize_t put = splice(p[0], nullptr, dst, &to, static_cast<size_t>(got), SPLICE_F_MOVE);
            if (put <= 0) return;
            got -= put;
        }
    }
    close(p[0]);
    close(p[1]);
}

// The target's pages mapped a slice at a time and filled by pread, so the
// kernel's copy runs in page faults, which take no lock on the whole file.
void copy_mapped(int src, int dst, off_t from, off_t to, size_t n) {
    const size_t slice = 1 << 20;
    while (n > 0) {
        size_t len = n < slice ? n : slice;
        off_t page = to / 4096 * 4096;
        size_t span = len + static_cast<size_t>(to - page);
        void* map = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_SHARED, dst, page);
        if (map == MAP_FAILED) return;
        if (getenv("PROBE_POPULATE")) madvise(map, span, MADV_POPULATE_WRITE);
        ssize_t got = pread(src, static_cast<char*>(map) + (to - page), len, from);
        munmap(map, span);
        if (got <= 0) return;
        from += got;
        to += got;
        n -= static_cast<size_t>(got);
    }
}

// read, the pair table that pondrel builds from a 256-byte table, write: the
// least a translated copy can cost on one thread.
uint16_t g_pairs[65536];

void copy_translated(int src, int dst, off_t from, off_t to, size_t n) {
    alignas(4096) static thread_local unsigned char buf[1 << 20];
    while (n > 0) {
        ssize_t got = pread(src, buf, n < sizeof buf ? n : sizeof buf, from);
        if (got <= 0) break;
        size_t i = 0;
        for (; i + 8 <= static_cast<size_t>(got); i += 8) {
            uint64_t w;
            std::memcpy(&w, buf + i, 8);
            w = static_cast<uint64_t>(g_pairs[w & 0xffff]) | static_cast<uint64_t>(g_pairs[(w >> 16) & 0xffff]) << 16 |
                static_cast<uint64_t>(g_pairs[(w >> 32) & 0xffff]) << 32 | static_cast<uint64_t>(g_pairs[w >> 48]) << 48;
            std::memcpy(buf + i, &w, 8);
        }
        for (; i < static_cast<size_t>(got); ++i) buf[i] = static_cast<unsigned char>(g_pairs[buf[i]] & 0xff);
        if (pwrite(dst, buf, static_cast<size_t>(got), to) != got) break;
        from += got;
        to += got;
        n -= static_cast<size_t>(got);
    }
}

using Copy = void (*)(int, int, off_t, off_t, size_t);

void copy_split(Copy copy, int src, int dst, off_t from, size_t n, int threads) {
    if (threads <= 1) return copy(src, dst, from, 0, n);
    std::vector<std::thread> workers;
    size_t share = (n / threads + 4095) / 4096 * 4096;
    for (size_t start = 0; start < n; start += share) {
        size_t len = n - start < share ? n - start : share;
        workers.emplace_back(copy, src, dst, from + static_cast<off_t>(start), static_cast<off_t>(start), len);
    }
    for (auto& w : workers) w.join();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: copy_probe ARCHIVE OUTDIR METHOD [THREADS]\n");
        return 2;
    }
    std::string method = argv[3];
    int threads = argc > 4 ? std::atoi(argv[4]) : 1;
    int src = open(argv[1], O_RDONLY);
    if (src < 0) return 1;
    std::vector<Entry> entries = data_ranges(src);
    auto start = std::chrono::steady_clock::now();
    if (method == "whole") {
        struct stat st;
        fstat(src, &st);
        int dst = open((std::string(argv[2]) + "/whole").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        copy_split(copy_cfr, src, dst, 0, static_cast<size_t>(st.st_size), threads);
        close(dst);
    } else if (method == "files") {
        // Whole files on their own threads: shows what the write path gives
        // when the threads do not share a target.
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (size_t i = t; i < entries.size(); i += threads) {
                    std::string name = std::string(argv[2]) + "/f" + std::to_string(i);
                    int dst = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    copy_splice(src, dst, entries[i].data_at, 0, entries[i].size);
                    close(dst);
                }
            });
        for (auto& w : workers) w.join();
    } else {
        for (uint32_t v = 0; v < 65536; ++v) {
            auto to = [](uint32_t b) { return (b + 1) & 0xff; };  // the bench's rotating table
            g_pairs[v] = static_cast<uint16_t>(to(v & 0xff) | to(v >> 8) << 8);
        }
        Copy copy = method == "window" ? copy_window : method == "splice" ? copy_splice
                    : method == "mapped" ? copy_mapped : method == "translated" ? copy_translated : copy_cfr;
        int i = 0;
        for (Entry e : entries) {
            std::string name = std::string(argv[2]) + "/f" + std::to_string(i++);
            int dst = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
            if (method == "mapped") ftruncate(dst, static_cast<off_t>(e.size));
            off_t from = method == "cfr-aligned" ? e.data_at / 4096 * 4096 : e.data_at;
            copy_split(copy, src, dst, from, e.size, threads);
            close(dst);
        }
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %d %.3f\n", method.c_str(), threads, took);
    return 0;
}
