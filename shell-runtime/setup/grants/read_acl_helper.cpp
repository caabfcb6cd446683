#include "shell-runtime/setup/grants/read_acl_helper.hpp"

#include "common/os_error.hpp"
#include "common/text/base64.hpp"
#include "common/try.hpp"
#include "platform/session/known_folders.hpp"
#include "platform/session/named_lock.hpp"
#include "shell-runtime/runner/launch_payload_env.hpp"
#include "shell-runtime/setup/run/setup_mutex.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <system_error>

extern char** environ;

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

// Above this the payload travels in the launch variables.
constexpr std::size_t kMaxPayloadArgument = 24000;

// The lock file in the setup lock's own folder, which is made private
// first; -1 with errno when it cannot be opened.
int open_lock_file() {
  const fs::path path = read_acl_lock_path();
  if (auto folder = platform::create_private_folder(path.parent_path()); !folder) {
    errno = folder.error().value();
    return -1;
  }
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

tl::expected<void, std::string> spawn_read_acl_helper(const SetupPayload& payload) {
  const std::string encoded = common::base64_encode(read_acl_helper_payload_json(payload));
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    env.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  std::string argument = encoded;
  if (encoded.size() > kMaxPayloadArgument) {
    if (auto split = split_launch_payload_env(encoded, env); !split) return tl::unexpected(split.error());
    argument = std::string(kLaunchPayloadEnvArgument);
  } else {
    std::erase_if(env, [](const auto& item) { return is_launch_chunk_var(item.first); });
  }
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return tl::unexpected("locate setup helper: " + common::os_error_text(error.value()));

  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = self.string();
  std::vector<char*> argv = {program.data(), argument.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return tl::unexpected("spawn read ACL helper: " + common::os_error_text(failed));
  return {};
}

// The text before the first cause.
std::string outermost(const std::string& error) { return error.substr(0, error.find(": ")); }

}  // namespace

fs::path read_acl_lock_path() {
  const auto setup_lock = setup_mutex_path();
  return (setup_lock ? setup_lock->parent_path() : fs::path("/run/tarvo-shell")) / "read-acl.lock";
}

std::string read_acl_helper_payload_json(const SetupPayload& payload) {
  nlohmann::ordered_json json = setup_payload_leading_members(payload);
  json["user_profile"] =
      payload.user_profile ? nlohmann::ordered_json(*payload.user_profile) : nlohmann::ordered_json(nullptr);
  json["mode"] = "read-acls-only";
  if (payload.runtime == "registered") json["runtime"] = payload.runtime;
  json["refresh_only"] = true;
  return json.dump();
}

tl::expected<void, SetupError> delegate_read_acls(const SetupPayload& payload, const std::string& group_sid,
                                                  platform::PathAccess& access, SetupLog& log) {
  if (payload.read_roots.empty()) return append_log_record(log, "no read roots to grant; skipping read ACL helper");
  if (!sandbox_group_read_wanted(payload.read_roots, group_sid, access)) {
    return append_log_record(log, "read roots already granted; skipping read ACL helper");
  }
  const int fd = open_lock_file();
  std::optional<std::string> probe_error;
  if (fd < 0) {
    probe_error = "open read ACL lock " + read_acl_lock_path().string() + ": " + common::os_error_text(errno);
  } else {
    // A shared hold for the moment of the test: refused only while a
    // helper holds the lock exclusively.
    const bool running = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (running) return append_log_record(log, "read ACL helper already running; skipping spawn");
  }
  if (probe_error) TRY(append_log_record(log, "read ACL mutex check failed: " + *probe_error + "; spawning anyway"));
  auto spawned = spawn_read_acl_helper(payload);
  if (spawned) return {};
  if (probe_error) {
    return tl::unexpected(setup_failure(SetupErrorCode::HelperReadAclHelperSpawnFailed,
                                        "spawn read ACL helper failed after mutex error " + *probe_error + ": " +
                                            outermost(spawned.error())));
  }
  return tl::unexpected(setup_failure(SetupErrorCode::HelperReadAclHelperSpawnFailed,
                                      "spawn read ACL helper failed: " + outermost(spawned.error())));
}

tl::expected<void, SetupError> run_read_acls_only(
    const SetupPayload& payload, const std::function<tl::expected<std::string, SetupError>()>& group_sid,
    platform::PathAccess& access, SetupLog& log) {
  // Held for the whole run and dropped on every way out.
  const fs::path path = read_acl_lock_path();
  if (auto folder = platform::create_private_folder(path.parent_path()); !folder) {
    return tl::unexpected(SetupError("create read ACL lock " + path.string() + ": " +
                                     common::os_error_text(folder.error().value())));
  }
  auto held = platform::acquire_named_lock(path, std::chrono::milliseconds(0));
  if (!held) {
    if (held.error().kind == platform::NamedLockError::Kind::kTimedOut) {
      return append_log_record(log, "read ACL helper already running; skipping");
    }
    return tl::unexpected(SetupError("create read ACL lock " + path.string() + ": " +
                                     common::os_error_text(held.error().os_error)));
  }
  TRY(append_log_record(log, "read-acl-only mode: applying read ACLs"));
  const std::string group = TRY(group_sid());
  RunErrors errors;
  TRY(grant_sandbox_group_read(payload.read_roots, group, access, log, errors));
  if (!errors.empty()) {
    TRY(append_log_record(log, "read ACL run completed with errors: " + list_notation(errors)));
    if (payload.refresh_only) return tl::unexpected(SetupError("read ACL run had errors"));
  }
  return append_log_record(log, "read ACL run completed");
}

}  // namespace tarvo::shell_runtime
