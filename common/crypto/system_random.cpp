/*
 * Repeats getrandom until the span is full, since one call may return fewer bytes than asked.
 */
#include "common/crypto/system_random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace tarvo::common {

bool fill_system_random(std::span<uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // getrandom sets errno only when it returns -1.
      if (got == 0) errno = EIO;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace tarvo::common
