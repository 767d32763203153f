#pragma once
// Compressed streams for end-to-end tests, made by Debian's compressors.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/expected_lines.h"
#include "support/stream_lines.h"
#include "support/tool_runner.h"

namespace testing_support {

struct Packer {
    const char* name;     // as the tool's lines print it
    const char* label;    // test name part
    const char* command;  // reads stdin, writes the stream to stdout
};

inline void PrintTo(const Packer& p, std::ostream* os) { *os << p.label; }

inline bool have_tool(const char* command) {
    std::string first(command, std::string(command).find(' '));
    return std::system(("command -v " + first + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string packed(const Packer& p, const std::string& bytes) {
    ScratchDir dir;
    write_file(dir / "in", bytes);
    std::string command = std::string(p.command) + " < '" + dir / "in" + "' > '" + dir / "out" + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_file(dir / "out");
}

// Incompressible bytes without a stray signature, so what follows a damaged
// stream is junk and nothing else.
inline std::string noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng() % 250 + 1);
    return out;
}

inline const char* const kTrailerLine = "Creating directory: TRAILER!!! \n";

}  // namespace testing_support
