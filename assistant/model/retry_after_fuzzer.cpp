// Feeds arbitrary bytes to the reader of a server's retry hint: the text up
// to the first NUL is the "retry-after-ms" value (none when the input holds
// no NUL), the rest the "retry-after" value, read against a clock taken from
// the first eight bytes. A hint, when one is read, is never a negative wait.

#include "assistant/model/failure_codes.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::int64_t clock_seconds = 0;
  if (size >= sizeof clock_seconds) {
    std::memcpy(&clock_seconds, data, sizeof clock_seconds);
    data += sizeof clock_seconds;
    size -= sizeof clock_seconds;
  }
  // Any second from 1900 to about 2180: the clock counts nanoseconds, which
  // hold about 292 years either side of 1970.
  constexpr std::int64_t kSpan = 280LL * 365 * 86400;
  const std::int64_t offset = (clock_seconds % kSpan + kSpan) % kSpan;
  const std::chrono::system_clock::time_point now{std::chrono::seconds(offset - 70LL * 365 * 86400)};

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tarvo::account::HttpHeaders headers;
  const std::size_t split = text.find('\0');
  if (split == std::string_view::npos) {
    headers.emplace_back("Retry-After", std::string(text));
  } else {
    headers.emplace_back("retry-after-ms", std::string(text.substr(0, split)));
    headers.emplace_back("Retry-After", std::string(text.substr(split + 1)));
  }
  const auto delay = tarvo::assistant::stream_retry_after_delay(headers, now);
  if (delay && delay->count() < 0) std::abort();
  return 0;
}
