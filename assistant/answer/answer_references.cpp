/*
 * Turns the files a tool reports having written into references the model can copy into its
 * answer. answer_reference_block summarizes the tool output, puts its artifacts through
 * reference_for_candidate and writes those that pass back into the same output. The last two
 * functions stand apart from that path and compare content fingerprints.
 */
#include "assistant/answer/answer_references.hpp"

#include "assistant/answer/tool_result_summary.hpp"
#include "assistant/instructions/instruction_texts.hpp"
#include "assistant/turn/office_deliverable.hpp"
#include "documents/files/file_fingerprint.hpp"
#include "store/workspace_repo.hpp"

#include <algorithm>
#include <system_error>

namespace tarvo::assistant {
namespace {

bool is_existing_regular_file(const std::filesystem::path& path) {
  // With an error_code, status does not throw on a path it cannot examine; such a path counts as
  // no file.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::is_regular_file(status);
}

}  // namespace

std::optional<nlohmann::json> reference_for_candidate(store::Connection& connection, const nlohmann::json& candidate) {
  // Must come first: get_ref throws on a JSON value of another type.
  if (!candidate.is_string()) return std::nullopt;
  const auto& path_text = candidate.get_ref<const std::string&>();
  if (!is_office_deliverable(path_text)) return std::nullopt;
  if (!is_existing_regular_file(path_text)) return std::nullopt;
  // The database is asked last, only for a path whose name and file have passed.
  const auto file_id = store::lookup_file_id_by_path(connection, path_text);
  if (!file_id || *file_id <= 0) return std::nullopt;
  nlohmann::json reference = nlohmann::json::object();
  reference["file_id"] = *file_id;
  reference["kind"] = "file";
  reference["path"] = path_text;
  return reference;
}

std::string answer_reference_instruction() {
  std::string text(kAnswerReferenceInstructionHead);
  text += kReservedLocalOrigin;  // the made-up local address it warns against
  text += kAnswerReferenceInstructionTail;
  return text;
}

void answer_reference_block(store::Connection& connection, std::string_view tool_name, nlohmann::json& output,
                            bool succeeded) {
  if (!succeeded || !output.is_object()) return;
  const nlohmann::json summary = summarize_tool_result(tool_name, output);
  const auto artifacts = summary.find("artifacts");
  if (artifacts == summary.end() || !artifacts->is_array()) return;
  nlohmann::json references = nlohmann::json::array();
  auto next = artifacts->begin();
  // The call moves `next` past rejected candidates too. With a.txt, b.pdf and c.docx, the latter
  // two indexed files on disk, it yields b.pdf, then c.docx, then none, which ends the loop.
  while (auto reference = resolve_reference_file_ids(connection, next, artifacts->end())) {
    references.push_back(std::move(*reference));
  }
  if (references.empty()) return;
  // Copied before the next statement moves the array away.
  if (references.size() == 1) output["answer_reference"] = references.front();
  output["answer_references"] = std::move(references);
  output["answer_instruction"] = answer_reference_instruction();
}

bool file_fingerprint_matches(const std::filesystem::path& path, std::string_view expected) {
  const auto fingerprint = documents::file_content_fingerprint(path);
  return fingerprint && *fingerprint == expected;
}

bool preview_already_sent(const std::filesystem::path& path, std::string_view digest,
                          std::span<const EarlierPreview> earlier) {
  return std::any_of(earlier.begin(), earlier.end(), [&](const EarlierPreview& preview) {
    // native() compares spellings: /a//b.pdf and /a/b.pdf are equal as paths but differ here.
    return preview.digest && preview.path.native() == path.native() && *preview.digest == digest;
  });
}

}  // namespace tarvo::assistant
