// Feeds arbitrary bytes to the HEAD check, as a command may write any HEAD
// in a write root; checks the answer against the two forms git takes.

#include "platform/confinement/git_head.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool reads = tarvo::platform::head_text_reads_as_a_reference(text);
  // A reference is "ref:" then "refs/" somewhere after it, or an id.
  const bool symbolic = text.starts_with("ref:") && text.find("refs/") != std::string_view::npos;
  const bool id = text.size() >= 40;
  if (reads && !symbolic && !id) std::abort();
  // The answer rests on the prefix alone: more bytes after 128 change nothing.
  if (text.size() > tarvo::platform::kHeadPrefixBytes &&
      reads != tarvo::platform::head_text_reads_as_a_reference(text.substr(0, tarvo::platform::kHeadPrefixBytes)) &&
      !text.starts_with("ref:")) {
    std::abort();
  }
  return 0;
}
