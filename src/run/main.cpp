#include "core/run_state.h"
#include "run/startup.h"

namespace {
// Static: the window and name buffers are too big for a comfortable stack
// and must not come from the heap.
pondrel::Run g_run;
}  // namespace

int main(int argc, char** argv) { return pondrel::run_pondrel(argc, argv, g_run); }
