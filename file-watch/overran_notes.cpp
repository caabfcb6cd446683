// The overrun notes as one JSON object of path keys and fingerprints under
// the setting "file_watch.overran.<root id>".

#include "file-watch/overran_notes.hpp"

#include "file-watch/log_target.hpp"
#include "memory/app_settings.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace tarvo::file_watch {
namespace {

constexpr std::string_view kOverranSettingPrefix = "file_watch.overran.";

std::string setting_key(std::int64_t root_id) { return fmt::format("{}{}", kOverranSettingPrefix, root_id); }

}  // namespace

// Entries are added with emplace, so a path already noted in memory keeps its fingerprint. A
// setting that is missing, unreadable or not a JSON object adds nothing.
void OverranNotes::read(store::Connection& connection) {
  auto stored = memory::get_app_setting(connection, setting_key(root_id_));
  if (!stored || !*stored) return;
  // With exceptions off, malformed text gives a discarded value, which the object check below
  // turns away.
  const auto files = nlohmann::json::parse(**stored, nullptr, false);
  if (!files.is_object()) return;
  for (const auto& [path, fingerprint] : files.items()) {
    if (fingerprint.is_string()) files_.emplace(path, fingerprint.get<std::string>());
  }
}

std::optional<std::string> OverranNotes::fingerprint(const std::filesystem::path& path) const {
  const auto found = files_.find(path_key(path));
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

// Brings the notes in line with one batch, and writes the setting only when a note really changed.
void OverranNotes::note(store::Connection& connection, const std::vector<ScanFileRecord>& records,
                        const std::vector<std::size_t>& entries, const std::vector<PreparedFile>& prepared,
                        const std::vector<std::size_t>& refused) {
  bool changed = false;
  for (std::size_t j = 0; j < records.size(); ++j) {
    // A refused record keeps whatever note its path had before.
    if (std::find(refused.begin(), refused.end(), j) != refused.end()) continue;
    const PreparedFile& file = prepared[entries[j]];
    const std::string key = path_key(records[j].path);
    // An overrun without a fingerprint takes the else branch, because there would be nothing to
    // compare later contents with.
    if (file.outcome == PreparedFile::Outcome::Overran && !file.fingerprint.empty()) {
      auto& noted = files_[key];
      // A path new to the map starts with an empty string here, which differs from the non-empty
      // fingerprint, so it counts as a change.
      if (noted != file.fingerprint) {
        noted = file.fingerprint;
        changed = true;
      }
    } else {
      // The erase stands first because || would skip it once `changed` is true, leaving a stale
      // note behind.
      changed = files_.erase(key) > 0 || changed;
    }
  }
  if (changed) save(connection);
}

void OverranNotes::forget_all_but(store::Connection& connection, const std::unordered_set<std::string>& walked) {
  // `walked` must hold keys made by path_key, or notes of files still present would go too.
  const auto removed = std::erase_if(files_, [&](const auto& entry) { return !walked.contains(entry.first); });
  if (removed > 0) save(connection);
}

void OverranNotes::save(store::Connection& connection) const {
  nlohmann::json files = nlohmann::json::object();
  for (const auto& [path, fingerprint] : files_) files[path] = fingerprint;
  // Bytes that are not valid UTF-8 are replaced; the default handler would throw.
  const std::string text = files.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A failed write is only logged, and the notes in memory stay as changed.
  if (auto stored = memory::set_app_setting(connection, setting_key(root_id_), text); !stored) {
    file_watch_log()->warn("{} e={}", kOverranNotRecorded, stored.error().message());
  }
}

}  // namespace tarvo::file_watch
