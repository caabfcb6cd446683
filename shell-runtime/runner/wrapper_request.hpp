#pragma once

// The runner's command line after "--run-as-windows-sandbox": the options
// the desktop launcher writes, their values and defaults, and the parse that
// turns them into one launch request. The option names are the contract
// with the launcher and stay as they are.

#include "platform/files/absolute_path.hpp"
#include "protocol/permission_profile.hpp"
#include "shell-runtime/runner/runner_error.hpp"

#include <tl/expected.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::shell_runtime {

enum class WindowsSandboxLevel { kDisabled, kRestrictedToken, kElevated };

struct WindowsSandboxWrapperRequest {
  std::string parvi_home;  // absolute, as given
  platform::AbsolutePathBuf command_cwd;
  std::vector<platform::AbsolutePathBuf> workspace_roots;
  std::map<std::string, std::string> env;
  protocol::TaggedPermissionProfile permission_profile;
  WindowsSandboxLevel windows_sandbox_level = WindowsSandboxLevel::kDisabled;
  std::optional<std::vector<std::string>> read_roots;
  std::optional<std::vector<std::string>> write_roots;
  std::vector<platform::AbsolutePathBuf> deny_read_paths;
  std::vector<platform::AbsolutePathBuf> deny_write_paths;
  bool proxy_enforced = false;
  bool preserve_proxy_settings = false;
  bool read_roots_include_platform_defaults = false;
  std::optional<std::string> network_proxy_restricting_sid;
  std::string private_desktop_name;  // empty: none given
  std::vector<std::string> command;
};

tl::expected<WindowsSandboxWrapperRequest, RunnerError> parse_wrapper_arguments(std::vector<std::string> args);

}  // namespace tarvo::shell_runtime
