#include "assistant/answer/output_text.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

#include <fmt/format.h>

#include <limits>
#include <system_error>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
constexpr std::string_view kSlideSuffix = ".xml";
constexpr uint64_t kNoSlideNumber = std::numeric_limits<uint64_t>::max();

std::optional<uint64_t> parse_unsigned(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (kNoSlideNumber - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

void collect_output_text(std::string& output, const nlohmann::json& content) {
  if (!content.is_array()) return;
  for (const auto& part : content) {
    if (!part.is_object()) continue;
    const auto type = part.find("type");
    const auto text = part.find("text");
    if (type == part.end() || !type->is_string() || *type != "output_text") continue;
    if (text == part.end() || !text->is_string()) continue;
    output += text->get_ref<const std::string&>();
  }
}

std::optional<std::string> normalize_extension(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string text = common::trim_white_space(value.get_ref<const std::string&>());
  const auto first = text.find_first_not_of('.');
  if (first == std::string::npos) return std::nullopt;
  return common::ascii_lower(std::string_view(text).substr(first));
}

std::pair<bool, std::string> dir_entry_sort_key(const std::filesystem::directory_entry& entry) {
  std::error_code error;
  const bool is_link = entry.is_symlink(error);
  const bool is_directory = !is_link && entry.is_directory(error);
  // File names are bytes here; to_lower_full turns what is not UTF-8 into U+FFFD.
  return {!is_directory, common::to_lower_full(entry.path().filename().native())};
}

uint64_t slide_part_number(std::string_view part_name) {
  while (part_name.starts_with(kSlidePrefix)) part_name.remove_prefix(kSlidePrefix.size());
  while (part_name.ends_with(kSlideSuffix)) part_name.remove_suffix(kSlideSuffix.size());
  return parse_unsigned(part_name).value_or(kNoSlideNumber);
}

std::string err_table_cell_location(std::size_t row_index, std::size_t column_index, std::string_view detail) {
  return fmt::format("table row {}, column {}: {}", row_index + 1, column_index + 1, detail);
}

std::string path_io_error_text(const std::filesystem::path& path, std::string_view error) {
  return fmt::format("read failed for {}: {}", path.string(), error);
}

std::string format_store_error(const store::StoreError& error) {
  return fmt::format("written but audit failed: {}", error.message());
}

}  // namespace tarvo::assistant
