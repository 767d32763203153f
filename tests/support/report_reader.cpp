/*
 * Turns a report of JSON lines into ReportObject values, leaving the JSON parsing to python3.
 * parse_report() puts a script and the report into a scratch directory, runs the script and splits
 * its output, one line per object, into key=value items. Each value begins with a tag letter for
 * its type, which the accessors check before they decode the rest. Strings travel as hex, so a
 * space, '=' or line end inside one cannot upset the splitting.
 */
#include "support/report_reader.h"

#include <cstdio>
#include <sys/wait.h>

#include "support/tool_runner.h"

namespace testing_support {

namespace {

// Strict: a line that is no JSON object, a key twice, a value of another
// shape or a last line without its end fails the whole report.
const char* const kReader = R"PY(
import json, re, sys
data = open(sys.argv[1], 'rb').read()
if data and not data.endswith(b'\n'):
    sys.exit('the last line has no line end')
def pairs(items):
    keys = [k for k, _ in items]
    if len(set(keys)) != len(keys):
        raise ValueError('a key twice')
    return dict(items)
for raw in data.split(b'\n')[:-1]:
    o = json.loads(raw.decode('utf-8'), object_pairs_hook=pairs)
    if not isinstance(o, dict):
        sys.exit('not an object')
    out = []
    for k, v in o.items():
        if not re.fullmatch('[a-z_]+', k):
            sys.exit('odd key')
        if isinstance(v, bool):
            t = 'b' + ('1' if v else '0')
        elif isinstance(v, int):
            t = 'n' + str(v)
        elif isinstance(v, str):
            t = 's' + v.encode('utf-8', 'surrogatepass').hex()
        elif isinstance(v, list) and all(isinstance(x, int) and not isinstance(x, bool) for x in v):
            t = 'l' + ','.join(map(str, v))
        else:
            sys.exit('odd value')
        out.append(k + '=' + t)
    print(' '.join(out))
)PY";

// A missing key and a value of another type both give "", as do an empty string and an empty list:
// "n42" gives "42" for tag 'n' and "" for 's'.
std::string tagged(const ReportObject& o, const std::string& key, char tag) {
    auto at = o.fields.find(key);
    if (at == o.fields.end() || at->second.empty() || at->second[0] != tag) return "";
    return at->second.substr(1);
}

// Splitting at spaces and the first '=' is enough because the script lets only a-z and '_' into
// keys. "entry=n3 name=s6162" gives the fields "n3" and "s6162"; the blank line printed for {}
// gives an object without keys.
ReportObject parse_object(const std::string& line) {
    ReportObject o;
    size_t from = 0;
    while (from < line.size()) {
        size_t end = line.find(' ', from);
        if (end == std::string::npos) end = line.size();
        std::string item = line.substr(from, end - from);
        size_t eq = item.find('=');
        o.keys.push_back(item.substr(0, eq));
        o.fields[item.substr(0, eq)] = item.substr(eq + 1);
        from = end + 1;
    }
    return o;
}

}  // namespace

std::string ReportObject::text(const std::string& key) const { return from_hex(tagged(*this, key, 's')); }

// UINT64_MAX stands for a missing or non-integer value; a number too large for 64 bits makes
// stoull throw.
uint64_t ReportObject::number(const std::string& key) const {
    std::string n = tagged(*this, key, 'n');
    return n.empty() ? UINT64_MAX : std::stoull(n);
}

// False also when the key is missing or holds no boolean.
bool ReportObject::flag(const std::string& key) const { return tagged(*this, key, 'b') == "1"; }

std::vector<uint64_t> ReportObject::numbers(const std::string& key) const {
    std::vector<uint64_t> out;
    std::string list = tagged(*this, key, 'l');
    // For "3,14" the steps take 3, then 14, and `from` ends past the text; an empty list never
    // enters the loop.
    for (size_t from = 0; from < list.size();) {
        size_t end = list.find(',', from);
        if (end == std::string::npos) end = list.size();
        out.push_back(std::stoull(list.substr(from, end - from)));
        from = end + 1;
    }
    return out;
}

std::vector<ReportObject> ParsedReport::of_type(const std::string& type) const {
    std::vector<ReportObject> out;
    for (const ReportObject& o : objects)
        if (o.type() == type) out.push_back(o);
    return out;
}

// Gives the entries in report order with later amendments merged in. An amendment that comes
// before its entry, or names an unknown one, is passed over. Only `fields` changes, so `keys`
// still shows what the entry line itself held.
std::vector<ReportObject> ParsedReport::amended_entries() const {
    std::vector<ReportObject> entries;
    std::map<uint64_t, size_t> by_number;
    for (const ReportObject& o : objects) {
        if (o.type() == "entry") {
            // An index stays valid when push_back moves the vector's elements, which a pointer
            // would not.
            by_number[o.number("entry")] = entries.size();
            entries.push_back(o);
        }
        if (o.type() != "amend" || by_number.count(o.number("entry")) == 0) continue;
        ReportObject& e = entries[by_number[o.number("entry")]];
        // An entry with size=n10 amended by size=n12 ends up with n12. The type is left alone so
        // that the result remains an "entry".
        for (const auto& [key, value] : o.fields)
            if (key != "type") e.fields[key] = value;
    }
    return entries;
}

// Sets `ok` only after all lines are parsed; on failure `error` says why and `objects` gets
// nothing.
ParsedReport parse_report(const std::string& bytes) {
    ParsedReport report;
    ScratchDir dir;
    write_file(dir / "reader.py", kReader);
    write_file(dir / "report", bytes);
    // Joining stderr to stdout brings the script's exit message or traceback into `out`, and so
    // into `error`.
    std::string command = "python3 '" + dir / "reader.py" + "' '" + dir / "report" + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        report.error = "python3 did not start";
        return report;
    }
    std::string out;
    char buffer[65536];
    // Reads to the end before pclose, since closing earlier could break the script's pipe while it
    // still prints.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    int status = pclose(pipe);
    // A bad last line fails the whole report, even though the script has already printed the
    // objects before it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        report.error = out;
        return report;
    }
    for (size_t from = 0; from < out.size();) {
        // print() ends each line with LF, and the loop relies on finding it to move on.
        size_t end = out.find('\n', from);
        report.objects.push_back(parse_object(out.substr(from, end - from)));
        from = end + 1;
    }
    report.ok = true;
    return report;
}

std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // As unsigned, a byte such as 0xAF gives the indexes 10 and 15; a signed one could index below
    // the table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes digits in pairs, "6162" giving "ab"; an odd last digit is dropped.
std::string from_hex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace testing_support
