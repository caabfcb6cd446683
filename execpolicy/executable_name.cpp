/*
 * Makes a lookup key by lowering first, so the lower-case suffix table also matches "GIT.CMD".
 */
#include "execpolicy/executable_name.hpp"

#include "common/text/ascii.hpp"

#include <array>

namespace tarvo::execpolicy {

namespace {

constexpr std::array<std::string_view, 4> kExecutableSuffixes = {".exe", ".cmd", ".bat", ".com"};

}  // namespace

std::string normalize_executable_name(std::string_view name) {
  std::string out = common::ascii_lower(name);
  for (const std::string_view suffix : kExecutableSuffixes) {
    if (std::string_view(out).ends_with(suffix)) {
      out.resize(out.size() - suffix.size());
      // Without this, "a.com.bat" would lose ".bat", then ".com", and give "a".
      break;
    }
  }
  return out;
}

}  // namespace tarvo::execpolicy
