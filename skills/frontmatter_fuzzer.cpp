// Feeds arbitrary bytes to the SKILL.md front matter reader, as a skill
// folder a user installs may hold.

#include "skills/frontmatter.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tarvo::skills::read_frontmatter(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
