#include "extract/selection.h"

namespace pondrel {

namespace {

const char* skip_dot_slash(const char* text) {
    while (text[0] == '.' && text[1] == '/') {
        text += 2;
        while (*text == '/') ++text;
    }
    return text;
}

// At "[" in a pattern: whether `c` is in the class; `end` gets the byte
// after its "]". A "[" without one is a plain character.
bool in_class(const char* p, char c, const char*& end) {
    const char* at = p + 1;
    bool negated = *at == '!' || *at == '^';
    if (negated) ++at;
    bool found = false;
    bool first = true;
    for (; *at && (*at != ']' || first); first = false) {
        char low = *at == '\\' && at[1] ? *++at : *at;
        char high = low;
        if (at[1] == '-' && at[2] && at[2] != ']') {
            at += 2;
            high = *at == '\\' && at[1] ? *++at : *at;
        }
        ++at;
        if (low <= c && c <= high) found = true;
    }
    if (*at != ']') {
        end = p + 1;
        return c == '[';
    }
    end = at + 1;
    return found != negated;
}

// What is left of a pattern once the name has ended: nothing, stars, or a
// "/" that the directory itself stands for.
bool matches_nothing_more(const char* p) {
    if (*p == '/') ++p;
    while (*p == '*') ++p;
    return *p == '\0';
}

// `begin` is where the pattern starts: one ending in "/" takes what lies
// beneath the directory it names.
bool match_here(const char* begin, const char* p, const char* n) {
    for (;;) {
        if (*p == '\0') return *n == '\0' || *n == '/' || (p > begin && p[-1] == '/');
        if (*n == '\0') return matches_nothing_more(p);
        switch (*p) {
        case '*':
            while (*p == '*') ++p;
            for (const char* from = n;; ++from) {
                if (match_here(begin, p, from)) return true;
                if (*from == '\0') return false;
            }
        case '?':
            ++p;
            ++n;
            continue;
        case '[': {
            const char* end = nullptr;
            if (!in_class(p, *n, end)) return false;
            p = end;
            ++n;
            continue;
        }
        case '\\':
            if (p[1] != '\0') ++p;
            [[fallthrough]];
        default:
            if (*p != *n) return false;
            ++p;
            ++n;
        }
    }
}

bool any_matches(const PatternList& list, const char* name, bool any_part) {
    for (uint32_t i = 0; i < list.count; ++i)
        if (matches_pattern(list.patterns[i], name, any_part)) return true;
    return false;
}

}  // namespace

bool matches_pattern(const char* pattern, const char* name, bool any_part) {
    pattern = skip_dot_slash(pattern);
    name = skip_dot_slash(name);
    for (const char* start = name;; ++start) {
        if ((start == name || start[-1] == '/') && match_here(pattern, pattern, start)) return true;
        if (!any_part || *start == '\0') return false;
    }
}

bool is_selected(const RunOptions& options, const char* name) {
    if (options.includes.count > 0 && !any_matches(options.includes, name, false)) return false;
    return !any_matches(options.excludes, name, true);
}

}  // namespace pondrel
