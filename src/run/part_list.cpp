#include "run/part_list.h"

namespace pondrel {

namespace {

// A part number, 1 up to one below kNoLastPart; `at` moves past its digits.
bool read_number(const char*& at, uint32_t& number) {
    if (*at < '0' || *at > '9') return false;
    uint64_t value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + static_cast<uint64_t>(*at - '0');
        if (value >= kNoLastPart) return false;
    }
    number = static_cast<uint32_t>(value);
    return number > 0;
}

// One range, up to the next comma or the end.
bool read_range(const char*& at, PartList::Range& range) {
    bool open_start = *at == '-';
    range = {1, kNoLastPart};
    if (!open_start && !read_number(at, range.first)) return false;
    if (*at != '-') {
        range.last = range.first;
        return true;
    }
    ++at;
    // "-" alone names no range.
    if (*at == ',' || *at == '\0') return !open_start;
    return read_number(at, range.last) && range.last >= range.first;
}

}  // namespace

bool read_part_list(const char* text, PartList& list) {
    uint32_t count = list.count;
    const char* at = text;
    for (;;) {
        PartList::Range range{};
        if (!read_range(at, range) || count == kMaxPartRanges) return false;
        if (*at != ',' && *at != '\0') return false;
        list.ranges[count++] = range;
        if (*at == '\0') break;
        ++at;
    }
    list.count = count;
    return true;
}

}  // namespace pondrel
