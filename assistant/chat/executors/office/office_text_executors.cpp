// Both tools resolve their paths against the roots and hand the engine's
// result or text back unchanged; the edit adds where the written document
// sits in the index so the answer can reference it.

#include "assistant/chat/executors/office/office_text_executors.hpp"

#include "assistant/answer/output_text.hpp"
#include "assistant/chat/executors/tool_path.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/files/reindex_written_file.hpp"
#include "documents/office_text/office_text_edit.hpp"
#include "documents/office_text/office_text_inspect.hpp"
#include "documents/records/text_replacement.hpp"
#include "store/audit.hpp"
#include "store/workspace_repo.hpp"

namespace tarvo::assistant {
namespace {

// Used when the call gives no `limit` of its own.
constexpr std::uint64_t kDefaultInspectionLimit = 40;
// Returned with edits only; an inspection writes no document that an answer could reference.
constexpr std::string_view kAnswerInstruction =
    "After rendering and visual inspection, put answer_reference in answer[].references. Never put Markdown/sandbox "
    "links in answer[].content.";

}  // namespace

// Read-only: it resolves the path and passes the page window on, so nothing is indexed or logged.
// The path has to name an existing file, which is what the final `true` asks for.
tl::expected<nlohmann::json, std::string> run_inspect_office(store::Connection& connection,
                                                             const nlohmann::json& arguments) {
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  auto path = resolve_path_argument(arguments, "path", "path required", *roots, true);
  if (!path) return tl::unexpected(path.error());
  std::optional<std::string> part;
  // A `part` that is not a string is treated as absent and the inspection runs without one.
  if (const auto found = arguments.find("part"); found != arguments.end() && found->is_string())
    part = found->get<std::string>();
  return documents::office_text_inspect(*path, part, unsigned_argument(arguments, "offset", 0),
                             unsigned_argument(arguments, "limit", kDefaultInspectionLimit));
}

// Source and destination are resolved separately because only the source has to exist already.
// Everything from the arguments is read before office_text_edit runs, so a refused argument means
// no file is written.
tl::expected<nlohmann::json, std::string> run_edit_office_text(store::Connection& connection,
                                                               const nlohmann::json& arguments) {
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  auto source = resolve_path_argument(arguments, "source", "source required", *roots, true);
  if (!source) return tl::unexpected(source.error());
  auto destination = resolve_path_argument(arguments, "path", "path required", *roots, false);
  if (!destination) return tl::unexpected(destination.error());
  const auto replacements_member = arguments.find("replacements");
  if (replacements_member == arguments.end()) return tl::unexpected(std::string("replacements required"));
  // Replacement errors get a prefix, so the caller can tell a malformed list from an error of the
  // edit itself.
  auto replacements = documents::deserialize_text_replacement(*replacements_member);
  if (!replacements) return tl::unexpected("Office replacements: " + replacements.error().message());
  const bool overwrite = true_argument(arguments, "overwrite");

  // The engine receives the overwrite flag and applies it; this function makes no existence check
  // of its own.
  auto result = documents::office_text_edit(*source, *destination, overwrite, *replacements);
  if (!result) return tl::unexpected(result.error());
  // The text form serves the JSON result, the index lookup and the audit entry alike, so all three
  // name the file identically. File operations keep using the native path.
  const std::string path = common::lossy_utf8(destination->native());
  const bool indexed = documents::reindex_written_file(connection, *destination);
  // Has to follow the re-indexing, since a file written for the first time may have no row before
  // it. When no id is found, `file_id` is null and the reference is built from the path alone; the
  // edit still succeeds.
  const auto file_id = store::lookup_file_id_by_path(connection, path);
  (*result)["indexed"] = indexed;
  (*result)["file_id"] = file_id ? nlohmann::json(*file_id) : nlohmann::json(nullptr);
  (*result)["answer_instruction"] = kAnswerInstruction;
  (*result)["answer_reference"] =
      documents::file_source_ref_json(path, file_id ? std::optional<std::int64_t>(*file_id) : std::nullopt);
  auto audited = documents::with_store(connection, [&](store::Store& store) {
    return store::insert_audit_log(store, store::AuditKind::FileMutation, std::nullopt, std::nullopt,
                                   {{"source", "assistant_chat"}, {"operation", "edit_office_text"}, {"path", path}});
  });
  // The document has been written by this point, so an audit failure hides the result from the
  // caller without reverting the edit.
  if (!audited) return tl::unexpected(format_store_error(audited.error()));
  return std::move(*result);
}

}  // namespace tarvo::assistant
