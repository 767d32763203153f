#pragma once
// Waiting on a pipe or a terminal so that a stop signal ends the wait, also
// one that came just before it began: the signal writes to a pipe of its own.
namespace pondrel::platform {

// Waits until `fd` can be read; false once a stop signal has come.
bool wait_readable_unless_stopped(int fd);

}  // namespace pondrel::platform
