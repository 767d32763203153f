#include "extract/entry_listing.h"

#include <ctime>

#include "core/say.h"
#include "extract/entry_data.h"
#include "extract/entry_report.h"
#include "extract/listing_columns.h"

namespace pondrel {

namespace {

// Taken at the first line, so every line's time is measured against one moment.
int64_t listing_now() {
    static const int64_t now = static_cast<int64_t>(std::time(nullptr));
    return now;
}

// What `cpio -tv` prints: the columns, the name, and a link's target.
void say_long_line(const Run& run, EntryKind kind) {
    const EntryHeader& h = run.header;
    char columns[kListingColumnsSize];
    listing_columns(h, run.options.numeric_ids, listing_now(), columns);
    if (kind == EntryKind::symlink) say(Line::listing_link, columns, h.name, run.link_text.text);
    else say(Line::listing_columns, columns, h.name);
}

// One line per entry, the trailer aside, once its data is passed: a link's
// target is its data.
Step list_entry(Run& run, EntryKind kind) {
    if (is_trailer(run.header)) return pass_over_entry(run, kind);
    report_entry_at_header(run, kMarkListed);
    bool verbose = run.options.verbose;
    run.link_text.keep = verbose && kind == EntryKind::symlink;
    run.link_text.length = 0;
    run.link_text.text[0] = '\0';
    Step step = pass_over_entry(run, kind);
    run.link_text.keep = false;
    if (verbose) say_long_line(run, kind);
    else say(Line::listing_row, run.header.name);
    return step;
}

// The parts are what --examine shows; its entries are only listed in the report.
Step examine_entry(Run& run, EntryKind kind) {
    report_entry_at_header(run, kMarkListed);
    return pass_over_entry(run, kind);
}

}  // namespace

const EntrySink kListingSink{list_entry};
const EntrySink kExamineSink{examine_entry};

}  // namespace pondrel
