#pragma once
// What a sound header looks like, judged from the bytes themselves rather
// than from the sizes before it, and the chains of them an archive makes.
// Only consulted where something is already wrong.
#include <cstdint>

#include "core/run_state.h"

namespace pondrel {

inline constexpr uint32_t kMostNameSize = 4096;

bool is_signature(const unsigned char* b);  // 070701 or 070702

enum class Seen { yes, no, unseen };
// Whether a signature stands at window index `at`, 070707 included.
Seen signature_seen(Run& run, uint64_t at);

struct HeaderLook {
    bool well_formed = false;
    bool trailer = false;
    uint32_t filesize = 0;
    uint32_t namesize = 0;
    uint64_t next = 0;  // where its entry puts the next header
};
// Well-formed: a signature (any six bytes with `any_magic`), then 104 hex
// digits, c_namesize from 2 to 4096 and the name's first NUL at c_namesize.
HeaderLook look_at_header(Run& run, uint64_t at, bool any_magic);

// After the name and its padding, the data and its padding, from the header.
uint64_t next_header_at(uint64_t at, uint32_t namesize, uint32_t filesize);

struct SignatureFind {
    uint64_t at = 0;
    bool found = false;
};
// The first signature at or after `from` that starts before `to`.
SignatureFind find_signature(Run& run, uint64_t from, uint64_t to);
// Up to 3 NUL bytes just before `at`, not reaching back before `floor`.
uint32_t nuls_before(Run& run, uint64_t at, uint64_t floor);

struct ChainEnd {
    bool reached = false;
    uint64_t last = 0;  // the last well-formed header walked
};
// Walks from the well-formed header at `start`, each header where the one
// before puts it, until one lies past `claimed_end`, or a trailer is followed
// by NULs to the end of the source; a source that ends before `data_end`
// must then end at a multiple of 512 bytes, so a file holding an archive
// and cut by the end of the source is not taken for a damaged size.
ChainEnd walk_chain(Run& run, uint64_t start, uint64_t claimed_end, uint64_t data_end);

// From a header well-formed but for its signature: its entry puts a
// signature, or up to 16 more such headers end at one.
bool damaged_chain_ends_at_signature(Run& run, uint64_t at);

}  // namespace pondrel
