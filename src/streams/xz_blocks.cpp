#include "streams/xz_blocks.h"

#include <cstring>

namespace pondrel {

XzBlockHeader::XzBlockHeader() {
    // LZMA_VLI_UNKNOWN ends a filter list, so freeing a header that never read anything finds an
    // empty one.
    for (lzma_filter& f : filters) f = {LZMA_VLI_UNKNOWN, nullptr};
}

XzBlockHeader::~XzBlockHeader() { lzma_filters_free(filters, nullptr); }

bool XzBlockHeader::read(const unsigned char* at, uint64_t available, lzma_check check) {
    lzma_filters_free(filters, nullptr);
    if (available < 1 || at[0] == 0) return false;
    uint32_t size = lzma_block_header_size_decode(at[0]);
    if (available < size) return false;
    // Flags with a reserved bit set are no block header: refused before the
    // header's CRC32 is summed, which junk would make cost a kilobyte a try.
    if (at[1] & kXzReservedBlockFlags) return false;
    block = lzma_block{};
    block.version = 1;
    block.header_size = size;
    block.check = check;
    block.filters = filters;
    return lzma_block_header_decode(&block, nullptr, at) == LZMA_OK;
}

XzBlockDecode decode_xz_block(XzBlockHeader& h, const unsigned char* bytes, uint64_t n, unsigned char* out,
                              uint64_t room) {
    lzma_stream z = LZMA_STREAM_INIT;
    XzBlockDecode got{lzma_block_decoder(&z, &h.block), 0, 0};
    uint64_t header = h.block.header_size;
    // The header length is subtracted from n below, so a shorter input must leave here or the
    // count would wrap.
    if (got.ret != LZMA_OK || n < header) {
        lzma_end(&z);
        return {LZMA_DATA_ERROR, 0, n < header ? n : header};
    }
    z.next_in = bytes + header;
    z.avail_in = n - header;
    z.next_out = out;
    z.avail_out = room;
    // All of the block's bytes are here: anything short of its end is damage.
    got.ret = lzma_code(&z, LZMA_FINISH);
    // Success is LZMA_STREAM_END; output that does not fit in `room` also ends up as a data error.
    if (got.ret == LZMA_OK || got.ret == LZMA_BUF_ERROR) got.ret = LZMA_DATA_ERROR;
    got.made = room - z.avail_out;
    got.used = n - z.avail_in;
    lzma_end(&z);
    return got;
}

namespace {

// Cheap tests before a header's CRC32: its size byte, reserved flag bits
// clear, and all of it in the bytes searched.
bool may_be_block_header(const unsigned char* at, uint64_t left) {
    // The smallest header is 8 bytes: size byte 1 stands for (1 + 1) * 4.
    if (left < 8 || at[0] == 0 || (at[1] & 0x3c) != 0) return false;
    return lzma_block_header_size_decode(at[0]) <= left;
}

// Filter ids from here on are reserved: no header names one.
inline constexpr lzma_vli kReservedFilterIds = lzma_vli(1) << 62;

// The fields of a header of `size` bytes at `at` read as liblzma reads them
// (its sizes, each filter's id and properties) and the padding after them is
// zero: what random bytes almost never do, so few offsets cost a CRC32.
bool fields_read(const unsigned char* at, uint32_t size) {
    size_t pos = 2, end = size - 4;
    lzma_vli v = 0;
    if ((at[1] & 0x40) && lzma_vli_decode(&v, nullptr, at, &pos, end) != LZMA_OK) return false;
    if ((at[1] & 0x80) && lzma_vli_decode(&v, nullptr, at, &pos, end) != LZMA_OK) return false;
    for (int filter = 0; filter <= (at[1] & 3); ++filter) {
        lzma_vli id = 0, props = 0;
        if (lzma_vli_decode(&id, nullptr, at, &pos, end) != LZMA_OK || id >= kReservedFilterIds) return false;
        if (lzma_vli_decode(&props, nullptr, at, &pos, end) != LZMA_OK || props > end - pos) return false;
        pos += props;
    }
    while (pos < end)
        if (at[pos++] != 0) return false;
    return true;
}

bool crc_holds(const unsigned char* at) {
    uint32_t size = lzma_block_header_size_decode(at[0]);
    const unsigned char* stored = at + size - 4;
    uint32_t crc = uint32_t(stored[0]) | uint32_t(stored[1]) << 8 | uint32_t(stored[2]) << 16 |
                   uint32_t(stored[3]) << 24;
    return lzma_crc32(at, size - 4, 0) == crc;
}

}  // namespace

bool find_xz_resume(const unsigned char* bytes, uint64_t n, uint64_t to, unsigned align, lzma_check check,
                    SearchBudget& budget, XzResume& found) {
    XzBlockHeader h;
    for (uint64_t i = 0; i < n && i < to; ++i) {
        budget.passed(1);
        if (bytes[i] == kXzMagic[0] && n - i >= 6 && std::memcmp(bytes + i, kXzMagic, 6) == 0) {
            found = {i, true};
            return true;
        }
        if ((i + align) % 4 != 0 || !may_be_block_header(bytes + i, n - i)) continue;
        uint32_t size = lzma_block_header_size_decode(bytes[i]);
        if (!fields_read(bytes + i, size)) continue;
        if (!budget.spend(size)) return false;
        if (!crc_holds(bytes + i)) continue;
        if (h.read(bytes + i, n - i, check)) {
            found = {i, false};
            return true;
        }
    }
    return false;
}

}  // namespace pondrel
