#pragma once

// Unix stream sockets between processes of this user: listening at a path
// (taking over one that its process left behind), connecting, and who is at
// the other end.

#include "platform/owned_fd.hpp"

#include <sys/types.h>
#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::platform {

// Listens at `path` with the socket file's mode set to `mode`. A socket file
// already there is taken over only when nobody answers on it (its program
// ended without removing it); one that answers fails with "address in use".
tl::expected<OwnedFd, std::string> listen_unix_socket(const std::filesystem::path& path, mode_t mode = 0600);

// The next connection of a listener, or nothing when accept failed.
std::optional<OwnedFd> accept_unix_connection(int listener);

// The next connection of a listener, waiting until one comes or `cancel`
// (an eventfd or pipe) turns readable: the errno of a failed wait or accept,
// ECANCELED when cancelled.
tl::expected<OwnedFd, int> accept_unix_connection_until_cancelled(int listener, int cancel);

// A connection to whoever listens at `path`; nothing when nobody does (no
// socket file, or one nobody answers on).
tl::expected<std::optional<OwnedFd>, std::string> connect_unix_socket(const std::filesystem::path& path);

// The same as one non-blocking attempt: the connected socket (left
// non-blocking), or the errno, EAGAIN when the listener's queue is full.
tl::expected<OwnedFd, int> try_connect_unix_socket(const std::filesystem::path& path);

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};

// The process at the other end of a connected socket, as the kernel saw it
// when the connection was made.
std::optional<PeerCredentials> peer_credentials(int fd);

// The peer runs as this process's effective user.
bool peer_is_this_user(int fd);

}  // namespace tarvo::platform
