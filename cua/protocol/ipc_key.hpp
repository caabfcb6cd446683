#pragma once

// The per-launch key that the desktop program hands the service in its
// environment. It is taken out at once: the bytes of the original
// environment block are overwritten (that block is what /proc/<pid>/environ
// shows to anyone allowed to read it) and the variable is unset, so no child
// inherits it either. The service and the tests' stand-in for it take the
// key the same way.

#include "common/crypto/blake3.hpp"

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::cua {

inline constexpr std::string_view kIpcKeyVariable = "TARVO_CUA_IPC_SECRET";
inline constexpr std::string_view kMissingKeyError = "Missing private service authentication";

tl::expected<common::Blake3Key, std::string> take_ipc_key();

}  // namespace tarvo::cua
