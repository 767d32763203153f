/*
 * Turns an error into the words and notes expected lines hold. A caller passes both a POSIX and a
 * Windows number, and windows_mode() decides which one is used. Windows words come from a helper
 * process, so each number's answer is kept for the rest of the run.
 */
#include "support/system_reason.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "support/tool_runner.h"

namespace testing_support {

namespace {

// pondrel_reason.exe, built beside pondrel.exe, prints the tool's own
// description of the number it is given.
std::string windows_reason(unsigned long code) {
    static std::map<unsigned long, std::string> known;
    auto found = known.find(code);
    if (found != known.end()) return found->second;
    // Not null here: system_reason calls this only when windows_mode() has found the same variable
    // set.
    std::string exe = std::getenv("PONDREL_TEST_EXE");
    // Keeps the slash: "/b/pondrel.exe" gives "/b/". With no slash, npos + 1 wraps to 0 and dir is
    // empty.
    std::string dir = exe.substr(0, exe.find_last_of('/') + 1);
    const char* wrapper = std::getenv("PONDREL_TEST_WRAPPER");
    std::string command = std::string(wrapper ? wrapper : "") + " '" + dir + "pondrel_reason.exe' " +
                          std::to_string(code) + " 2>/dev/null";
    std::string words;
    if (FILE* out = popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) words.append(buf, n);
        pclose(out);
    }
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r')) words.pop_back();
    // An empty answer is kept too, so it is not asked for again.
    return known[code] = words;
}

}  // namespace

std::string system_reason(int posix_error, unsigned long windows_error) {
    return windows_mode() ? windows_reason(windows_error) : std::strerror(posix_error);
}

std::string failed_call_note(const std::string& name, int posix_error, unsigned long windows_error) {
    return "Note: " + name + " - " + system_reason(posix_error, windows_error) + " \n";
}

std::string directory_in_the_way_note(const std::string& name) {
    return windows_mode() ? failed_call_note(name, 0, 5) : "";
}

}  // namespace testing_support
