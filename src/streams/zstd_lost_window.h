#pragma once
// The blocks of a zstd frame decoded one by one after damage took the window
// before them. Two decoders start from two made-up windows that differ in
// every byte; a byte they unpack alike does not depend on the lost window,
// one that differs does and is unknown. Once a window's worth of bytes came
// out alike, nothing can reach the guess any more and one decoder goes on.
#include <cstdint>
#include <memory>

#include "streams/zstd_blocks.h"

struct ZSTD_DCtx_s;

namespace pondrel {

struct GuessedDecoder {
    ZSTD_DCtx_s* d = nullptr;
    std::unique_ptr<unsigned char[]> halves;  // two, each a window and a block: one stays history
    uint64_t half = 0;
    uint32_t cur = 0;
    uint64_t used = 0;
    unsigned char* out = nullptr;  // the last block unpacked
    GuessedDecoder() = default;
    GuessedDecoder(const GuessedDecoder&) = delete;
    GuessedDecoder& operator=(const GuessedDecoder&) = delete;
    ~GuessedDecoder();
};

// Each guess is a dictionary: the made-up window, recent offsets that point
// into it (the real ones went with the damage), and entropy tables that
// differ between the two, so a block that would lean on the lost block's
// tables comes out differently from each and is refused.
struct LostWindow {
    GuessedDecoder a, b;
    std::unique_ptr<unsigned char[]> guess_a, guess_b;
    uint64_t guess_a_size = 0, guess_b_size = 0;
    uint64_t window = 0;
    bool twin = false;        // b still runs beside a
    bool compared = false;    // the last block came out of both
    ZstdTables tables;        // those had since the guess
    uint64_t made = 0;        // bytes unpacked since the guess
    uint64_t alike_from = 0;  // of them, where the run of bytes alike in both began
    uint32_t out_len = 0;     // the last block's bytes
    LostWindow() = default;
    LostWindow(const LostWindow&) = delete;
    LostWindow& operator=(const LostWindow&) = delete;
};

// Starts both decoders over again from the guessed windows; false when they
// cannot be made.
bool guess_window(LostWindow& w, const ZstdFrame& f);
// Unpacks the block whose header and bytes are at `b`; false when it does
// not decode (a block that needs tables from the ones before it, or damage).
// `unknown`: nothing vouches that it is a block, so its bytes count as the
// lost window's do, in its output and in what later blocks copy from it.
bool unpack_guessed(LostWindow& w, const unsigned char* b, const ZstdBlock& blk, bool unknown = false);
// Of the last block's bytes from `from` on, how many in a row are known (or,
// with `known` false, unknown) from there.
uint32_t run_of(const LostWindow& w, uint32_t from, bool& known);

}  // namespace pondrel
