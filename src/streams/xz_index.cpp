/*
 * Finds the index of an xz stream by way of its footer and looks up blocks in it. A search tries
 * the last 12 bytes of the file first, then reads forward in 1 MiB chunks; a footer counts only
 * when the index before it decodes and accounts for every byte back to the stream's header. The
 * caller's scan record carries the searched range from call to call, so that a later search can
 * skip it. The block lookups need an index that a successful search has filled in.
 */
#include "streams/xz_index.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pondrel {

namespace {

inline constexpr uint32_t kFooter = LZMA_STREAM_HEADER_SIZE;
inline constexpr uint32_t kScanChunk = 1u << 20;

uint32_t le32(const unsigned char* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Whether the footer at file offset `at` (its bytes at b) ends the stream
// whose header is at x.stream_at; if so its index is taken into x.
bool index_of_footer(platform::Handle h, const unsigned char* b, uint64_t at, uint64_t cap, XzFileIndex& x) {
    lzma_stream_flags footer{};
    if (lzma_stream_footer_decode(&footer, b) != LZMA_OK) return false;
    uint64_t size = footer.backward_size;
    // The last test keeps `at - size` from wrapping and the index clear of the stream's header.
    if (size > cap || size > UINT32_MAX || at < x.stream_at + kFooter + size) return false;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
    platform::ReadResult got = platform::read_bytes_at(h, bytes.get(), static_cast<uint32_t>(size), at - size);
    if (!got.ok || got.count != size) return false;
    lzma_index* index = nullptr;
    // `cap` bounds the decoder's memory as well as the bytes read.
    uint64_t memlimit = cap;
    size_t pos = 0;
    if (lzma_index_buffer_decode(&index, &memlimit, nullptr, bytes.get(), &pos, size) != LZMA_OK) return false;
    // Its blocks must fill the stream from the header to the index exactly.
    if (pos != size || lzma_index_stream_size(index) != at + kFooter - x.stream_at) {
        // With the header at 0, 100 bytes of blocks and an 8-byte index, the footer stands at 120
        // and both sides are 132. On a mismatch x has not taken the index yet, so it is freed
        // here.
        lzma_index_end(index, nullptr);
        return false;
    }
    // From here x owns the index, and its destructor frees it.
    x.index = index;
    x.end = at + kFooter;
    return true;
}

// The footer that ends the file, the usual place of a stream's end;
// `no_footer` when the file's last bytes are none with these flags and phase.
bool index_at_file_end(platform::Handle h, const unsigned char* flags, uint64_t cap, XzFileIndex& x,
                       bool& no_footer) {
    // Stays false when the size or the read fails, so an unexamined tail is not recorded as having
    // no footer.
    no_footer = false;
    int64_t size = platform::file_size(h);
    if (size < int64_t(x.stream_at + 2 * kFooter)) return false;
    unsigned char b[kFooter];
    uint64_t at = uint64_t(size) - kFooter;
    platform::ReadResult got = platform::read_bytes_at(h, b, kFooter, at);
    if (!got.ok || got.count != kFooter) return false;
    no_footer = (at - x.stream_at) % 4 != 0 || !xz_footer_at(b, flags);
    return !no_footer && index_of_footer(h, b, at, cap, x);
}

}  // namespace

bool xz_footer_at(const unsigned char* b, const unsigned char* flags) {
    return b[10] == 'Y' && b[11] == 'Z' && b[8] == flags[0] && b[9] == flags[1] && lzma_crc32(b + 4, 6, 0) == le32(b);
}

XzFileIndex::~XzFileIndex() {
    if (index) lzma_index_end(index, nullptr);
}

bool find_xz_file_index(platform::Handle h, uint64_t stream_at, uint64_t from, const unsigned char* flags,
                        uint64_t cap, XzFileIndex& found, StreamRecord::FooterScan& none) {
    found.stream_at = stream_at;
    // Footers stand at multiples of 4 from the stream's header.
    uint64_t at = from < stream_at ? stream_at : from + (4 - (from - stream_at) % 4) % 4;
    bool same = none.phase == stream_at % 4 && std::memcmp(none.flags, flags, 2) == 0;
    // A footer at the tail whose index was refused for one header may still fit another, so a
    // finished scan alone does not settle it.
    if (same && none.to_end && none.no_tail_footer && at >= none.from) return false;
    bool no_tail_footer = false;
    if (index_at_file_end(h, flags, cap, found, no_tail_footer)) return true;
    if (same && at >= none.from && at < none.to) at = none.to;
    // A start past `none.to` would leave an unsearched gap inside the range, so the record begins
    // anew; a start equal to it extends the range.
    if (!same || at > none.to) none = {at, at, {flags[0], flags[1]}, static_cast<uint8_t>(stream_at % 4)};
    none.no_tail_footer = no_tail_footer;
    auto nothing_to = [&none](uint64_t to, bool at_end) {
        none.to = std::max(none.to, to);
        none.to_end = none.to_end || at_end;
        return false;
    };
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[kScanChunk]);
    for (;;) {
        platform::ReadResult got = platform::read_bytes_at(h, chunk.get(), kScanChunk, at);
        // The range is not extended here, so a later call searches these bytes again.
        if (!got.ok) return false;
        if (got.count < kFooter) return nothing_to(at, true);
        uint32_t i = 0;
        for (; i + kFooter <= got.count; i += 4)
            if (xz_footer_at(chunk.get() + i, flags) && index_of_footer(h, chunk.get() + i, at + i, cap, found))
                return true;
        if (got.count < kScanChunk) return nothing_to(at + i, true);
        // After a full chunk i is 1048568, so the last 8 bytes are read again and a footer across
        // the boundary is seen whole.
        at += i;
    }
}

bool xz_block_holding(const XzFileIndex& x, uint64_t at, XzIndexBlock& b) {
    lzma_index_iter it;
    lzma_index_iter_init(&it, x.index);
    while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK)) {
        uint64_t start = it.block.compressed_stream_offset;
        // Blocks come in ascending order, so an offset before this one, such as one in the
        // stream's header, is in none.
        if (at < start) return false;
        if (at < start + it.block.total_size) {
            b = {start, it.block.total_size, it.block.uncompressed_stream_offset};
            return true;
        }
    }
    return false;
}

// With blocks at 12 and 52, offset 12 gives the first and 13 the second.
bool xz_block_from(const XzFileIndex& x, uint64_t at, XzIndexBlock& b) {
    lzma_index_iter it;
    lzma_index_iter_init(&it, x.index);
    while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK))
        if (it.block.compressed_stream_offset >= at) {
            b = {it.block.compressed_stream_offset, it.block.total_size, it.block.uncompressed_stream_offset};
            return true;
        }
    return false;
}

}  // namespace pondrel
