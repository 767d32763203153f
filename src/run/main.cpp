#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/report.h"
#include "core/run_state.h"
#include "run/startup.h"

namespace {
// Static: the window and name buffers are too big for a comfortable stack
// and must not come from the heap.
pondrel::Run g_run;
}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Every stream magic in junk makes and drops a decoder's state; memory
    // handed back to the system at each drop, or mapped for each state (a
    // fixed trim threshold also fixes the mapping one), would be asked for
    // and faulted in again at the next.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
    int code = pondrel::run_pondrel(argc, argv, g_run);
    pondrel::report_end(g_run, code, 0);
    // After a fatal stop inside a stream its decoder thread may be blocked
    // reading a pipe that sends nothing more: end without waiting for it.
    if (g_run.stream.ahead) std::_Exit(code);
    return code;
}
