// The bare side of the computer-use RPC benchmark: reads 4-byte-framed
// bodies from standard input and writes each one back, until the input ends.

#include "platform/fd_io.hpp"

#include <unistd.h>

#include <cstdint>
#include <string>

int main() {
  using tarvo::platform::read_exact;
  using tarvo::platform::write_all;
  std::string frame;
  for (;;) {
    char header[4];
    if (!read_exact(STDIN_FILENO, header, sizeof header)) return 0;
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(header[i]);
    frame.assign(header, sizeof header);
    frame.resize(4 + length);
    if (!read_exact(STDIN_FILENO, frame.data() + 4, length) || !write_all(STDOUT_FILENO, frame.data(), frame.size())) {
      return 1;
    }
  }
}
