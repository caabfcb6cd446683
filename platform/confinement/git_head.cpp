// The HEAD check git makes of a repository directory, over the bytes read.

#include "platform/confinement/git_head.hpp"

#include <cctype>

namespace tarvo::platform {

namespace {

constexpr std::size_t kShortestObjectId = 40;

}  // namespace

bool head_text_reads_as_a_reference(std::string_view text) {
  if (text.starts_with("ref:")) {
    text.remove_prefix(4);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    return text.starts_with("refs/");
  }
  std::size_t digits = 0;
  while (digits < text.size() && std::isxdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  return digits >= kShortestObjectId;
}

}  // namespace tarvo::platform
