// Stands in for the platform's close of a target: the descriptor is closed,
// but the close reports EIO, as a file system that lost the data would.
#include <cerrno>
#include <unistd.h>

#include "platform/posix_close.h"

namespace pondrel::platform {

int close_target_descriptor(int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
}

}  // namespace pondrel::platform
