/*
 * Each entry of `changes` becomes one FileChange, in array order, and file_changes_apply receives
 * the list only after the last entry has passed. A dispatcher picks the validator by `op`; a
 * validator checks its arguments, resolves paths against the authorized roots and then looks at
 * the disk. The checks see the disk as it was before the call, so an entry cannot build on an
 * earlier one: an add of a new file followed by an update of it is rejected. Failures travel up as
 * plain text, and the entry's zero-based index is put in front at the end.
 */
#include "assistant/chat/executors/apply_patch_executor.hpp"

#include "assistant/answer/output_text.hpp"
#include "assistant/chat/executors/markdown_image_paths.hpp"
#include "assistant/file_changes/file_changes_apply.hpp"
#include "common/files/regular_file.hpp"
#include "common/json/json_member.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/writers/document_file_writer.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <span>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Roots = std::span<const std::string>;

// Native path names are bytes that need not be UTF-8, so error texts take this lossy form while
// the planned changes keep the real path.
std::string shown(const fs::path& path) { return common::lossy_utf8(path.native()); }

// stat follows links, so a link whose target is gone counts as nothing there, as does a path that
// stat fails on for another reason. A directory counts as something.
bool something_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Only a literal JSON true turns a flag on; a missing member, null, 1 or the string "true" all
// read as false, so replacing a file is never switched on by a loosely typed argument.
bool flag(const json& change, std::string_view name) {
  const json* member = common::json_member(change, name);
  return member != nullptr && member->is_boolean() && member->get<bool>();
}

// Keeps the first missing name in `reason`, so a caller can fetch several members and test once.
// The result points into `change` and may be null, hence it must not be dereferenced before
// `reason` was found empty.
const std::string* required_text(const json& change, std::string_view name, std::string_view op,
                                 std::string& reason) {
  const std::string* text = common::json_string_member(change, name);
  if (text == nullptr && reason.empty()) reason = fmt::format("`{}` required for op={}", name, op);
  return text;
}

// The extension exactly as written decides the image rewrite: Report.PDF
// keeps its text.
bool rewrites_images(const fs::path& path) {
  const fs::path extension = path.extension();
  return extension == ".pdf" || extension == ".docx";
}

// Arguments are checked before the path, and the path before the disk. The image rewrite comes
// last and works on a copy, since `change` stays constant.
tl::expected<FileChange, std::string> validate_add(const json& change, Roots roots) {
  std::string reason;
  const std::string* path_text = required_text(change, "path", "add", reason);
  const std::string* content = required_text(change, "content", "add", reason);
  if (!reason.empty()) return tl::unexpected(reason);
  auto path = documents::require_absolute_tool_path(*path_text, roots);
  if (!path) return tl::unexpected(path.error());
  const bool overwrite = flag(change, "overwrite");
  // For a refused target the writer is called with an empty text to obtain its own refusal
  // wording; kUnsupportedFormat stands in when it returns no error. As this precedes the existence
  // test, a refused format is reported even where overwrite is also lacking.
  if (documents::classify_write_target(*path) == documents::kRefusedTarget) {
    auto refusal = documents::write_document_file(*path, "", roots);
    return tl::unexpected(refusal ? std::string(kUnsupportedFormat) : refusal.error());
  }
  if (something_at(*path) && !overwrite) {
    return tl::unexpected(
        fmt::format("file already exists: {}. Set overwrite=true on this change to replace it.", shown(*path)));
  }
  std::string text = *content;
  // The rewrite gets the target's own folder besides the roots. An image path that cannot be
  // resolved therefore rejects the change here, during planning.
  if (rewrites_images(*path)) {
    auto rewritten = resolve_markdown_image_paths(text, roots, path->parent_path());
    if (!rewritten) return tl::unexpected(rewritten.error());
    text = std::move(*rewritten);
  }
  return AddChange{std::move(*path), std::move(text), overwrite};
}

