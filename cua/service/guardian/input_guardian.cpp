#include "cua/service/guardian/input_guardian.hpp"

#include "common/os_error.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace tarvo::cua::service {
namespace {

bool write_count(std::uint64_t count) {
  std::array<char, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((count >> (8 * i)) & 0xff);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

void wait_for_input_end() {
  char byte;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
  }
}

}  // namespace

tl::expected<void, std::string> run_input_guardian() {
  // The service waits for this first report before it serves.
  write_count(0);
  wait_for_input_end();
  return {};
}

}  // namespace tarvo::cua::service
