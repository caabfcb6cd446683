#pragma once

// Whether a root's folder is watched live or only reconciled periodically,
// kept in the app settings by the reconciler so the workspace view can say
// why a folder's changes show up late (the system's watch limit reached by
// a tree with too many folders, for instance).

#include "store/connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::file_watch {

inline constexpr std::string_view kLiveWatchSettingPrefix = "file_watch.live_watch_off.";
inline constexpr std::string_view kLiveWatchNotRecorded = "reconciler: the live-watch state could not be recorded";

// The notice for a folder that could not be watched, from the watcher's
// error ("…: No space left on device (os error 28)" when the limit of
// inotify watches is reached).
std::string live_watch_off_notice(std::string_view error);

// True when the watcher's error says the system's limit of watches is
// reached.
bool is_watch_limit_error(std::string_view error);

// Records the notice for `root_id`, or clears it (nothing: watched live);
// writes only on a change.
void record_live_watch(store::Connection& connection, std::int64_t root_id, const std::optional<std::string>& notice);

// The notice recorded for `root_id`; nothing when its folder is watched
// live or no state was recorded.
std::optional<std::string> recorded_live_watch_notice(store::Connection& connection, std::int64_t root_id);

// Why the workspace view says a root is not watched live: "watch_limit"
// (the system's limit of watches), "unavailable" (any other failure), or
// nothing while it is.
std::optional<std::string_view> live_watch_off_reason(store::Connection& connection, std::int64_t root_id);

}  // namespace tarvo::file_watch
