#pragma once

// Reads a skill's text file (SKILL.md or a reference) with a size limit:
// at most one byte past the limit is read, so an oversized file costs no
// more memory than that before it is refused.

#include "skills/skill_record.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::skills {

// The UTF-8 text of the regular file `path` (links followed). Fails with
// an `Io` error when it cannot be opened or read or is not UTF-8, and with
// `InvalidMetadata` `too_large` when it holds more than `limit` bytes.
tl::expected<std::string, SkillError> read_bounded_text(const std::filesystem::path& path, std::size_t limit,
                                                        std::string_view too_large);

}  // namespace tarvo::skills
