// A native patch operation names one file and carries a V4A diff; it is
// turned into one prepared change and applied as a batch of one, so it is
// checked, written, indexed and audited as the apply_patch tool's changes
// are. Image generation runs through the generate_image executor with the
// turn's session.

#include "assistant/chat/turn_loop/native_tool_calls.hpp"

#include "assistant/chat/executors/apply_patch_executor.hpp"
#include "assistant/chat/executors/generate_image_executor.hpp"
#include "assistant/chat/executors/markdown_image_paths.hpp"
#include "assistant/chat/executors/tool_executors.hpp"
#include "assistant/chat/executors/tool_path.hpp"
#include "assistant/file_changes/apply_diff.hpp"
#include "assistant/file_changes/file_changes_apply.hpp"
#include "common/json/json_member.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/writers/document_file_writer.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string shown(const fs::path& path) { return common::lossy_utf8(path.native()); }

bool names_regular_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool something_exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

tl::expected<json, std::string> apply_one(store::Connection& store, FileChange change) {
  std::vector<FileChange> changes;
  changes.push_back(std::move(change));
  return file_changes_apply(store, std::move(changes));
}

tl::expected<json, std::string> create_file(store::Connection& store, const json& operation, const fs::path& path,
                                            std::span<const std::string> roots) {
  if (something_exists(path)) return tl::unexpected("file already exists: " + shown(path));
  if (documents::classify_write_target(path) == documents::kRefusedTarget) {
    auto refusal = documents::write_document_file(path, "", roots);
    return tl::unexpected(refusal ? std::string(kUnsupportedFormat) : refusal.error());
  }
  const std::string* diff = common::json_string_member(operation, "diff");
  if (diff == nullptr) return tl::unexpected(std::string("create_file operation is missing `diff`"));
  auto text = apply_diff("", *diff, DiffMode::kCreate);
  if (!text) return tl::unexpected(text.error());
  const fs::path extension = path.extension();
  if (extension == ".pdf" || extension == ".docx") {
    auto rewritten = resolve_markdown_image_paths(*text, roots, path.parent_path());
    if (!rewritten) return tl::unexpected(rewritten.error());
    *text = std::move(*rewritten);
  }
  return apply_one(store, AddChange{path, std::move(*text), false});
}

tl::expected<json, std::string> update_file(store::Connection& store, const json& operation, const fs::path& path) {
  if (!names_regular_file(path)) return tl::unexpected("file not found: " + shown(path));
  if (documents::classify_write_target(path) != documents::kTextTarget) {
    return tl::unexpected("native V4A updates require a UTF-8 text file: " + shown(path));
  }
  auto original = read_patch_text(path);
  if (!original) return tl::unexpected(original.error());
  const std::string* diff = common::json_string_member(operation, "diff");
  if (diff == nullptr) return tl::unexpected(std::string("update_file operation is missing `diff`"));
  auto text = apply_diff(*original, *diff, DiffMode::kUpdate);
  if (!text) return tl::unexpected(text.error());
  return apply_one(store, UpdateChange{path, std::move(*original), std::move(*text), 1});
}

}  // namespace

tl::expected<json, std::string> run_apply_patch(store::Connection& store, const json& operation) {
  const std::string* type = common::json_string_member(operation, "type");
  if (type == nullptr) return tl::unexpected(std::string("apply_patch operation is missing `type`"));
  const std::string* path_text = common::json_string_member(operation, "path");
  if (path_text == nullptr) return tl::unexpected(std::string("apply_patch operation is missing `path`"));
  auto roots = documents::load_authorized_roots(store);
  if (!roots) return tl::unexpected(roots.error());
  if (roots->empty()) return tl::unexpected(std::string(kNoAuthorizedRoots));
  const bool must_exist = *type == "update_file" || *type == "delete_file";
  auto path = resolve_tool_path(*path_text, *roots, must_exist);
  if (!path) return tl::unexpected(path.error());

  if (*type == "create_file") return create_file(store, operation, *path, *roots);
  if (*type == "update_file") return update_file(store, operation, *path);
  if (*type == "delete_file") {
    if (!names_regular_file(*path)) return tl::unexpected("file not found: " + shown(*path));
    return apply_one(store, DeleteChange{*path});
  }
  return tl::unexpected(fmt::format(
      "unknown apply_patch operation `{}` (expected create_file, update_file, or delete_file)", *type));
}

tl::expected<json, std::string> run_generate_image(store::Connection& store, const json& arguments,
                                                             std::string_view session_key, const ChatCancellation& turn,
                                                             std::string_view session_token, std::string_view base_url) {
  return generate_image_for_session(store, arguments, session_key, turn,
                                    BackendConnection{std::string(session_token), std::string(base_url)});
}

}  // namespace tarvo::assistant
