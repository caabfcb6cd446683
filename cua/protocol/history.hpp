#pragma once

// The computer-use action history on disk: the folder
// $XDG_STATE_HOME/tarvo/computer-history with its `settings.json` (is
// recording on, until when is it paused) and `segments/`, one JSON-lines file
// per day that the computer-use service appends to.
//
// Clearing rewrites segment files while the service may be appending to them,
// so it holds an advisory flock(LOCK_EX) on each segment while it reads and
// replaces it. The service appends under the same lock, and after taking it
// checks that the file it holds is still the one under the segment's name
// (a clear may have renamed a new file over it or deleted it).

#include "common/time/time.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::cua {

struct HistorySettings {
  bool enabled = false;
  std::optional<common::SystemTime> paused_until{};
  bool show_status_item = false;

  bool operator==(const HistorySettings&) const = default;
};

struct HistoryStatus {
  bool enabled = false;
  // `paused_until` lies after the present time.
  bool paused = false;
  std::optional<common::SystemTime> paused_until{};
  std::string directory{};
  std::uint64_t segment_count = 0;
};

class HistoryError {
 public:
  enum class Kind { PathUnavailable, Io, InvalidData };

  static HistoryError path_unavailable() { return HistoryError(Kind::PathUnavailable, {}); }
  // `detail`: the system's error text.
  static HistoryError io(std::string detail) { return HistoryError(Kind::Io, std::move(detail)); }
  // `detail`: the JSON reader's or writer's message.
  static HistoryError invalid_data(std::string detail) { return HistoryError(Kind::InvalidData, std::move(detail)); }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "Computer Use history path is unavailable", "Computer Use history I/O
  // failed: …" or "Computer Use history data is invalid: …".
  std::string message() const;

 private:
  HistoryError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

// The same text as `error.message()`.
std::string fmt_cua_history_error(const HistoryError& error);

// A segment line that is not UTF-8 ends a clear with this I/O detail.
inline constexpr std::string_view kInvalidUtf8Detail = "stream did not contain valid UTF-8";

// <local application data>/tarvo/computer-history, else the same under the
// roaming application data. Creates nothing.
tl::expected<std::filesystem::path, HistoryError> cua_history_dir();

// The settings in `folder`; the defaults (all off) when there is no
// settings file.
tl::expected<HistorySettings, HistoryError> read_history_settings(const std::filesystem::path& folder);
// Replaces the settings file of the history folder, creating the folder.
tl::expected<void, HistoryError> write_history_settings(const HistorySettings& settings);

// Creates `segments` when missing, so even a status request makes the
// folders.
tl::expected<HistoryStatus, HistoryError> cua_history_status();

// Disabling also drops a pause; enabling keeps it.
tl::expected<HistorySettings, HistoryError> cua_history_set_enabled(bool enabled);
// Paused until now + `duration`, at least a minute; replaces an earlier pause.
tl::expected<HistorySettings, HistoryError> cua_history_pause(std::chrono::nanoseconds duration);
tl::expected<HistorySettings, HistoryError> cua_history_resume();

// Without a cutoff deletes every segment; with one keeps only the entries
// whose "timestamp" lies before it. A segment that cannot be read to its end
// (a read error, a line that is not UTF-8) ends the clear with an I/O error
// and stays as it was; segments handled before it stay changed. The number of
// segments deleted or rewritten.
tl::expected<std::uint64_t, HistoryError> cua_history_clear(std::optional<common::SystemTime> cutoff);

}  // namespace tarvo::cua
