/*
 * Builds the console lines expected for compressed data inside a source, and reads a damage offset
 * back out of real output. Offsets go through at(), which gives them in decimal and then
 * hexadecimal, while byte counts are decimal only. Some texts have a space before the line end and
 * others none, so the wording has to be kept to the character.
 */
#pragma once
// The lines of compressed streams, for tests that unpack them.
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/expected_lines.h"

namespace testing_support {

inline std::string hex(uint64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
}

// at(255) gives "abs 255 ff", with no 0x and no leading zeros.
inline std::string at(uint64_t v) { return "abs " + std::to_string(v) + " " + hex(v); }

inline std::string unpacking_line(const char* name, uint64_t start) {
    return "Note: " + std::string(name) + " data at " + at(start) + " holds an archive, unpacking\n";
}

inline std::string end_line(const char* name, uint64_t end, uint64_t unpacked) {
    return "Note: End of " + std::string(name) + " data at " + at(end) + ", " + std::to_string(unpacked) +
           " bytes unpacked\n";
}

inline std::string damaged_lines(const char* name, uint64_t where) {
    return "Warning: " + std::string(name) + " data is damaged at " + at(where) + "\n" + kContinueAction;
}

// The offset the first damage line of `name` data gives; false where there is none.
inline bool first_damage(const std::string& out, const char* name, uint64_t& where) {
    // Ends just before the decimal offset, so it has to follow the wording of damaged_lines and
    // at().
    const std::string line = "Warning: " + std::string(name) + " data is damaged at abs ";
    size_t at = out.find(line);
    // `where` keeps the caller's value in this case.
    if (at == std::string::npos) return false;
    where = std::stoull(out.substr(at + line.size()));
    // stoull stopped at the space before the hexadecimal form: "abs 255 ff" gives 255.
    return true;
}

inline std::string resumed_line(const char* name, uint64_t where, uint64_t passed) {
    return "Note: " + std::string(name) + " data resumes at " + at(where) + ", " + std::to_string(passed) +
           " bytes passed over\n";
}

inline std::string lost_line(const std::string& file, uint64_t n) {
    return "Note: " + file + " holds " + std::to_string(n) + " bytes lost to damage, written as NUL \n";
}

inline std::string lost_files_line(unsigned long n) {
    return "Note: " + std::to_string(n) + " files hold bytes lost to damage \n";
}

inline std::string checksum_line(const std::string& file) { return "Note: " + file + " fails its checksum \n"; }

// A file made from bytes whose member, frame or block then failed its check.
inline std::string unchecked_line(const std::string& file, const char* kind) {
    return "Note: " + file + " may hold wrong bytes, its " + std::string(kind) + " data failed its check \n";
}

}  // namespace testing_support
