#pragma once

// The options the desktop's launch gives the runner for a command, for the
// bare bwrap a launch bench sets beside it: the command's permission profile
// and environment, so that both sides mount the same view.

#include "bench/shell/bwrap_baseline.hpp"
#include "sandbox/shell_launch.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

namespace tarvo::bench {

inline BwrapRequest launched_options(const sandbox::SandboxCommandRequest& request) {
  const auto runner = sandbox::launch_shell_runner(request);
  if (!runner) relay_failed(runner.error().message());
  const auto value_of = [&](std::string_view option) {
    const auto& args = runner->arguments;
    const auto at = std::find(args.begin(), args.end(), option);
    if (at == args.end() || at + 1 == args.end()) relay_failed("no " + std::string(option));
    return *(at + 1);
  };
  return {.profile = value_of("--permission-profile"),
          .env = nlohmann::json::parse(value_of("--env-json")).get<std::map<std::string, std::string>>()};
}

}  // namespace tarvo::bench
