#include "skills/bounded_text.hpp"

#include "common/files/regular_file.hpp"
#include "common/text/unicode.hpp"

namespace tarvo::skills {

inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

tl::expected<std::string, SkillError> read_bounded_text(const std::filesystem::path& path, std::size_t limit,
                                                        std::string_view too_large) {
  auto file = common::OpenRegularFile::open(path);
  if (!file) return tl::unexpected(SkillError::io(file.error().message));
  auto text = file->read_up_to(limit + 1);
  if (!text) return tl::unexpected(SkillError::io(text.error().message));
  if (text->size() > limit) return tl::unexpected(SkillError::invalid_metadata(too_large));
  if (!common::is_valid_utf8(*text)) return tl::unexpected(SkillError::io(std::string(kNotUtf8)));
  return std::move(*text);
}

}  // namespace tarvo::skills
