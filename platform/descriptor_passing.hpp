#pragma once

// Open descriptors handed to another process over a Unix stream socket,
// beside a few bytes that carry them: the receiver gets its own copies,
// close-on-exec, and nothing it did not ask for stays open.

#include "platform/owned_fd.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <span>
#include <vector>

namespace tarvo::platform {

// The most descriptors one message carries.
inline constexpr std::size_t kMostPassedDescriptors = 4;

// Sends `size` bytes (at least one) with copies of `descriptors` attached
// to them; the error is the errno of a failed send (never SIGPIPE).
tl::expected<void, int> send_with_descriptors(int socket, const void* bytes, std::size_t size,
                                              std::span<const int> descriptors);

// What one receive gave: how many bytes (0 at the end of the stream) and
// the descriptors attached to them.
struct Received {
  std::size_t size = 0;
  std::vector<OwnedFd> descriptors;
};

// Receives at most `size` bytes and what is attached to them, waiting or
// not (EAGAIN when nothing is there); descriptors past the most a message
// carries, or cut short, are closed and the receive fails with EBADMSG.
tl::expected<Received, int> receive_with_descriptors(int socket, void* bytes, std::size_t size, bool wait);

}  // namespace tarvo::platform
