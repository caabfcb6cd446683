#pragma once

// A policy's special temporary-folder entries made concrete for one
// command before its entries are resolved: a "tmpdir" entry becomes one
// path entry per temporary folder the command's environment names (TEMP,
// TMP, TMPDIR; absolute values only), with the entry's access and
// missing-path behaviour. "slash_tmp" names the real /tmp here and stays,
// like every other entry, in its order.

#include "protocol/permission_profile.hpp"

#include <map>
#include <string>

namespace tarvo::shell_runtime {

void expand_permission_entries(protocol::FileSystemPolicy& policy, const std::map<std::string, std::string>& env);

}  // namespace tarvo::shell_runtime
