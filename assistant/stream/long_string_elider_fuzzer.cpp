// Feeds arbitrary bytes to the elider of over-long event stream lines, as the
// body's chunks would bring them: the line must come out the same however it
// is split, no longer than it came, and an event that was JSON stays JSON.

#include "assistant/stream/elided_strings_fuzz.hpp"
#include "assistant/stream/long_string_elider.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using tarvo::assistant::kElidedStringBytes;
using tarvo::assistant::LongStringElider;
using tarvo::assistant::fuzzing::strings_bounded;

// A byte 0x01 stands for a run of 'x' a little short of the longest string
// kept, so that inputs a few bytes long reach the strings the elider
// shortens, and the bytes around a run decide whether its string is.
constexpr std::size_t kRun = kElidedStringBytes - 16;
constexpr std::size_t kMostRuns = 3;

std::string expand(std::string_view input) {
  std::string line;
  std::size_t runs = 0;
  for (const char c : input) {
    if (c == '\x01' && runs < kMostRuns) {
      line.append(kRun, 'x');
      ++runs;
    } else {
      line += c;
    }
  }
  return line;
}

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // How much is read before the elider starts, and the chunks after that.
  const std::size_t before_choice = data[0] | data[1] << 8;
  const std::size_t piece_choice = data[2];
  const std::string line = expand(std::string_view(reinterpret_cast<const char*>(data + 3), size - 3));

  std::string whole = line;
  LongStringElider elider;
  elider.start(whole);

  const std::size_t before = line.empty() ? 0 : before_choice * 97 % (line.size() + 1);
  const std::size_t piece = piece_choice == 0 ? 1 : piece_choice * 4099;
  std::string split = line.substr(0, before);
  LongStringElider chunked;
  chunked.start(split);
  for (std::size_t at = before; at < line.size(); at += piece) {
    chunked.append(split, std::string_view(line).substr(at, piece));
  }

  require(split == whole);
  require(whole.size() <= line.size());
  const auto event = nlohmann::json::parse(line, nullptr, false);
  if (!event.is_discarded()) {
    const auto shortened = nlohmann::json::parse(whole, nullptr, false);
    require(!shortened.is_discarded());
    require(strings_bounded(shortened));
  }
  return 0;
}
