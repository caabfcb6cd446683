#pragma once

// The one place local stream sockets of this tree are bound: a private
// folder for them (0700, under $XDG_RUNTIME_DIR, or a fresh mkdtemp folder
// when it is unset), and a bind that fails when the name is taken, never
// removing what is there, with the socket file's mode set before anyone
// can connect. Who is at the other end comes from SO_PEERCRED
// (platform/unix_socket.hpp's peer_credentials).

#include "platform/owned_fd.hpp"

#include <sys/types.h>
#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::platform {

struct LocalSocketError {
  int error_number = 0;  // EADDRINUSE when the name is taken
  std::string text;      // "bind: Address already in use"
};

// `$XDG_RUNTIME_DIR/<name>`, made 0700 when missing and refused unless it
// is a folder of this user that nobody else may enter; a private mkdtemp
// folder "/tmp/<name>-XXXXXX" when the variable is unset. Made once per
// process and name.
tl::expected<std::filesystem::path, LocalSocketError> private_socket_folder(std::string_view name);

// Binds and listens at `path` with the socket file's mode `mode`; fails
// with EADDRINUSE when anything is at the path already.
tl::expected<OwnedFd, LocalSocketError> bind_local_socket(const std::filesystem::path& path, mode_t mode = 0600);

}  // namespace tarvo::platform
