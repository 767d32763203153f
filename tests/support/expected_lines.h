#pragma once
// Lines the tool prints in more than one situation, letter for letter, for
// the tests to build their expected output from.

namespace testing_support {

inline const char* const kExitAction = "Action: Press any key to exit... \n";
inline const char* const kContinueAction = "Action: Press any key to continue... \n";
inline const char* const kTableNote = "Note: Code page will be converted \n";
inline const char* const kP1 =
    "Error: Inconsistence in program variables - P1\n"
    "Action: Analize program source file \n";
inline const char* const kTruncated = "Error: File is truncated. signature is incomplete, exiting \n";
inline const char* const kTrailerNotes =
    "Note: TRAILER!!! signature found near the end of file\n"
    "Note: Extracting complite \n";
// The warning for a target that cannot be opened, with its pause line.
inline const char* const kCannotCreate =
    "Error: Target - fail to create\n"
    "Note: It's a bad practice to have file 'file' and directory 'FILE' at the same directory\n"
    "Note: Process will continue as if file was created\n"
    "Action: Press any key to continue... \n";

}  // namespace testing_support
