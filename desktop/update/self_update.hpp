#pragma once

// The update check and the status event. The check runs once at every
// launch (spawn_update_check) and whenever the front end asks for one; it
// moves the `Updates` state through "checking" to "available",
// "up_to_date" or "error", and every change of phase reaches the windows as
// "tarvo://update-status" with the whole status record.
//
// The lock of `Updates` is never held across a request or an emission: a
// change is made under the lock, the lock is released, and the status is
// emitted from a fresh copy.

#include "desktop/update/updater.hpp"
#include "desktop/update/updates.hpp"
#include "platform/shell/shell.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

// The limit of a check's feed request as a whole.
inline constexpr std::chrono::milliseconds kUpdateCheckTimeout{20'000};

// A fresh updater with the configuration of `updates`; callers set its
// time-out and client settings.
Updater configured_updater(const Updates& updates);

// Sends a copy of the status to every window. Callers ignore a failure.
platform::ShellResult emit_update_status(platform::Shell& shell, Updates& updates);

// Sets `phase` and `error` and nothing else, then emits the status. A
// poisoned lock ends the program ("update lock").
void set_update_status(platform::Shell& shell, Updates& updates, std::optional<std::string_view> error,
                       std::string_view phase);

// Checks the feed unless a check, a download, a downloaded package or an
// install is in the way, and returns the resulting status. Fails only with
// "update_unavailable", when the lock is poisoned; every other failure is
// phase "error" with "update_check_failed".
tl::expected<UpdateStatus, std::string> check_for_update(platform::Shell& shell, Updates& updates);

// Runs one check on the async runtime without waiting for it. `shell` must
// outlive the check.
void spawn_update_check(platform::Shell& shell, std::shared_ptr<Updates> updates);

}  // namespace tarvo::desktop
