#pragma once
// The one place a target's descriptor is closed. The tests link a stand-in
// that fails, since a file system that fails at close is hard to come by.

namespace pondrel::platform {

int close_target_descriptor(int fd);  // as close(2)

}  // namespace pondrel::platform
