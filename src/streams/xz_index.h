#pragma once
// An xz stream's index, read from a file at offsets, so that after damage
// unpacking goes on at the exact start of the next block: the stream's
// footer tells where its index starts, and the index is checked against
// where the stream's header stands.
#include <lzma.h>

#include <cstdint>

#include "core/run_state.h"
#include "platform/platform.h"

namespace pondrel {

// Whether b[0, 12) is the footer of a stream whose header's flags are
// `flags` (its bytes 6 and 7): its CRC32 holds and it ends in "YZ".
bool xz_footer_at(const unsigned char* b, const unsigned char* flags);

struct XzFileIndex {
    lzma_index* index = nullptr;
    uint64_t stream_at = 0;  // the file offset of the stream's header
    uint64_t end = 0;        // the file offset after its footer
    XzFileIndex() = default;
    ~XzFileIndex();
    XzFileIndex(const XzFileIndex&) = delete;
    XzFileIndex& operator=(const XzFileIndex&) = delete;
};

// The index of the stream whose header is at file offset `stream_at`, with
// `flags`: from the file's last footer, or else the first footer at or after
// `from` (where the damage is), whose index decodes within `cap` bytes and
// lists blocks reaching from that header to the index. False when none does.
// `none` says where earlier scans found no footer and is moved on by this one.
bool find_xz_file_index(platform::Handle h, uint64_t stream_at, uint64_t from, const unsigned char* flags,
                        uint64_t cap, XzFileIndex& found, StreamRecord::FooterScan& none);

// One block as the index lists it; offsets count from the stream's header.
struct XzIndexBlock {
    uint64_t at = 0;
    uint64_t total = 0;
    uint64_t unpacked_at = 0;
};
// The block that holds stream offset `at`; false when none does.
bool xz_block_holding(const XzFileIndex& x, uint64_t at, XzIndexBlock& b);
// The first block that starts at or after stream offset `at`; false when
// none does.
bool xz_block_from(const XzFileIndex& x, uint64_t at, XzIndexBlock& b);

}  // namespace pondrel
