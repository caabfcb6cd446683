#pragma once

// The setup program's request: the payload from its one argument, or from
// the launch variables when that argument is "--launch-payload-env",
// decoded from Base64, parsed and checked against this program's setup
// version. Every failure here is helper_request_args_failed.

#include "shell-runtime/setup/request/setup_payload.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"

#include <tl/expected.hpp>

#include <string>
#include <vector>

namespace tarvo::shell_runtime {

// `arguments` without the program's name; `environment` as "NAME=value".
tl::expected<SetupPayload, SetupError> read_setup_request(const std::vector<std::string>& arguments,
                                                          const std::vector<std::string>& environment);

}  // namespace tarvo::shell_runtime
