#pragma once
// The command line: options before the source, then the source, translator
// and ignore_errors as the tool has always read them.
#include "core/run_state.h"

namespace pondrel {

enum class Ask { run, help, version, misuse };

struct CommandLine {
    Ask ask;
    int first_operand;  // argv index of the source, or argc without one
    int operands;       // arguments from there on: source, translator, ignore_errors
};

// Fills `options` from the options, before the source and after it. An
// argument that names an existing file is an operand, whatever it looks
// like, and so is "-" (standard input) and all that follows `--`.
CommandLine read_command_line(int argc, char** argv, RunOptions& options);

}  // namespace pondrel