// Non-overlapping occurrences, scanning from the start.
std::size_t occurrences(std::string_view text, std::string_view find) {
  std::size_t count = 0;
  // The search resumes behind each match, so "aa" in "aaaa" counts 2 (at 0 and 2), not 3. `find`
  // must not be empty: an empty match would never advance and the loop would not end.
  for (std::size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, at + find.size())) ++count;
  return count;
}

// Replaces the one match of `find` in `text`, and leaves `text` untouched on failure. Zero matches
// and several matches are separate errors because the model has to react differently: reread the
// file, or add context.
tl::expected<void, std::string> apply_edit(std::string& text, const json& edit, std::size_t j) {
  const std::string* find = common::json_string_member(edit, "find");
  if (find == nullptr) return tl::unexpected(fmt::format("edit #{}: `find` required", j));
  const std::string* replace = common::json_string_member(edit, "replace");
  if (replace == nullptr) return tl::unexpected(fmt::format("edit #{}: `replace` required", j));
  // This has to come before the count, which does not terminate for an empty string.
  if (find->empty()) return tl::unexpected(fmt::format("edit #{}: `find` must be non-empty", j));
  const std::size_t count = occurrences(text, *find);
  if (count == 0) {
    return tl::unexpected(fmt::format(
        "edit #{}: `find` did not match the file. Re-read the file and use an exact substring (whitespace + "
        "newlines matter).",
        j));
  }
  if (count > 1) {
    return tl::unexpected(fmt::format(
        "edit #{}: `find` appears {} times \u2014 narrow it by adding more surrounding context so it matches exactly "
        "one location.",
        j, count));
  }
  // The count is exactly 1 here, so the search cannot return npos and no other place is left
  // unreplaced.
  text.replace(text.find(*find), find->size(), *replace);
  return {};
}

// Computes the complete new text during planning and hands it on together with the text it was
// derived from. The file itself is only read here.
tl::expected<FileChange, std::string> validate_update(const json& change, Roots roots) {
  std::string reason;
  const std::string* path_text = required_text(change, "path", "update", reason);
  if (!reason.empty()) return tl::unexpected(reason);
  const json* edits = common::json_member(change, "edits");
  if (edits == nullptr || !edits->is_array()) return tl::unexpected(std::string("`edits` array required for op=update"));
  if (edits->empty()) return tl::unexpected(std::string("`edits` is empty"));
  auto path = documents::require_absolute_tool_path(*path_text, roots);
  if (!path) return tl::unexpected(path.error());
  if (!something_at(*path)) {
    return tl::unexpected(fmt::format("cannot update \u2014 file does not exist: {}. Use op=add to create it.",
                                      shown(*path)));
  }
  // Such a target is turned down before it is read as text. The extension is shown without its
  // dot, ".docx" as "docx", and as "?" when its bytes are not UTF-8, which keeps the message valid
  // text.
  if (documents::classify_write_target(*path) == documents::kSynthesizedTarget) {
    const std::string extension = path->extension().string();
    const std::string shown_extension =
        extension.empty() ? "" : (common::is_valid_utf8(extension) ? extension.substr(1) : "?");
    return tl::unexpected(fmt::format(
        "cannot find/replace inside `.{}` files \u2014 they're binary containers. Read the existing content (or ask the "
        "user for the new full version) and use op=add with overwrite=true to replace the whole file.",
        shown_extension));
  }
  auto original = read_patch_text(*path);
  if (!original) return tl::unexpected(original.error());
  std::string text = *original;
  // Each edit sees the result of the ones before it. With the text "a b", edit #0 turning "a" into
  // "b" gives "b b", and edit #1 looking for "b" is then rejected with 2 matches.
  for (std::size_t j = 0; j < edits->size(); ++j) {
    if (auto edited = apply_edit(text, (*edits)[j], j); !edited) return tl::unexpected(edited.error());
  }
  return UpdateChange{std::move(*path), std::move(*original), std::move(text), edits->size()};
}

