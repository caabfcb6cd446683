/*
 * Collects answer text from message content, normalises file extensions and words two failure
 * messages. Malformed content is skipped rather than reported.
 */
#include "assistant/answer/output_text.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

#include <fmt/format.h>

namespace tarvo::assistant {
void collect_output_text(std::string& output, const nlohmann::json& content) {
  if (!content.is_array()) return;
  for (const auto& part : content) {
    if (!part.is_object()) continue;
    const auto type = part.find("type");
    const auto text = part.find("text");
    // The type is checked to be a string before it is compared, and parts of other types add
    // nothing.
    if (type == part.end() || !type->is_string() || *type != "output_text") continue;
    if (text == part.end() || !text->is_string()) continue;
    output += text->get_ref<const std::string&>();
  }
}

// Trimming comes before the points are removed, and only leading points go: " ..TAR.GZ " becomes
// "tar.gz". A text of nothing but points or white space gives none.
std::optional<std::string> normalize_extension(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string text = common::trim_white_space(value.get_ref<const std::string&>());
  const auto first = text.find_first_not_of('.');
  if (first == std::string::npos) return std::nullopt;
  return common::ascii_lower(std::string_view(text).substr(first));
}

std::string path_io_error_text(const std::filesystem::path& path, std::string_view error) {
  return fmt::format("read failed for {}: {}", path.string(), error);
}

std::string format_store_error(const store::StoreError& error) {
  return fmt::format("written but audit failed: {}", error.message());
}

}  // namespace tarvo::assistant
