#pragma once
// Lines the tool prints in more than one situation, letter for letter, for
// the tests to build their expected output from.
#include <cstdio>
#include <string>

#include <string>

namespace testing_support {

// What a run made and passed over, as its closing summary counts it.
struct Made {
    unsigned long files = 0;
    unsigned long dirs = 0;
    unsigned long not_made = 0;
    unsigned long long skipped = 0;
};

inline Made operator+(const Made& a, const Made& b) {
    return {a.files + b.files, a.dirs + b.dirs, a.not_made + b.not_made, a.skipped + b.skipped};
}

inline std::string summary_line(const Made& m) {
    return "Note: Made " + std::to_string(m.files) + " files and " + std::to_string(m.dirs) +
           " directories, " + std::to_string(m.not_made) + " entries not made, " + std::to_string(m.skipped) +
           " bytes skipped \n";
}

inline std::string skipped_line(unsigned long long n, unsigned long long abs) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", abs);
    return "Note: Skipped " + std::to_string(n) + " bytes before abs " + std::to_string(abs) + " " + hex + "\n";
}

inline const char* const kExitAction = "Action: Press any key to exit... \n";
inline const char* const kContinueAction = "Action: Press any key to continue... \n";
// The warning after each 100001 bytes without a header, with its pause line.
inline const char* const kNoSignature =
    "Error: Signature was not found in next 100000 bytes boundary. This file is total mess.\n"
    "Action: Call for Unix Source Guru to patch your Unix installation.\n"
    "Error: Signature check fails \n"
    "Note: Signature must contain 070707 or 070701 or 070702 at the start of signature \n"
    "Action: Edit source file to get signature at start of buffer \n"
    "Note: Search of signature will continue\n"
    "Action: Press any key to continue... \n";
inline const char* const kTableNote = "Note: Code page will be converted \n";
inline const char* const kNoArchive = "Error: No newc archive found in the source \n";
inline const char* const kP1 =
    "Error: Inconsistence in program variables - P1\n"
    "Action: Analize program source file \n";
inline const char* const kTruncated = "Error: File is truncated. signature is incomplete, exiting \n";
inline const char* const kTrailerNotes =
    "Note: TRAILER!!! signature found near the end of file\n"
    "Note: Extracting complite \n";
// The warning for a target that cannot be opened, with its pause line:
// `cause` is the note on the call that failed, none where the tool refused.
inline std::string cannot_create(const std::string& cause) {
    return "Error: Target - fail to create\n" + cause +
           "Note: It's a bad practice to have file 'file' and directory 'FILE' at the same directory\n"
           "Note: Process will continue as if file was created\n"
           "Action: Press any key to continue... \n";
}
inline const std::string kCannotCreate = cannot_create("");

// The exit status of a normal end: 3 once anything was lost.
inline int normal_status(const Made& m, bool lost = false) { return m.not_made > 0 || lost ? 3 : 0; }

// A fatal stop after the source was opened: the summary, then the prompt.
inline std::string stop_end(const Made& m) { return summary_line(m) + kExitAction; }

}  // namespace testing_support

namespace testing_support {

inline std::string dir_error(long error) {
    return "Error: Directory can not be created - " + std::to_string(error) + "\n";
}

// How many times `part` stands in `text`, overlapping ones too.
inline size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace testing_support
