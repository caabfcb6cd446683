#pragma once

// The entry of tarvo-shell-setup: one argument, the Base64 payload or
// "--launch-payload-env"; the run guarded by the setup lock where its mode
// asks; exit 0, or 1 with "Error: <failure and its causes>" on standard
// error and a top-level line in the setup log.

#include <string>
#include <vector>

namespace tarvo::shell_runtime {

// `arguments` without the program's name; `environment` as "NAME=value".
int setup_helper_main(const std::vector<std::string>& arguments, const std::vector<std::string>& environment);

}  // namespace tarvo::shell_runtime
