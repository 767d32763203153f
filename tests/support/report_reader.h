#pragma once
// Reads what --report wrote with python3's json module, one object a line,
// so the tests check it against a real JSON parser. Each value comes back
// tagged: strings as their UTF-8 bytes, numbers, true or false, lists of numbers.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ReportObject {
    std::map<std::string, std::string> fields;  // key to its value, tagged
    std::vector<std::string> keys;              // in the order written

    bool has(const std::string& key) const { return fields.count(key) > 0; }
    std::string type() const { return text("type"); }
    std::string text(const std::string& key) const;
    uint64_t number(const std::string& key) const;
    bool flag(const std::string& key) const;
    std::vector<uint64_t> numbers(const std::string& key) const;
};

struct ParsedReport {
    bool ok = false;
    std::string error;  // what the parser said when not ok
    std::vector<ReportObject> objects;

    std::vector<ReportObject> of_type(const std::string& type) const;
    // The entry objects with every later amend's fields put over them.
    std::vector<ReportObject> amended_entries() const;
};

// Every line must be a JSON object and end with a line end.
ParsedReport parse_report(const std::string& bytes);

// Bytes as two lower-case hexadecimal digits each, and back.
std::string to_hex(const std::string& bytes);
std::string from_hex(const std::string& hex);

}  // namespace testing_support
