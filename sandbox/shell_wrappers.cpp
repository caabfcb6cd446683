/*
 * Puts a command line into the form /bin/sh takes and starts nothing itself. One function gives a
 * program and its words for a snippet, the other a whole request that already carries the calling
 * thread's cancellation.
 */
#include "sandbox/shell_wrappers.hpp"

#include "sandbox/shell_launch.hpp"
#include "sandbox/thread_context.hpp"

#include <utility>

namespace tarvo::sandbox {

namespace {
constexpr const char* kShell = "/bin/sh";
}  // namespace

tl::expected<ShellProgram, SandboxError> powershell_command_request(std::string_view command,
                                                                    const std::filesystem::path& working_folder) {
  // Only a failure is used here and the resolved path is dropped, so the caller still has to set
  // the request's cwd.
  if (auto folder = canonical_shell_path(working_folder); !folder) return tl::unexpected(std::move(folder.error()));
  return ShellProgram{.program = kShell, .args = {"-c", std::string(command)}};
}

SandboxCommandRequest cmd_exe_command_request(std::vector<std::string> args, SandboxPolicy policy) {
  // The token is read on the thread that builds the request; with no context set there, cancel
  // stays empty.
  return SandboxCommandRequest{.program = kShell,
                               .args = std::move(args),
                               .cwd = std::nullopt,
                               .policy = std::move(policy),
                               .timeout = std::nullopt,
                               .env = {},
                               .cancel = thread_sandbox_context()};
}

}  // namespace tarvo::sandbox
