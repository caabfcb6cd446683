#pragma once

// The protected record of a registered sandbox installation, which makes
// the installation's own service, not this program, the owner of the
// sandbox accounts. It is a JSON file of at most 8,192 bytes kept by root in
// /var/lib/tarvo-shell (by a user in $XDG_STATE_HOME/tarvo-shell): first
// registered-core/ProvisionedInstallation.json, else
// ProvisionedInstallation.json.

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::shell_runtime {

struct InstallationRecord {
  bool has_runtime = false;  // the registered runtime's record is present
};

std::optional<std::filesystem::path> installation_record_folder();

// None when neither file exists.
tl::expected<std::optional<InstallationRecord>, std::string> registered_core_key_path(
    const std::filesystem::path& folder);

}  // namespace tarvo::shell_runtime
