#pragma once

// Small helpers several tools and workers share: the answer text of a model
// reply, normalised extension filters, and two failure texts of the file and
// presentation tools.

#include "store/error.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// Appends, in order and with nothing between them, the "text" of every
// element of a message item's "content" whose "type" is "output_text".
void collect_output_text(std::string& output, const nlohmann::json& content);

// " .DOCX " -> "docx": white space trimmed at both ends, every leading "."
// removed, ASCII letters lower-cased; none for a value that is not a string
// or has nothing left.
std::optional<std::string> normalize_extension(const nlohmann::json& value);

// Advances `next` past the next value that normalises and returns its
// extension; none when the values are exhausted.
template <class Iterator>
std::optional<std::string> next_normalized_extension(Iterator& next, Iterator end) {
  while (next != end) {
    const nlohmann::json& value = *next;
    ++next;
    if (auto extension = normalize_extension(value)) return extension;
  }
  return std::nullopt;
}

// "read failed for {}: {}".
std::string path_io_error_text(const std::filesystem::path& path, std::string_view error);

// "written but audit failed: {}".
std::string format_store_error(const store::StoreError& error);

}  // namespace tarvo::assistant
