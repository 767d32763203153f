#pragma once
// An archive of many files of lines beneath d/, with where each entry lies,
// for tests that damage the stream it is packed into.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/packed_bytes.h"

namespace testing_support {

struct Entry {
    std::string name;
    std::string data;
    uint64_t at;       // the header's unpacked offset
    uint64_t data_at;  // its data's
};

// Files d/f00000.txt on of `least` to `least + spread - 1` bytes each, up to
// `size` bytes of archive; file i's lines are made from seed `first_seed + i`.
struct Archive {
    ArchiveBuilder b;
    std::vector<Entry> entries;
    Archive(size_t size, size_t least, size_t spread, unsigned sizes_seed, unsigned first_seed) {
        std::mt19937 rng(sizes_seed);
        for (unsigned i = 0; b.size() < size; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "d/f%05u.txt", i);
            std::string data = varied_lines(least + rng() % spread, first_seed + i);
            uint64_t at = b.size();
            b.file(name, data);
            entries.push_back({name, data, at, (at + 110 + std::strlen(name) + 1 + 3) / 4 * 4});
        }
        b.trailer();
    }
};

}  // namespace testing_support
