/*
 * Hands close(2)'s result back unchanged, so close_target can report a failed close.
 */
#include "platform/posix_close.h"

#include <unistd.h>

namespace pondrel::platform {

int close_target_descriptor(int fd) { return ::close(fd); }

}  // namespace pondrel::platform
