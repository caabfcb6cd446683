#include "documents/records/preview_pages.hpp"

#include "common/os_error.hpp"

#include <charconv>
#include <system_error>

namespace tarvo::documents {
namespace {

constexpr std::string_view kPagePrefix = "page-";

std::filesystem::path without_trailing_separator(std::filesystem::path folder) {
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

}  // namespace

std::optional<std::int64_t> page_number_from_file_name(const std::filesystem::path& path) {
  const std::string stem = path.filename().stem().string();
  if (!stem.starts_with(kPagePrefix)) return std::nullopt;
  std::string_view number_text = std::string_view(stem).substr(kPagePrefix.size());
  // from_chars takes a minus sign but not a plus sign.
  if (number_text.starts_with('+')) {
    number_text.remove_prefix(1);
    if (number_text.starts_with('-')) return std::nullopt;
  }
  std::int64_t number = 0;
  const char* end = number_text.data() + number_text.size();
  const auto [parsed_to, error] = std::from_chars(number_text.data(), end, number);
  if (error != std::errc{} || parsed_to != end) return std::nullopt;
  return number;
}

std::optional<std::string> next_preview_page_path(const nlohmann::json& entry, const std::filesystem::path& qa_dir,
                                                  std::size_t index, std::optional<std::string>& error) {
  if (!entry.is_string()) {
    error = std::string(kInvalidPreviewPath);
    return std::nullopt;
  }
  std::error_code failure;
  const std::filesystem::path page = std::filesystem::canonical(entry.get_ref<const std::string&>(), failure);
  if (failure) {
    error = common::os_error_text(failure.value());
    return std::nullopt;
  }
  const auto number = page_number_from_file_name(page);
  if (page.parent_path() != without_trailing_separator(qa_dir) || page.extension() != ".png" || !number ||
      *number != static_cast<std::int64_t>(index) + 1) {
    error = std::string(kInvalidPreviewPage);
    return std::nullopt;
  }
  return page.string();
}

}  // namespace tarvo::documents
