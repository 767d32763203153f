// Prints the Windows build's own words for the error number it is given, so
// the tests run against pondrel.exe expect what it prints after a failed call.
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    char words[512];
    pondrel::platform::describe_error(std::strtol(argv[1], nullptr, 10), words, sizeof words);
    std::printf("%s\n", words);
    return 0;
}
