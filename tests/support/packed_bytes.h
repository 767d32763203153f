#pragma once
// Streams made by Debian's compressors for tests of the decoders.
#include <cstdlib>
#include <random>
#include <string>

#include "support/tool_runner.h"

namespace testing_support {

// A search for where a stream decodes again: over `bytes` from `from`, it
// should find `want`.
struct SearchCase {
    const char* label;
    const std::string& bytes;
    size_t from;
    uint32_t want;
};

// Whether the command's program is installed.
inline bool have_tool(const std::string& command) {
    std::string first = command.substr(0, command.find(' '));
    return std::system(("command -v " + first + " >/dev/null 2>&1").c_str()) == 0;
}

// `bytes` through `command`, which reads stdin and writes stdout.
inline std::string packed_by(const std::string& command, const std::string& bytes) {
    ScratchDir dir;
    write_file(dir / "in", bytes);
    std::string line = command + " < '" + dir / "in" + "' > '" + dir / "out" + "'";
    if (std::system(line.c_str()) != 0) return "";
    return read_file(dir / "out");
}

// Text-like lines, some of them long runs: packs well, but not to nothing.
inline std::string varied_lines(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < n) {
        out += "line " + std::to_string(rng() % 5000) + " of " + std::to_string(rng()) + "\n";
        if (rng() % 4 == 0) out += std::string(rng() % 200, static_cast<char>('a' + rng() % 26));
    }
    out.resize(n);
    return out;
}

inline uint32_t le32_at(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

inline uint32_t be32_at(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Where each block of an lz4 legacy stream starts, then where the last ends.
inline std::vector<size_t> lz4_legacy_blocks(const std::string& s) {
    std::vector<size_t> at;
    size_t pos = 4;
    while (pos + 4 <= s.size() && le32_at(s, pos) != 0 && le32_at(s, pos) < (16u << 20)) {
        at.push_back(pos);
        pos += 4 + le32_at(s, pos);
    }
    at.push_back(pos);
    return at;
}

// The same for lzop, whose blocks start `header` bytes in.
inline std::vector<size_t> lzop_blocks(const std::string& s, size_t header) {
    uint32_t flags = be32_at(s, 17);
    std::vector<size_t> at;
    size_t pos = header;
    while (pos + 4 <= s.size() && be32_at(s, pos) != 0) {
        at.push_back(pos);
        uint32_t size = be32_at(s, pos), packed = be32_at(s, pos + 4);
        size_t sums = (flags & 1 ? 4 : 0) + (flags & 0x100 ? 4 : 0);
        if (packed < size) sums += (flags & 2 ? 4 : 0) + (flags & 0x200 ? 4 : 0);
        pos += 8 + sums + packed;
    }
    at.push_back(pos);
    return at;
}

// Makes the lz4 or LZO block whose data starts at s[data] give nothing: its
// first sequence copies from before the block (lz4: no literals and offset 1;
// LZO: a far match as the first instruction), so it fails before any byte.
inline void break_first_sequence(std::string& s, size_t data, bool lz4) {
    if (lz4)
        s.replace(data, 3, std::string("\x00\x01\x00", 3));
    else
        s[data] = '\x11';
}

// The length of lzop's file header for streams `command` makes from stdin.
inline size_t lzop_header_size(const std::string& command) { return packed_by(command, "").size() - 4; }

}  // namespace testing_support