tl::expected<FileChange, std::string> validate_move(const json& change, Roots roots) {
  std::string reason;
  const std::string* from_text = required_text(change, "from", "move", reason);
  const std::string* to_text = required_text(change, "to", "move", reason);
  if (!reason.empty()) return tl::unexpected(reason);
  auto from = documents::require_absolute_tool_path(*from_text, roots);
  if (!from) return tl::unexpected(from.error());
  auto to = documents::require_absolute_tool_path(*to_text, roots);
  if (!to) return tl::unexpected(to.error());
  const bool overwrite = flag(change, "overwrite");
  if (!something_at(*from)) return tl::unexpected("source does not exist: " + shown(*from));
  // The two paths may be different spellings of one file. Comparing canonical forms lets such a
  // move pass without overwrite, since the destination then exists only because it is the source.
  auto from_key = documents::canonical_tool_path(*from);
  if (!from_key) return tl::unexpected(from_key.error());
  auto to_key = documents::canonical_tool_path(*to);
  if (!to_key) return tl::unexpected(to_key.error());
  if (something_at(*to) && *from_key != *to_key && !overwrite) {
    return tl::unexpected(fmt::format("destination already exists: {}. Set overwrite=true to replace.", shown(*to)));
  }
  return MoveChange{std::move(*from), std::move(*to), overwrite};
}

// Only existence is tested; the content is not read, so the text limit and the UTF-8 rule do not
// apply to a delete.
tl::expected<FileChange, std::string> validate_delete(const json& change, Roots roots) {
  std::string reason;
  const std::string* path_text = required_text(change, "path", "delete", reason);
  if (!reason.empty()) return tl::unexpected(reason);
  auto path = documents::require_absolute_tool_path(*path_text, roots);
  if (!path) return tl::unexpected(path.error());
  if (!something_at(*path)) return tl::unexpected("cannot delete \u2014 file does not exist: " + shown(*path));
  return DeleteChange{std::move(*path)};
}

// `op` is matched exactly, including case. A move takes `from` and `to`, while the other three
// take `path`.
tl::expected<FileChange, std::string> validate_change(const json& change, Roots roots) {
  const std::string* op = common::json_string_member(change, "op");
  if (op == nullptr) return tl::unexpected(std::string("`op` is required"));
  if (*op == "add") return validate_add(change, roots);
  if (*op == "update") return validate_update(change, roots);
  if (*op == "move") return validate_move(change, roots);
  if (*op == "delete") return validate_delete(change, roots);
  return tl::unexpected(fmt::format("unknown op `{}` (expected add/update/move/delete)", *op));
}

}  // namespace

// The limit of 256 MiB bounds what is held in memory. Bytes that are not UTF-8 are refused because
// edits are matched and replaced as UTF-8 text.
tl::expected<std::string, std::string> read_patch_text(const fs::path& path) {
  auto text = common::read_regular_file(path, kPatchTextLimit);
  if (!text) return tl::unexpected(path_io_error_text(path, text.error().message));
  if (!common::is_valid_utf8(*text)) return tl::unexpected(path_io_error_text(path, "stream did not contain valid UTF-8"));
  return std::move(*text);
}

tl::expected<json, std::string> run_apply_patch_changes(store::Connection& connection, const json& arguments) {
  const json* changes = common::json_member(arguments, "changes");
  if (changes == nullptr || !changes->is_array()) return tl::unexpected(std::string("`changes` must be an array"));
  if (changes->empty()) return tl::unexpected(std::string("`changes` is empty"));
  // The roots are loaded once, so all entries of a call are judged against the same list. An empty
  // list gets its own message, which tells the model what to ask the user for.
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  if (roots->empty()) return tl::unexpected(std::string(kNoAuthorizedRoots));
  std::vector<FileChange> planned;
  // The first rejected entry ends the call and drops `planned`; later entries are not looked at,
  // so one call reports one error.
  for (std::size_t i = 0; i < changes->size(); ++i) {
    auto checked = validate_change((*changes)[i], *roots);
    if (!checked) return tl::unexpected(fmt::format("change #{} rejected: {}", i, checked.error()));
    planned.push_back(std::move(*checked));
  }
  return file_changes_apply(connection, std::move(planned));
}

}  // namespace tarvo::assistant
