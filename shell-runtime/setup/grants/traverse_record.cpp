#include "shell-runtime/setup/grants/traverse_record.hpp"

#include "common/files/atomic_file.hpp"
#include "common/files/regular_file.hpp"
#include "common/os_error.hpp"
#include "platform/session/named_lock.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kRecordLimit = 16 << 20;

bool present(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

tl::expected<TraverseGrants, std::string> read_record(const fs::path& file) {
  auto text = common::read_regular_file(file, kRecordLimit);
  if (!text) {
    if (text.error().missing()) return TraverseGrants{};
    return tl::unexpected(text.error().message);
  }
  const json document = json::parse(*text, nullptr, false);
  const auto folders = document.is_object() ? document.find("folders") : document.end();
  // One that does not parse fails the run: taken as empty, its entries
  // would stay on the user's folders for good.
  if (document.is_discarded() || folders == document.end() || !folders->is_object()) {
    return tl::unexpected(std::string("not a record of traverse grants"));
  }
  TraverseGrants record;
  for (const auto& [folder, roots] : folders->items()) {
    if (!roots.is_array()) return tl::unexpected("folders." + folder + " is not a list");
    for (const auto& root : roots) {
      if (!root.is_string()) return tl::unexpected("folders." + folder + " holds a non-string");
      record[folder].insert(root.get<std::string>());
    }
  }
  return record;
}

}  // namespace

tl::expected<void, std::string> settle_traverse_record(const fs::path& parvi_home, const TraverseGrants& granted,
                                                       const std::string& group_sid, platform::PathAccess& access) {
  const fs::path file = parvi_home / ".sandbox" / kTraverseRecordFile;
  const std::string failure = "traverse grants record " + file.string() + ": ";
  std::error_code ignored;
  // Nothing granted and nothing recorded: there is nothing to settle, and no
  // record is made for it (a run without a sandbox home would make one in
  // the working folder).
  if (granted.empty() && !fs::exists(file, ignored)) return {};
  fs::create_directories(file.parent_path(), ignored);
  const auto lock = platform::acquire_named_lock(file.string() + ".lock", std::nullopt);
  if (!lock) return tl::unexpected(failure + common::os_error_text(lock.error().os_error));
  auto record = read_record(file);
  if (!record) return tl::unexpected(failure + record.error());
  for (const auto& [folder, roots] : granted) record->operator[](folder).insert(roots.begin(), roots.end());
  for (auto it = record->begin(); it != record->end();) {
    std::erase_if(it->second, [](const std::string& root) { return !present(root); });
    if (!it->second.empty()) {
      ++it;
      continue;
    }
    if (present(it->first)) {
      auto revoked = access.revoke_item_allow_aces(it->first, group_sid,
                                                   platform::kReadExecuteMask | platform::kReadAttributesMask);
      if (!revoked) return tl::unexpected(failure + revoked.error());
    }
    it = record->erase(it);
  }
  json folders = json::object();
  for (const auto& [folder, roots] : *record) folders[folder] = roots;
  const std::string text = json{{"folders", folders}}.dump(2);
  common::AtomicWriteOptions options;
  options.what = "traverse grants record";
  options.mode = 0600;
  if (common::file_holds_bytes(file, text, options.mode)) return {};
  if (auto written = common::replace_file_atomically(file, text, options); !written) {
    return tl::unexpected(failure + written.error());
  }
  return {};
}

}  // namespace tarvo::shell_runtime
