#pragma once

// Refresh runs make the runtime folders under the user's profile readable
// and runnable for the sandbox group: <local application data>/RuvoZO/Parvi
// and <profile>/.cache/parvi-runtimes inheritably, then every item of the
// runtimes folder below the first, checked after each change. Links are
// neither granted nor followed; a failure is one text in the run's error
// list.

#include "platform/acl/path_acl.hpp"
#include "shell-runtime/setup/grants/access_grants.hpp"
#include "shell-runtime/setup/run/setup_log.hpp"

#include <tl/expected.hpp>

#include <string>

namespace tarvo::shell_runtime {

tl::expected<void, SetupError> grant_runtime_read_execute(const std::string& group_sid, platform::PathAccess& access,
                                                          RunErrors& errors, SetupLog& log);

}  // namespace tarvo::shell_runtime
