/*
 * Reads a path's native bytes as UTF-8, either strictly, refusing invalid bytes, or leniently for
 * display, replacing them.
 */
#include "store/path_text.hpp"

#include "common/text/unicode.hpp"
namespace tarvo::store {

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!common::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

std::string path_display(const std::filesystem::path& path) { return common::lossy_utf8(path.native()); }

}  // namespace tarvo::store
