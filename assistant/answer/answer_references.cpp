#include "assistant/answer/answer_references.hpp"

#include "assistant/turn/file_fingerprint.hpp"
#include "common/ascii.hpp"

#include <algorithm>
#include <array>
#include <system_error>

namespace tarvo::assistant {
namespace {

constexpr std::array<std::string_view, 4> kReferenceExtensions = {"pdf", "pptx", "docx", "xlsx"};
constexpr std::string_view kFileIdQuery = "SELECT id FROM files WHERE path=?1";

// The text after the last "." of the file name; a name whose only "." is
// its first character (".profile") and the name ".." have none.
std::optional<std::string> extension_of(std::string_view path_text) {
  const auto slash = path_text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path_text : path_text.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  return common::ascii_lower(name.substr(dot + 1));
}

bool is_existing_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::is_regular_file(status);
}

std::optional<int64_t> stored_file_id(store::Connection& connection, const std::string& path_text) {
  auto statement = connection.prepare(kFileIdQuery);
  if (!statement || !statement->bind_all(path_text)) return std::nullopt;
  const auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->column_int64(0);
}

}  // namespace

std::optional<nlohmann::json> reference_for_candidate(store::Connection& connection, const nlohmann::json& candidate) {
  if (!candidate.is_string()) return std::nullopt;
  const auto& path_text = candidate.get_ref<const std::string&>();
  const auto extension = extension_of(path_text);
  if (!extension ||
      std::find(kReferenceExtensions.begin(), kReferenceExtensions.end(), *extension) == kReferenceExtensions.end()) {
    return std::nullopt;
  }
  if (!is_existing_regular_file(path_text)) return std::nullopt;
  const auto file_id = stored_file_id(connection, path_text);
  if (!file_id || *file_id <= 0) return std::nullopt;
  nlohmann::json reference = nlohmann::json::object();
  reference["file_id"] = *file_id;
  reference["kind"] = "file";
  reference["path"] = path_text;
  return reference;
}

bool file_fingerprint_matches(const std::filesystem::path& path, std::string_view expected) {
  const auto fingerprint = file_content_fingerprint(path);
  return fingerprint && *fingerprint == expected;
}

bool preview_already_sent(const std::filesystem::path& path, std::string_view digest,
                          std::span<const EarlierPreview> earlier) {
  return std::any_of(earlier.begin(), earlier.end(), [&](const EarlierPreview& preview) {
    return preview.digest && preview.path.native() == path.native() && *preview.digest == digest;
  });
}

}  // namespace tarvo::assistant
