#pragma once
// The system's own words for an error, as the tool under test gets them:
// strerror for the native build, FormatMessage for the Windows .exe (asked
// of a small .exe beside it, run the same way), so expected lines hold what
// the platform itself says.
#include <string>

namespace testing_support {

std::string system_reason(int posix_error, unsigned long windows_error);
// The note after a line that reports a failed call on `name`.
std::string failed_call_note(const std::string& name, int posix_error, unsigned long windows_error);
// A directory where a file is to be made: the Windows build's open is
// refused (access denied), where POSIX looks first and refuses it itself,
// no call having failed.
std::string directory_in_the_way_note(const std::string& name);

}  // namespace testing_support
