#pragma once

// The service's side of the computer-use action history: one JSON line per
// recorded call, appended to today's day file while the user has recording
// on and not paused. The desktop program owns the settings and clears the
// files; the service only appends, and never lets the history change an
// answer: every failure here is silent.

#include "cua/protocol/history.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::cua::service {

// One dispatched call as the history sees it.
struct HistoryCall {
  // The canonical name (history_method_name), none for a call not recorded.
  std::optional<std::string_view> method{};
  std::optional<std::string> app_id{};
  bool ok = false;
  // The success result's own non-negative `revision`.
  std::optional<std::uint64_t> revision{};
  const nlohmann::json* params = nullptr;
};

class ActionHistoryWriter {
 public:
  ActionHistoryWriter(std::filesystem::path folder, std::string session_id, cua::HistorySettings settings)
      : folder_(std::move(folder)), session_id_(std::move(session_id)), settings_(settings) {}

  const std::filesystem::path& folder() const { return folder_; }
  // "<pid>-<Unix milliseconds at opening>".
  const std::string& session_id() const { return session_id_; }
  const cua::HistorySettings& settings() const { return settings_; }
  void keep_settings(const cua::HistorySettings& settings) { settings_ = settings; }

 private:
  std::filesystem::path folder_;
  std::string session_id_;
  cua::HistorySettings settings_;
};

// Finds the history folder, makes its `segments` folder and reads the
// settings once; a failure leaves the connection without history.
tl::expected<ActionHistoryWriter, cua::HistoryError> open_action_history();

// Re-reads the settings (a change takes effect from this call on) and, when
// recording is on and the call is recorded, appends its entry to the day file
// of the present local date.
void record_call_history(ActionHistoryWriter& writer, const HistoryCall& call);

// The name a request method is recorded under ("getAppState" and
// "get_app_state" both as "get_app_state"); none for a method that is not
// recorded.
std::optional<std::string_view> history_method_name(std::string_view request_method);

// The entry of a call made at `now`: members in byte order, the counts and
// direction taken from the params only when they are well formed.
nlohmann::json history_entry(const ActionHistoryWriter& writer, std::string_view method, const HistoryCall& call,
                             common::SystemTime now);

// Appends `line` and a line feed in one write under the file's flock, to the
// file that bears the name once the lock is held: a clear that rewrote or
// deleted the file meanwhile is followed to the new one. Never creates the
// folder.
tl::expected<void, std::string> append_history_line(const std::filesystem::path& file, std::string_view line);

}  // namespace tarvo::cua::service
