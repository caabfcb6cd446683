#pragma once

// setup_marker.json in the sandbox folder: written when a complete setup or
// a provisioning run has succeeded, for the runner to tell whether setup
// must run again. A run removes the old marker and makes a new, empty one
// (readable by root and the real user only) before any other change, and
// fills it only at its successful end, so a failed run leaves an empty file.

#include "platform/accounts/accounts.hpp"
#include "platform/owned_fd.hpp"
#include "shell-runtime/setup/request/setup_payload.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::shell_runtime {

struct PreparedMarker {
  std::filesystem::path path;
  std::optional<platform::OwnedFd> kept;  // "provision-only" writes through the handle it made
};

// The marker's text for `payload` at `created_at`.
std::string setup_marker_json(const SetupPayload& payload, const std::string& created_at);

tl::expected<PreparedMarker, SetupError> prepare_setup_marker(const SetupPayload& payload,
                                                              platform::AccountStore& accounts);
tl::expected<void, SetupError> write_setup_marker(const SetupPayload& payload, PreparedMarker& marker);

}  // namespace tarvo::shell_runtime
