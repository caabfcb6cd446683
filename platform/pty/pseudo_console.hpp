#pragma once

// A pseudo-terminal of a given size for commands that expect a terminal:
// the writer end carries their keyboard input, the reader end their screen
// output, and the terminal end becomes their controlling terminal. Input
// bytes pass through normalize_console_input first, which turns what a
// caller types into what a terminal's keyboard sends.

#include "platform/owned_fd.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvo::platform {

struct ConsoleSize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

struct PseudoConsolePty {
  // The controlling side, read and written by the caller (one descriptor
  // for both directions; `reader` is a second descriptor of it, so that
  // each direction has its own owner).
  platform::OwnedFd writer;
  platform::OwnedFd reader;
  // The terminal the command gets as its standard streams.
  platform::OwnedFd terminal;
};

// Fails with "failed to create a pipe: <system error>".
tl::expected<PseudoConsolePty, std::string> open_pseudo_console_pty(ConsoleSize size);

tl::expected<void, std::string> resize_pseudo_console(int controlling, ConsoleSize size);

// Backspace becomes DEL; a line feed becomes a carriage return, and is
// dropped right after one (also across calls, through `last_was_cr`).
std::vector<std::uint8_t> normalize_console_input(bool& last_was_cr, std::span<const std::uint8_t> bytes);

}  // namespace tarvo::platform
