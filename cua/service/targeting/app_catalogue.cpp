#include "cua/service/targeting/app_catalogue.hpp"

#include "common/text/ascii.hpp"
#include "cua/service/targeting/app_executable.hpp"
#include "platform/desktop/app_entries.hpp"
#include "platform/desktop/windows_x11.hpp"
#include "platform/process/process_identity.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace tarvo::cua::service {

std::vector<AppRecord> build_app_catalog_from(const CatalogueInput& input) {
  const std::set<std::string>* terminals = input.terminal_programs ? &*input.terminal_programs : nullptr;
  std::map<std::string, AppRecord> by_id;
  std::vector<AppRecord> further_instances;
  std::set<std::pair<std::string, std::uint32_t>> seen;
  for (std::uint32_t pid : input.window_pids) {
    const auto image = platform::process_image_path(pid);
    if (!image) continue;
    auto record = make_app_record(image->string(), pid, terminals);
    if (!record) continue;
    std::string key = common::ascii_lower(record->id);
    if (!seen.emplace(key, pid).second) continue;
    if (by_id.contains(key)) {
      further_instances.push_back(std::move(*record));
    } else {
      by_id.emplace(std::move(key), std::move(*record));
    }
  }
  for (const auto& executable : input.entry_executables) {
    auto record = make_app_record(executable, std::nullopt, terminals);
    if (!record) continue;
    by_id.emplace(common::ascii_lower(record->id), std::move(*record));
  }
  std::vector<AppRecord> unsorted;
  unsorted.reserve(by_id.size() + further_instances.size());
  for (auto& [key, record] : by_id) unsorted.push_back(std::move(record));
  for (auto& record : further_instances) unsorted.push_back(std::move(record));
  // Each display name is lowered once, not at every comparison.
  struct Key {
    bool front;
    bool running;
    std::string name;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(unsorted.size());
  for (std::size_t i = 0; i < unsorted.size(); ++i) {
    const AppRecord& record = unsorted[i];
    keys.push_back({record.pid && *record.pid == input.foreground_pid, record.is_running,
                    common::ascii_lower(record.display_name), i});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.front != b.front) return a.front;
    if (a.running != b.running) return a.running;
    return a.name < b.name;
  });
  std::vector<AppRecord> records;
  records.reserve(unsorted.size());
  for (const Key& key : keys) records.push_back(std::move(unsorted[key.index]));
  return records;
}

std::vector<AppRecord> build_app_catalog() {
  CatalogueInput input;
  if (auto desktop = platform::read_client_windows()) {
    input.foreground_pid = desktop->active_pid;
    for (const auto& window : desktop->windows) {
      if (window.pid != 0) input.window_pids.push_back(window.pid);
    }
  }
  auto entries = platform::desktop_entry_programs();
  for (auto& path : entries.executables) input.entry_executables.push_back(path.string());
  input.terminal_programs = terminal_program_paths(entries.terminal_emulators);
  return build_app_catalog_from(input);
}

}  // namespace tarvo::cua::service
