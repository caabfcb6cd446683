// The live-watch state of each root in the app settings, and the notice
// the workspace view shows for a folder left to the periodic scan.

#include "file-watch/live_watch_status.hpp"

#include "file-watch/log_target.hpp"
#include "memory/app_settings.hpp"

#include <fmt/format.h>

namespace tarvo::file_watch {
namespace {

// inotify_add_watch fails with ENOSPC once the user's watches are used up.
constexpr std::string_view kWatchesExhausted = "(os error 28)";
// Besides being shown in the notice, this text is what live_watch_off_reason searches for in the
// stored notice. A limit notice worded without it would be reported as "unavailable".
constexpr std::string_view kWatchLimitSetting = "fs.inotify.max_user_watches";

// One setting per root: root 7 has the key "file_watch.live_watch_off.7".
std::string setting_key(std::int64_t root_id) { return fmt::format("{}{}", kLiveWatchSettingPrefix, root_id); }

}  // namespace

bool is_watch_limit_error(std::string_view error) { return error.find(kWatchesExhausted) != std::string_view::npos; }

std::string live_watch_off_notice(std::string_view error) {
  if (is_watch_limit_error(error)) {
    return fmt::format(
        "This folder holds more folders than the system lets one user watch ({}), so its changes are found by the "
        "periodic scan every 5 minutes instead of at once. Other folders are still watched live. After raising that "
        "limit, restart Tarvo (or change the workspace's folders) to watch this one live again.",
        kWatchLimitSetting);
  }
  return fmt::format(
      "This folder cannot be watched live ({}), so its changes are found by the periodic scan every 5 minutes "
      "instead of at once. Other folders are still watched live.",
      error);
}

void record_live_watch(store::Connection& connection, std::int64_t root_id, const std::optional<std::string>& notice) {
  auto stored = memory::get_app_setting(connection, setting_key(root_id));
  // An empty text stands for a folder that is watched live; clearing a notice overwrites it and
  // deletes no setting.
  const std::string text = notice.value_or(std::string());
  // A setting that was never written counts as equal to the empty text, so a root that has always
  // been live gets none. A failed read does not return here: the text is then written without a
  // comparison.
  if (stored && (*stored ? **stored == text : text.empty())) return;
  if (auto written = memory::set_app_setting(connection, setting_key(root_id), text); !written) {
    file_watch_log()->warn("{} e={}", kLiveWatchNotRecorded, written.error().message());
  }
}

std::optional<std::string> recorded_live_watch_notice(store::Connection& connection, std::int64_t root_id) {
  auto stored = memory::get_app_setting(connection, setting_key(root_id));
  // A failed read, a missing setting and an empty text all give the same answer, so a store error
  // reads as watched live.
  if (!stored || !*stored || (*stored)->empty()) return std::nullopt;
  return **stored;
}

}  // namespace tarvo::file_watch

namespace tarvo::file_watch {

std::optional<std::string_view> live_watch_off_reason(store::Connection& connection, std::int64_t root_id) {
  const auto notice = recorded_live_watch_notice(connection, root_id);
  if (!notice) return std::nullopt;
  // Both results are string literals, so the returned view stays valid after the local notice is
  // gone.
  return notice->find(kWatchLimitSetting) != std::string::npos ? "watch_limit" : "unavailable";
}

}  // namespace tarvo::file_watch
