/*
 * Turns the environment map it is given, in place, into the one a command starts with.
 * prepare_child_environment runs the steps: transport variables go first, then pager defaults,
 * PATH and Git entries are filled in, and an offline run ends with the sandbox policy. That policy
 * also works on disk, keeping stub scripts in a folder under the home folder, and puts this folder
 * at the head of PATH. Errors come only from the policy step, and the map keeps whatever was
 * changed before one.
 */
#include "shell-runtime/launch/child_environment.hpp"

#include "common/files/atomic_file.hpp"
#include "common/os_error.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "platform/files/paths.hpp"
#include "shell-runtime/launch/git_safe_directory.hpp"
#include "shell-runtime/runner/launch_payload_env.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kStubMode = 0755;

// A PATH that is not valid UTF-8 counts as none, just like an unset one; inherit_path then leaves
// the map without a PATH.
std::optional<std::string> runner_path() {
  const char* value = std::getenv("PATH");
  if (value == nullptr || !common::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

tl::expected<void, RunnerError> ensure_stub(const fs::path& stub) {
  std::error_code error;
  const auto status = fs::symlink_status(stub, error);
  // symlink_status looks at the entry itself, so even a dangling link counts as present and is not
  // replaced. If the status cannot be read, the write below is tried, and its failure is the one
  // reported.
  if (!error && status.type() != fs::file_type::not_found) {
    // Left as it is, but it must stay runnable or the real tool behind it
    // on PATH would be found instead.
    if (status.type() == fs::file_type::regular && (status.permissions() & fs::perms::owner_exec) == fs::perms::none &&
        ::chmod(stub.c_str(), kStubMode) != 0) {
      return tl::unexpected(RunnerError("chmod " + stub.string() + ": " + common::os_error_text(errno)));
    }
    return {};
  }
  common::AtomicWriteOptions options;
  options.what = "deny stub";
  options.mode = kStubMode;
  auto written = common::replace_file_atomically(stub, kDenyStub, options);
  if (!written) return tl::unexpected(RunnerError("write " + stub.string() + ": " + written.error()));
  // The umask may have narrowed the mode.
  if (::chmod(stub.c_str(), kStubMode) != 0) {
    return tl::unexpected(RunnerError("chmod " + stub.string() + ": " + common::os_error_text(errno)));
  }
  return {};
}

void put_deny_bin_first(ChildEnv& env, const std::string& deny_bin) {
  std::string current;
  if (const auto found = env.find("PATH"); found != env.end()) {
    current = found->second;
  } else if (auto own = runner_path()) {
    current = std::move(*own);
  }
  // Only the first entry is compared. "/h/.sbx-denybin:/bin" stays as it is, while
  // "/bin:/h/.sbx-denybin" gets the folder again at the front, because a search takes the first
  // match.
  if (current.substr(0, current.find(':')) == deny_bin) return;
  // An empty path gets no colon, since an empty entry in PATH means the current folder.
  env["PATH"] = current.empty() ? deny_bin : deny_bin + ":" + current;
}

}  // namespace

void apply_pager_env_defaults(ChildEnv& env) {
  // try_emplace leaves a key that is present alone, even one with an empty value, so a pager
  // chosen by the sender survives.
  env.try_emplace("GIT_PAGER", "cat");
  env.try_emplace("PAGER", "cat");
  env.try_emplace("LESS", "");
}

void inherit_path(ChildEnv& env) {
  if (env.contains("PATH")) return;
  if (auto own = runner_path()) env.emplace("PATH", std::move(*own));
}

tl::expected<void, RunnerError> apply_sandbox_env_policy(ChildEnv& env) {
  for (const auto& [name, value] : kNoNetworkVariables) {
    if (name == "SBX_NONET_ACTIVE") {
      env[std::string(name)] = value;
    } else {
      env.try_emplace(std::string(name), value);
    }
  }
  // In the command's own home, which it sees: the runner's is the user's
  // real home, out of the command's sight and not the sandbox's to fill.
  std::optional<fs::path> home;
  // A relative or empty HOME counts as not given; it would otherwise be resolved against the
  // runner's own current folder.
  if (const auto given = env.find("HOME"); given != env.end() && fs::path(given->second).is_absolute()) {
    home = fs::path(given->second);
  } else {
    home = platform::user_home_dir();
  }
  if (!home) return tl::unexpected(RunnerError("no home dir"));
  const fs::path deny_bin = *home / kDenyBinFolder;
  std::error_code error;
  fs::create_directories(deny_bin, error);
  if (error) {
    return tl::unexpected(RunnerError("create " + deny_bin.string() + ": " + common::os_error_text(error.value())));
  }
  // The stubs are made before PATH is touched, so a failure here leaves the search path in the map
  // unchanged.
  for (const auto tool : kBlockedTools) TRY(ensure_stub(deny_bin / tool));
  for (const auto tool : kRetiredTools) {
    // The error is dropped: a stub that is absent or cannot be removed does not stop the run.
    std::error_code ignored;
    fs::remove(deny_bin / tool, ignored);
  }
  put_deny_bin_first(env, deny_bin.string());
  return {};
}

tl::expected<void, RunnerError> prepare_child_environment(ChildEnv& env, const fs::path& command_cwd, bool offline) {
  std::erase_if(env, [](const auto& entry) { return is_launch_chunk_var(entry.first); });
  apply_pager_env_defaults(env);
  inherit_path(env);
  add_git_safe_directory_env(env, command_cwd);
  // By now PATH is the sender's or the runner's, so the deny folder goes in front of the path the
  // command would otherwise have used.
  if (offline) TRY(apply_sandbox_env_policy(env));
  return {};
}

}  // namespace tarvo::shell_runtime
