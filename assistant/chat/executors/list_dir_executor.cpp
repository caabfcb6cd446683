/*
 * Checks the arguments and the path, reads the folder once, then sorts the whole listing before
 * cutting it to the limit, so the entries returned are the first in sorted order, not the first
 * the listing gave. The name from the listing builds each path, while its readable text is what is
 * sorted, shown and tested for a leading dot. A failure at any step returns its text alone, with
 * no partial listing.
 */
#include "assistant/chat/executors/list_dir_executor.hpp"

#include "documents/files/authorized_roots.hpp"
#include "assistant/chat/arguments/executor_arguments.hpp"
#include "assistant/chat/executors/tool_path.hpp"
#include "common/text/unicode.hpp"
#include "platform/files/folder_listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvo::assistant {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Listed {
  platform::FolderEntry entry;
  std::string name;     // as text, bytes that are not UTF-8 as U+FFFD
  std::string sort_key;  // the text's full lower-case mapping
};

}  // namespace

tl::expected<json, std::string> run_list_dir(store::Connection& connection, const json& arguments) {
  const std::string* path = string_argument(arguments, "path");
  if (path == nullptr) return tl::unexpected(argument_required_text("path"));
  const std::uint64_t limit = count_argument(arguments, "limit").value_or(kListDirDefaultLimit);
  const bool include_hidden = bool_argument(arguments, "include_hidden").value_or(false);

  auto folder = documents::authorize_tool_path(connection, *path);
  if (!folder) return tl::unexpected(std::move(folder.error()));
  const std::string folder_text = common::lossy_utf8(folder->native());

  std::error_code error;
  const fs::file_status status = fs::status(*folder, error);
  if (error || !fs::exists(status)) return tl::unexpected(unusable_path_text("directory", *folder, error.value()));
  if (!fs::is_directory(status)) {
    return tl::unexpected(fmt::format("{} is a file, not a directory. Use read_file.", folder_text));
  }

  auto entries = platform::list_folder(*folder);
  if (!entries) return tl::unexpected(fmt::format("read_dir failed: {}", entries.error()));

  std::vector<Listed> listed;
  listed.reserve(entries->size());
  for (platform::FolderEntry& entry : *entries) {
    // Both strings are made before the entry and the name are moved into the row, since each is
    // read from the one before.
    std::string name = common::lossy_utf8(entry.name);
    std::string key = common::to_lower_full(name);
    listed.push_back(Listed{std::move(entry), std::move(name), std::move(key)});
  }
  // Names with equal keys, such as "Readme" and "README", keep the listing's order because the
  // sort is stable.
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.entry.is_folder != b.entry.is_folder) return a.entry.is_folder;
    return a.sort_key < b.sort_key;
  });

  json shown_entries = json::array();
  std::uint64_t total = 0;
  std::uint64_t shown = 0;
  for (const Listed& item : listed) {
    // Skipped ahead of the count, so hidden entries are missing from the total and cannot make the
    // result truncated.
    if (!include_hidden && item.name.starts_with('.')) continue;
    ++total;
    // Goes on counting past the limit: five visible entries with a limit of 2 give shown 2, total
    // 5 and truncated true.
    if (shown >= limit) continue;
    const fs::path entry_path = *folder / item.entry.name;
    shown_entries.push_back(json{{"name", item.name},
                                 {"type", item.entry.is_folder ? "dir" : "file"},
                                 {"size", item.entry.size},
                                 {"mtime", std::max<std::int64_t>(item.entry.mtime_s, 0)},
                                 {"path", common::lossy_utf8(entry_path.native())}});
    ++shown;
  }
  return json{{"dir", folder_text},
              {"entries", std::move(shown_entries)},
              {"shown", shown},
              {"total", total},
              {"truncated", shown < total}};
}

}  // namespace tarvo::assistant
