#pragma once
// The block layer of zstd frames, for going on after damage: where a frame's
// blocks start, checked by a chain of block headers that reaches the frame's
// end, and the next frame.
#include <cstdint>

#include "platform/platform.h"
#include "streams/search_budget.h"

namespace pondrel {

inline constexpr uint32_t kZstdNoPoint = UINT32_MAX;
inline constexpr uint32_t kZstdBlockMax = 128u << 10;

// What the frame damage was met in says about its blocks.
struct ZstdFrame {
    uint64_t window = 0;
    uint32_t block_max = 0;  // the largest block: the window, at most 128 KiB
    bool checksum = false;   // 4 bytes follow the last block
    bool dictionary = false; // it names one, which no stream here comes with
};

// Reads a data frame's header at b[0, n); false when it is none or needs a
// window over `window_cap`. `header` is its length.
bool read_zstd_frame(const unsigned char* b, uint32_t n, uint64_t window_cap, ZstdFrame& f, uint32_t& header);

struct ZstdBlock {
    bool last = false;
    uint32_t type = 0;     // 0 raw, 1 RLE, 2 compressed
    uint32_t size = 0;     // bytes it unpacks to (raw, RLE) or its compressed bytes
    uint32_t length = 0;   // its header and the bytes after it
};
// The 3-byte block header at b; false when it cannot start a block of `f`.
bool read_zstd_block(const unsigned char* b, const ZstdFrame& f, ZstdBlock& blk);

// Which entropy tables a decoder started after damage has had from blocks
// since: a block that repeats one it never had would decode with the guess's.
struct ZstdTables {
    bool literals = false;
    bool sequences[3] = {false, false, false};  // literal lengths, offsets, match lengths
};
// Whether a compressed block's data (after its header) uses only tables it
// carries or `t` has, taking those it carries into `t`. Raw and RLE blocks
// need none.
bool zstd_tables_known(const unsigned char* data, uint32_t size, ZstdTables& t);
// Whether a compressed block's data holds entropy-coded parts (Huffman
// literals or sequences), whose streams the library checks to their last
// bit: bytes that are no block seldom decode so.
bool zstd_block_coded(const unsigned char* data, uint32_t size);

// The bytes a search looks at: shown from the outer buffer, and past them
// read from the source file where it has offsets.
// Bytes past the view, read from the file a stretch at a time: chains that
// leave the view one after another read it once, not once a header.
struct ZstdPastView {
    static constexpr uint32_t kSize = 1u << 20;
    uint64_t from = UINT64_MAX;  // file offset of bytes[0]
    uint32_t count = 0;
    bool ends = false;           // the file ends after bytes[count - 1]
    unsigned char bytes[kSize];
};

// Headers of one frame whose chains were walked to an end the bytes alone
// decide, by their offset in the stream, and whether they hold: chains
// from later candidates, and from later resumes in the frame, mostly join
// one walked already and stop there at once instead of walking it again.
// Fixed tables, emptied when full.
struct ZstdKnownChains {
    static constexpr uint32_t kSlots = 1u << 16;
    static constexpr uint32_t kWalk = 1u << 14;  // a longer walk keeps its first headers
    enum class Known : unsigned char { none, broken, holds };
    uint64_t slots[kSlots];
    uint32_t stamps[kSlots] = {};  // a slot is in use when its stamp is `stamp`
    Known verdicts[kSlots];
    uint32_t stamp = 1;
    uint32_t used = 0;
    uint64_t origin = 0;           // the stream offset of the search's byte 0
    uint64_t walk[kWalk];          // the headers of the chain being walked
    uint32_t walked = 0;
    void clear();
    Known known(uint64_t at) const;
    // The chain being walked reached `at`; it ended as `holds` says.
    void reached(uint64_t at);
    void settle(bool holds);
};

struct ZstdBytes {
    const unsigned char* at;
    uint32_t count;
    bool ended;                  // the source ends after at[count - 1]
    platform::Handle source;     // kNoHandle: nothing past `count`
    uint64_t file_at;            // the file offset of at[0]
    ZstdPastView* past = nullptr;  // where bytes past the view are kept
    ZstdKnownChains* known = nullptr;  // for chains of the frame's blocks
};

// Whether the blocks from `at` on chain, header to header, to the frame's
// end: the last block (and its checksum) followed by the source's end or a
// frame's magic; or, where the bytes cannot all be read, a long chain.
bool zstd_chain_holds(const ZstdBytes& v, uint64_t at, const ZstdFrame& f, SearchBudget& budget);

// Whether a frame at v.at[0] that may have no block that decodes is a real
// one: its header reads (no reserved or unused bit, no dictionary, a window
// within `window_cap`), its blocks chain to its end, and after it (and its
// checksum) comes the source's end or a frame whose header reads and whose
// blocks chain the same way, to the source's end or a third frame's header.
// A long chain of block headers holds by itself. `stopped`: where the first
// frame's chain broke.
bool zstd_frame_proved(const ZstdBytes& v, uint64_t window_cap, SearchBudget& budget, uint64_t& stopped);

// The first offset in [from, to) where such a chain starts; kZstdNoPoint when
// none does.
uint32_t find_zstd_chain(const ZstdBytes& v, uint32_t from, uint32_t to, const ZstdFrame& f, SearchBudget& budget);

// The first offset from `from` where a data frame starts whose header reads
// and whose first blocks chain; kZstdNoPoint when none does.
uint32_t find_zstd_frame(const ZstdBytes& v, uint32_t from, uint64_t window_cap, SearchBudget& budget);

}  // namespace pondrel
