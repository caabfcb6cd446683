// Both executors resolve their paths against the roots and leave every
// check of the package to the package services, whose texts they return
// unchanged.

#include "assistant/chat/executors/presentation/presentation_object_executors.hpp"

#include "assistant/answer/output_text.hpp"
#include "assistant/chat/executors/tool_path.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/files/reindex_written_file.hpp"
#include "documents/presentation/edits/authoring_draft.hpp"
#include "documents/presentation/package/object_edits.hpp"
#include "documents/presentation/package/object_inventory.hpp"
#include "store/audit.hpp"
#include "store/workspace_repo.hpp"

#include <sys/stat.h>

#include <optional>
#include <utility>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Failure = tl::unexpected<std::string>;

// Page size for both the draft's edit targets and the package's objects when the call names no
// `limit`.
constexpr std::uint64_t kDefaultObjectLimit = 20;

// Follows links, so a dangling symlink counts as a missing file.
bool file_exists(const fs::path& path) {
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0;
}

}  // namespace

std::string err_presentation_object_edits(std::string_view error) {
  return "Presentation object edits: " + std::string(error);
}

// Joins two views of one deck: the cached authoring draft and the objects in the package on disk.
// A missing file with a current draft yields the draft alone; otherwise the package inventory is
// the reply, with the draft attached.
tl::expected<Json, std::string> run_inspect_presentation(store::Connection& connection, const Json& arguments) {
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return Failure(std::move(roots).error());
  // A relative path names the root under which the file exists; a deck not
  // written yet still resolves, so its cached draft can be reported.
  auto resolved = resolve_path_argument(arguments, "path", "path required", *roots, true);
  // The strict attempt has to come first, since it finds the root that holds the file. If both
  // fail, the caller sees the error of this second, looser attempt.
  if (!resolved) resolved = resolve_path_argument(arguments, "path", "path required", *roots, false);
  if (!resolved) return Failure(std::move(resolved).error());
  const fs::path& path = *resolved;
  // One window pages both lists: offset 20 with limit 20 skips the first 20 edit targets and the
  // first 20 package objects alike.
  const std::uint64_t offset = unsigned_argument(arguments, "offset", 0);
  const std::uint64_t limit = unsigned_argument(arguments, "limit", kDefaultObjectLimit);

  auto draft = documents::resolve_edit_targets(connection, path, offset, limit, std::nullopt);
  if (!draft) return Failure(std::move(draft).error());
  // A draft reply without `current` counts as not current.
  const bool current = draft->value("current", false);
  const std::string path_text = common::lossy_utf8(path.native());
  // With neither a file nor a current draft, control falls through to the package reader, whose
  // error becomes the reply.
  if (!file_exists(path) && current) {
    return Json{{"path", path_text},
                {"file_exists", false},
                {"status", "cached_authoring_draft"},
                {"instruction", kCachedDraftInstruction},
                {"native_draft", std::move(*draft)}};
  }
  std::optional<std::string> part;
  // `part` narrows the package inventory only; the draft's targets were resolved without it. A
  // value that is not a string is ignored.
  if (const auto found = arguments.find("part"); found != arguments.end() && found->is_string()) {
    part = found->get<std::string>();
  }
  auto inventory = documents::pptx_objects_read(path_text, part, offset, limit);
  if (!inventory) return Failure(std::move(inventory).error());
  (*inventory)["native_draft"] = std::move(*draft);
  // The draft is attached in either case, but this instruction is added only for a current one, as
  // it would mislead about a stale draft.
  if (current) (*inventory)["instruction"] = kCurrentDraftInventoryInstruction;
  return std::move(*inventory);
}

// Arguments are checked in the order source, path, edits, fingerprint, and the first problem is
// the one reported. The package is edited only after all four are accepted, then the written file
// is indexed, looked up and logged.
tl::expected<Json, std::string> run_edit_presentation_objects(store::Connection& connection, const Json& arguments) {
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return Failure(std::move(roots).error());
  auto source = resolve_path_argument(arguments, "source", "source required", *roots, true);
  if (!source) return Failure(std::move(source).error());
  auto destination = resolve_path_argument(arguments, "path", "path required", *roots, false);
  if (!destination) return Failure(std::move(destination).error());
  const auto edits_member = arguments.find("edits");
  // Missing edits are passed on as null, which leaves the verdict and its wording to the reader
  // that also judges malformed ones.
  auto edits = documents::read_object_edits(edits_member == arguments.end() ? Json(nullptr) : *edits_member);
  if (!edits) return Failure(err_presentation_object_edits(edits.error().message()));
  const bool overwrite = true_argument(arguments, "overwrite");
  const auto fingerprint = arguments.find("fingerprint");
  // There is no default: without a fingerprint string the edit is refused before the package
  // service is called.
  if (fingerprint == arguments.end() || !fingerprint->is_string()) return Failure("fingerprint required");

  // The same text goes to the write, the index lookup, the reference and the audit entry, so they
  // agree on one spelling of the path.
  const std::string path = common::lossy_utf8(destination->native());
  auto result = documents::apply_pptx_object_edits(common::lossy_utf8(source->native()), path, overwrite,
                                        fingerprint->get<std::string>(), *edits);
  if (!result) return Failure(std::move(result).error());
  (*result)["indexed"] = documents::reindex_written_file(connection, *destination);
  // Runs after the re-indexing so that a destination written for the first time can be found. A
  // missing id leaves a reference made from the path, not an error.
  const auto file_id = store::lookup_file_id_by_path(connection, path);
  (*result)["answer_reference"] =
      documents::file_source_ref_json(path, file_id ? std::optional<std::int64_t>(*file_id) : std::nullopt);
  (*result)["answer_instruction"] = kObjectEditsAnswerInstruction;
  auto audited = documents::with_store(connection, [&](store::Store& store) {
    return store::insert_audit_log(store, store::AuditKind::FileMutation, std::nullopt, std::nullopt,
                                   {{"source", "assistant_chat"},
                                    {"operation", "edit_presentation_objects"},
                                    {"path", path}});
  });
  // The edited file stays in place when logging fails; the caller gets the store's error instead
  // of the result.
  if (!audited) return Failure(format_store_error(audited.error()));
  return std::move(*result);
}

}  // namespace tarvo::assistant
