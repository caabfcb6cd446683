// Feeds arbitrary bytes to the RTF reader as the text it reads from a file:
// the bytes made valid UTF-8, then stripped. What comes out is never longer
// than what went in.

#include "common/text/unicode.hpp"
#include "extract/markup/rtf_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text =
      tarvo::common::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  if (tarvo::extract::strip_rtf(text).size() > text.size()) std::abort();
  return 0;
}
