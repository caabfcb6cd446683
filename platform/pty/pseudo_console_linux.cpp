#include "platform/pty/pseudo_console.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tarvo::platform {

tl::expected<PseudoConsolePty, std::string> open_pseudo_console_pty(ConsoleSize size) {
  winsize window{};
  window.ws_row = size.rows;
  window.ws_col = size.cols;
  int controlling = -1;
  int terminal = -1;
  if (::openpty(&controlling, &terminal, nullptr, nullptr, &window) != 0) {
    return tl::unexpected(std::string("failed to create a pipe: ") + std::strerror(errno));
  }
  PseudoConsolePty pty;
  pty.writer = platform::OwnedFd(controlling);
  pty.terminal = platform::OwnedFd(terminal);
  ::fcntl(controlling, F_SETFD, FD_CLOEXEC);
  ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
  pty.reader = platform::OwnedFd(::fcntl(controlling, F_DUPFD_CLOEXEC, 0));
  if (!pty.reader.is_open()) return tl::unexpected(std::string("failed to create a pipe: ") + std::strerror(errno));
  return pty;
}

tl::expected<void, std::string> resize_pseudo_console(int controlling, ConsoleSize size) {
  winsize window{};
  window.ws_row = size.rows;
  window.ws_col = size.cols;
  if (::ioctl(controlling, TIOCSWINSZ, &window) != 0) {
    return tl::unexpected(std::string("failed to resize the terminal: ") + std::strerror(errno));
  }
  return {};
}

std::vector<std::uint8_t> normalize_console_input(bool& last_was_cr, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) {
    if (byte == 0x08) {
      out.push_back(0x7f);
    } else if (byte == 0x0a) {
      if (!last_was_cr) out.push_back(0x0d);
    } else {
      out.push_back(byte);
    }
    last_was_cr = byte == 0x0d;
  }
  return out;
}

}  // namespace tarvo::platform
