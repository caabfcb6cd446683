// The bare side of the computer-use RPC benchmark: reads 4-byte-framed
// bodies from standard input and writes each one back, until the input ends.

#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

bool read_exact(char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(STDIN_FILENO, out + done, size - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(STDOUT_FILENO, bytes + done, size - done);
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int main() {
  std::string frame;
  for (;;) {
    char header[4];
    if (!read_exact(header, sizeof header)) return 0;
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(header[i]);
    frame.assign(header, sizeof header);
    frame.resize(4 + length);
    if (!read_exact(frame.data() + 4, length) || !write_all(frame.data(), frame.size())) return 1;
  }
}
