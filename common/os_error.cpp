#include "common/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace tarvo::common {

std::string os_error_text(int error_number) {
  char buffer[256];
  // With _GNU_SOURCE (always on for g++) this is the GNU strerror_r, which
  // returns the text rather than filling the buffer in every case.
  const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, error_number);
}

}  // namespace tarvo::common
