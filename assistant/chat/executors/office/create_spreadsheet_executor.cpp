/*
 * Writes a new .xlsx workbook from a JSON spec and reports what was written. Control runs through
 * a chain of checks that each return an error text: roots, path, extension, overwrite permission,
 * then the spec itself. Nothing touches the disk until all of them pass. After the save the file
 * is indexed, the write is logged, and the reply is assembled from the byte count, the index flag
 * and the spec.
 */
#include "assistant/chat/executors/office/create_spreadsheet_executor.hpp"

#include "assistant/answer/output_text.hpp"
#include "assistant/chat/executors/tool_path.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/files/reindex_written_file.hpp"
#include "documents/office/workbook_file.hpp"
#include "documents/office/workbook_spec.hpp"
#include "store/audit.hpp"

#include <sys/stat.h>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;

// Uses lstat, which does not follow links, so a dangling symlink at the destination also counts as
// existing and needs `overwrite`.
bool something_exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

tl::expected<nlohmann::json, std::string> run_create_spreadsheet(store::Connection& connection,
                                                                 const nlohmann::json& arguments) {
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  const auto path_argument = arguments.find("path");
  if (path_argument == arguments.end() || !path_argument->is_string()) {
    return tl::unexpected(std::string("path required"));
  }
  auto destination = resolve_tool_path(path_argument->get<std::string>(), *roots, false);
  if (!destination) return tl::unexpected(destination.error());
  if (!destination_has_extension(*destination, "xlsx")) return tl::unexpected(std::string("destination must be .xlsx"));
  const auto overwrite = arguments.find("overwrite");
  // Only a JSON true allows replacement; the string "true" or the number 1 reads as no permission,
  // not as an error.
  const bool may_replace = overwrite != arguments.end() && overwrite->is_boolean() && overwrite->get<bool>();
  if (something_exists(*destination) && !may_replace) {
    return tl::unexpected(std::string("target exists; pass overwrite=true"));
  }
  const auto workbook_argument = arguments.find("workbook");
  if (workbook_argument == arguments.end()) return tl::unexpected(std::string("workbook required"));
  // The spec is read before the save, so a malformed workbook leaves an existing file as it was.
  auto workbook = documents::deserialize_workbook_spec(*workbook_argument);
  if (!workbook) return tl::unexpected("workbook spec: " + workbook.error().text());
  auto bytes = documents::save_xlsx_file(*destination, *workbook);
  if (!bytes) return tl::unexpected(bytes.error());
  const bool indexed = documents::reindex_written_file(connection, *destination);
  const std::string path = destination->string();
  auto audited = documents::with_store(connection, [&](store::Store& store) {
    return store::insert_audit_log(store, store::AuditKind::FileMutation, std::nullopt, std::nullopt,
                                   {{"source", "assistant_chat"},
                                    {"operation", "create_spreadsheet"},
                                    {"path", path},
                                    {"bytes", *bytes}});
  });
  // The workbook is already on disk here: a failed log entry turns the reply into an error but
  // does not undo the write.
  if (!audited) return tl::unexpected(format_store_error(audited.error()));
  nlohmann::json result{{"artifacts", {path}},  {"bytes", *bytes}, {"document_qa_required", true},
                        {"indexed", indexed},   {"path", path},    {"sheets", workbook->sheets.size()}};
  // Counts come from the spec rather than the saved file. The result gains
  // `unsupported_characters` only when at least one count is above zero.
  const documents::WorkbookUnfitText unfit = documents::workbook_unfit_text(*workbook);
  nlohmann::json notes = nlohmann::json::array();
  if (unfit.escaped.count > 0) notes.push_back(unfit.escaped.note("kept in text cells as _xHHHH_ escapes"));
  if (unfit.dropped.count > 0) notes.push_back(unfit.dropped.note("dropped"));
  if (!notes.empty()) result["unsupported_characters"] = std::move(notes);
  return result;
}

}  // namespace tarvo::assistant
