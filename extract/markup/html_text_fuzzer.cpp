// Feeds arbitrary bytes to the HTML reader as an e-book chapter: the page's
// text is never longer than its markup, comes out the same each time, keeps
// UTF-8 that went in as UTF-8, and leaves text without "<" or "&" as it is.

#include "common/text/unicode.hpp"
#include "extract/markup/html_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check_page(std::string_view markup) {
  const std::string text = tarvo::extract::html_text(markup);
  if (text.size() > markup.size()) std::abort();
  if (tarvo::extract::html_text(markup) != text) std::abort();
  if (tarvo::common::is_valid_utf8(markup) && !tarvo::common::is_valid_utf8(text)) std::abort();
  if (markup.find_first_of("<&") == std::string_view::npos && text != markup) std::abort();
}

// A reference decodes to one whole character and takes its bytes up to and
// including the ";", or takes nothing and leaves the text alone.
void check_reference(std::string_view text) {
  std::string out = "x";
  const std::size_t taken = tarvo::extract::append_character_reference(out, text);
  if (taken == 0) {
    if (out != "x") std::abort();
    return;
  }
  if (taken > text.size() || text[taken - 1] != ';' || out.size() < 2) std::abort();
  const std::string_view character = std::string_view(out).substr(1);
  if (!tarvo::common::is_valid_utf8(character) || tarvo::common::utf8_sequence_length(character) != character.size()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_page(bytes);
  check_page(tarvo::common::lossy_utf8(bytes));
  check_reference(bytes);
  return 0;
}
