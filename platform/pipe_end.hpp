#pragma once

// One end of an anonymous pipe to or from a child process, owned: the
// descriptor is closed when the owner goes away, which is how the child sees
// the end of its input.

#include "platform/owned_fd.hpp"

namespace tarvo::platform {

using PipeEnd = OwnedFd;

}  // namespace tarvo::platform
