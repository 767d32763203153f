#pragma once
// Builds a clean archive together with what extracting it must print and
// leave behind, so long or many-entry archives need no hand-counted offsets.
#include <cstdint>
#include <map>
#include <string>

#include "support/archive_builder.h"
#include "support/expected_lines.h"

namespace testing_support {

inline std::string dir_line(const std::string& name) { return "Creating directory: " + name + " \n"; }

inline std::string file_line(const std::string& name, uint64_t size, uint64_t namesize, uint64_t abs) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(abs));
    return "Extracting: " + name + " - " + std::to_string(size) + "+" + std::to_string(namesize) +
           " bytes, abs " + std::to_string(abs) + " " + hex + "\n";
}

struct ExpectedArchive {
    ArchiveBuilder archive;
    std::string lines;                          // per-entry lines, in order
    std::map<std::string, std::string> tree;    // as read_tree reports it
    uint64_t base = 0;     // the tool's archive offset of this archive's first byte
    uint64_t largest = 0;  // largest file size
    Made made;             // what extracting it counts

    ExpectedArchive& dir(const std::string& name) {
        archive.dir(name);
        lines += dir_line(name);
        add_parents(name);
        tree[name] = "<dir>";
        ++made.dirs;
        return *this;
    }

    ExpectedArchive& file(const std::string& name, const std::string& data) {
        uint64_t data_at = archive.size() + 110 + name.size() + 1;
        data_at = (data_at + 3) / 4 * 4;
        archive.file(name, data);
        lines += file_line(name, data.size(), name.size() + 1, base + data_at);
        add_parents(name);
        tree[name] = data;
        ++made.files;
        if (data.size() > largest) largest = data.size();
        return *this;
    }

    const std::string& bytes() const { return archive.bytes(); }

private:
    void add_parents(const std::string& name) {
        for (size_t i = name.find('/'); i != std::string::npos; i = name.find('/', i + 1))
            if (i > 0) tree[name.substr(0, i)] = "<dir>";
    }
};

// Bytes that cover every value and contain a stray signature, so data that
// looks like a header is still copied as data.
inline std::string binary_data(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    if (n > 20) s.replace(n / 2, 6, "070701");
    return s;
}

}  // namespace testing_support
