// Both tools resolve their paths against the roots and hand the engine's
// result or text back unchanged; the edit adds where the written document
// sits in the index so the answer can reference it.

#include "assistant/chat/executors/office/office_text_executors.hpp"

#include "assistant/chat/executors/authorized_roots.hpp"
#include "assistant/chat/executors/office/reindex_written_file.hpp"
#include "assistant/chat/executors/tool_path.hpp"
#include "assistant/office_text/office_text_edit.hpp"
#include "assistant/office_text/office_text_inspect.hpp"
#include "assistant/records/text_replacement.hpp"
#include "common/text/unicode.hpp"
#include "store/audit.hpp"
#include "store/workspace_repo.hpp"

namespace tarvo::assistant {
namespace {

constexpr std::uint64_t kDefaultInspectionLimit = 40;
constexpr std::string_view kAnswerInstruction =
    "After rendering and visual inspection, put answer_reference in answer[].references. Never put Markdown/sandbox "
    "links in answer[].content.";

std::uint64_t unsigned_member(const nlohmann::json& arguments, const char* key, std::uint64_t fallback) {
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_number_integer()) return fallback;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  return found->get<std::int64_t>() < 0 ? fallback : static_cast<std::uint64_t>(found->get<std::int64_t>());
}

tl::expected<std::filesystem::path, std::string> path_member(const nlohmann::json& arguments, const char* key,
                                                             std::string_view missing,
                                                             std::span<const std::string> roots, bool must_exist) {
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) return tl::unexpected(std::string(missing));
  return resolve_tool_path(found->get<std::string>(), roots, must_exist);
}

}  // namespace

tl::expected<nlohmann::json, std::string> run_inspect_office(store::Connection& connection,
                                                             const nlohmann::json& arguments) {
  auto roots = load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  auto path = path_member(arguments, "path", "path required", *roots, true);
  if (!path) return tl::unexpected(path.error());
  std::optional<std::string> part;
  if (const auto found = arguments.find("part"); found != arguments.end() && found->is_string())
    part = found->get<std::string>();
  return office_text_inspect(*path, part, unsigned_member(arguments, "offset", 0),
                             unsigned_member(arguments, "limit", kDefaultInspectionLimit));
}

tl::expected<nlohmann::json, std::string> run_edit_office_text(store::Connection& connection,
                                                               const nlohmann::json& arguments) {
  auto roots = load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  auto source = path_member(arguments, "source", "source required", *roots, true);
  if (!source) return tl::unexpected(source.error());
  auto destination = path_member(arguments, "path", "path required", *roots, false);
  if (!destination) return tl::unexpected(destination.error());
  const auto replacements_member = arguments.find("replacements");
  if (replacements_member == arguments.end()) return tl::unexpected(std::string("replacements required"));
  auto replacements = deserialize_text_replacement(*replacements_member);
  if (!replacements) return tl::unexpected("Office replacements: " + replacements.error().message());
  const auto overwrite_member = arguments.find("overwrite");
  const bool overwrite =
      overwrite_member != arguments.end() && overwrite_member->is_boolean() && overwrite_member->get<bool>();

  auto result = office_text_edit(*source, *destination, overwrite, *replacements);
  if (!result) return tl::unexpected(result.error());
  const std::string path = common::lossy_utf8(destination->native());
  const bool indexed = reindex_written_file(connection, *destination);
  const auto file_id = store::lookup_file_id_by_path(connection, path);
  (*result)["indexed"] = indexed;
  (*result)["file_id"] = file_id ? nlohmann::json(*file_id) : nlohmann::json(nullptr);
  (*result)["answer_instruction"] = kAnswerInstruction;
  (*result)["answer_reference"] = file_id && *file_id > 0
                                      ? nlohmann::json{{"file_id", *file_id}, {"kind", "file"}, {"path", path}}
                                      : nlohmann::json(nullptr);
  auto audited = with_store(connection, [&](store::Store& store) {
    return store::insert_audit_log(store, store::AuditKind::FileMutation, std::nullopt, std::nullopt,
                                   {{"source", "assistant_chat"}, {"operation", "edit_office_text"}, {"path", path}});
  });
  if (!audited) return tl::unexpected("written but audit failed: " + audited.error().message());
  return std::move(*result);
}

}  // namespace tarvo::assistant
