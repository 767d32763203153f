#pragma once
// Everything one run keeps, in one place. Fixed-size; nothing is allocated.
#include <cstdint>

#include "archive/header_reader.h"
#include "archive/source_window.h"
#include "extract/made_dirs.h"
#include "extract/translate.h"
#include "platform/platform.h"

namespace pondrel {

struct RunOptions {
    const char* source_path = nullptr;
    const char* translator_path = nullptr;  // null: no translation
    bool ignore_errors = false;             // warnings do not wait for a key
};

struct Run {
    RunOptions options;
    TranslationTable table;
    SourceWindow window;
    EntryHeader header;
    char dir_path[kNameBufferSize] = {};  // the directory being made
    MadeDirs made_dirs;                   // directories not to ask for again
    platform::Handle source = platform::kNoHandle;
    uint32_t largest_size = 0;  // largest c_filesize of any header read
    int exit_code = 0;
};

}  // namespace pondrel
