#pragma once

// Whole-buffer reads and writes on a blocking descriptor, retried when a
// signal interrupts them, for the programs that speak framed protocols over
// pipes.

#include <tl/expected.hpp>

#include <cstddef>

namespace tarvo::platform {

// Fills `out` with exactly `size` bytes. The error is the errno of a failed
// read, or 0 when the stream ended first.
tl::expected<void, int> read_exact(int fd, void* out, std::size_t size);

// Writes all `size` bytes; the error is the errno of a failed write.
tl::expected<void, int> write_all(int fd, const void* bytes, std::size_t size);

// Writes `head` and then `body` with one system call where the descriptor
// takes them whole, so a reader woken by the head finds the body beside it
// (a frame's length and its bytes); the error is the errno of a failed
// write.
tl::expected<void, int> write_all(int fd, const void* head, std::size_t head_size, const void* body,
                                  std::size_t body_size);

}  // namespace tarvo::platform
