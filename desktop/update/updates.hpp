#pragma once

// The self-update state: the status shown to the user, the release on offer
// and the downloaded package, under one lock. Checking, downloading and
// installing move it through the phases below.

#include "common/concurrency/poison_mutex.hpp"
#include "desktop/update/updater.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kPhaseIdle = "idle";
inline constexpr std::string_view kPhaseChecking = "checking";
inline constexpr std::string_view kPhaseUpToDate = "up_to_date";
inline constexpr std::string_view kPhaseAvailable = "available";
inline constexpr std::string_view kPhaseDownloading = "downloading";
inline constexpr std::string_view kPhaseReady = "ready";
inline constexpr std::string_view kPhaseInstalling = "installing";
inline constexpr std::string_view kPhaseError = "error";

inline constexpr std::string_view kUpdateCheckFailed = "update_check_failed";
inline constexpr std::string_view kUpdateDownloadFailed = "update_download_failed";
inline constexpr std::string_view kUpdateInstallFailed = "update_install_failed";

inline constexpr std::string_view kUpdateStatusEvent = "tarvo://update-status";

struct UpdateStatus {
  std::string_view phase = kPhaseIdle;  // one of the phase constants
  std::string current_version{};
  std::optional<std::string> version{};
  std::optional<std::string> notes{};
  std::map<std::string, std::string> notes_i18n{};  // ascending locale order
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total{};
  std::optional<std::string_view> error{};  // one of the failure-code constants
  bool enabled = true;

  bool operator==(const UpdateStatus&) const = default;
};

struct UpdateState {
  UpdateStatus status;
  // The release the last successful check offered.
  std::optional<UpdateRelease> pending;
  // The package of that release once its download completed and verified.
  std::optional<std::string> package;
};

class Updates {
 public:
  // Phase "idle", the updater's version of this program, nothing on offer,
  // enabled.
  explicit Updates(UpdaterConfig updater = builtin_updater_config());

  common::PoisonMutex<UpdateState>& state() { return state_; }
  // Fixed for the life of the state.
  const UpdaterConfig& updater_config() const { return updater_; }

 private:
  const UpdaterConfig updater_;
  common::PoisonMutex<UpdateState> state_;
};

// An independent copy; the caller holds the lock of `Updates`.
UpdateStatus update_status_snapshot(const UpdateStatus& status);

// A copy taken under the lock. A poisoned lock is an internal failure that
// ends the program ("update lock").
UpdateStatus lock_update_state(Updates& updates);

// The JSON object the update commands return and the update event carries:
// members in declaration order, absent values as null.
nlohmann::ordered_json serialize_update_status(const UpdateStatus& status);

// What the install answers when nothing is ready to install.
std::string update_not_ready_error();

}  // namespace tarvo::desktop
