// A test entry into one runner process: refreshes the sandbox setup for a
// command in a working folder, once or twice at the same time, and prints
// for each call "ok <account> verified|unverified" (the password checked
// against the account store, never printed) or "failed <code> <message>".
//
//   refresh_probe <runner> <parvi home> <cwd> once|together|launch
//
// "launch" prepares a whole launch instead and prints what it hands back:
// "sids <count>", "write <root>" per write root and "env <NAME>=<value>"
// for the no-network marker and HTTP_PROXY.
//
// "together" makes the two calls meet deterministically: the first call's
// provisioning helper stops itself (TARVO_SHELL_SETUP_TEST_STOP names the
// point) until the second call waits on the same run, and the refresh
// helper both then share blocks on the capability-identifier lock this
// process holds until the second call waits on that run too.

#include "platform/accounts/accounts.hpp"
#include "protocol/permission_profile.hpp"
#include "shell-runtime/launch/restricted_launch.hpp"
#include "shell-runtime/setup_orchestration/in_flight_setups.hpp"
#include "shell-runtime/setup_orchestration/setup_refresh.hpp"
#include "shell-runtime/setup_records/setup_error_report.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/wait.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using namespace tarvo::shell_runtime;
using tarvo::protocol::FileSystemAccess;
using tarvo::protocol::FileSystemPolicy;
using tarvo::protocol::FileSystemSpecialPath;
using tarvo::protocol::NetworkAccess;
using tarvo::protocol::SpecialPathKind;

namespace {

std::optional<int> child_pid() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = tarvo::testing::read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int state_ppid = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &state_ppid) == 1 && state_ppid == ::getpid()) {
      return std::stoi(name);
    }
  }
  return std::nullopt;
}

// The one running entry of the table, once `waiters` callers besides its
// runner hold it (and it differs from `other`).
std::shared_ptr<InFlightSetup> entry_with_waiters(long waiters, const std::shared_ptr<InFlightSetup>& other) {
  std::shared_ptr<InFlightSetup> found;
  tarvo::testing::wait_until(
      [&] {
        std::lock_guard lock(in_flight_setups().mutex);
        for (const auto& [key, entry] : in_flight_setups().entries) {
          // The table, the runner and each waiter hold it.
          if (entry != other && entry.use_count() >= 2 + waiters) {
            found = entry;
            return true;
          }
        }
        return false;
      },
      std::chrono::minutes(2));
  return found;
}

bool lock_waited_on(const fs::path& lock_file) {
  struct stat status {};
  if (::stat(lock_file.c_str(), &status) != 0) return false;
  const std::string inode = ":" + std::to_string(status.st_ino) + " ";
  const std::string locks = tarvo::testing::read_file("/proc/locks");
  for (size_t at = locks.find("-> FLOCK"); at != std::string::npos; at = locks.find("-> FLOCK", at + 1)) {
    const auto end = locks.find('\n', at);
    if (locks.substr(at, end - at).find(inode) != std::string::npos) return true;
  }
  return false;
}

std::string outcome_line(const tl::expected<RefreshedSetup, SetupError>& outcome) {
  if (!outcome) {
    const auto failure = find_setup_failure(outcome.error());
    return "failed " + std::string(failure ? setup_error_code_name(failure->code) : "-") + " " +
           (failure ? failure->message : outcome.error().full());
  }
  auto accounts = tarvo::platform::account_store();
  const bool verified = accounts && (*accounts)->verify_password(outcome->credentials.username, outcome->credentials.password);
  return "ok " + outcome->credentials.username + (verified ? " verified" : " unverified");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const fs::path runner = argv[1], home = argv[2], cwd = argv[3];
  const bool together = std::string_view(argv[4]) == "together";
  FileSystemPolicy file_system;
  file_system.entries.push_back({FileSystemSpecialPath{SpecialPathKind::kRoot, {}, std::nullopt}, FileSystemAccess::kRead, std::nullopt});
  file_system.entries.push_back(
      {*tarvo::platform::path_uri_from_native_string(cwd.string(), tarvo::platform::PathConvention::kPosix),
       FileSystemAccess::kWrite, std::nullopt});
  const WindowsSandboxPolicy policy{file_system, NetworkAccess::kRestricted};
  const std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}};
  const auto refresh = [&] {
    return refresh_sandbox_setup(RefreshRequest{.policy = policy,
                                                .command_cwd = cwd,
                                                .env = env,
                                                .parvi_home = home,
                                                .roots = {},
                                                .read_only_subpaths = std::nullopt,
                                                .proxy_enforced = false,
                                                .preserve_proxy_settings = false,
                                                .places = {.runner = runner, .provisioning = std::nullopt}});
  };
  if (std::string_view(argv[4]) == "launch") {
    std::map<std::string, std::string> child = env;
    const std::vector<std::string> command{"/bin/true"};
    auto launch = prepare_restricted_launch(RestrictedLaunchRequest{.policy = policy,
                                                                    .parvi_home = home,
                                                                    .command_cwd = cwd,
                                                                    .env = child,
                                                                    .command = command,
                                                                    .roots = {},
                                                                    .proxy_enforced = false,
                                                                    .preserve_proxy_settings = false,
                                                                    .places = {.runner = runner, .provisioning = std::nullopt}});
    if (!launch) {
      std::cout << "failed " << launch.error().full() << std::endl;
      return 0;
    }
    std::cout << "sids " << launch->capability_sids.size() << "\n";
    for (const auto& root : launch->write_roots) std::cout << "write " << root.string() << "\n";
    for (const char* name : {"SBX_NONET_ACTIVE", "HTTP_PROXY"}) std::cout << "env " << name << "=" << child[name] << "\n";
    std::cout << std::flush;
    return 0;
  }
  if (!together) {
    std::cout << outcome_line(refresh()) << std::endl;
    return 0;
  }
  const fs::path lock_file = home / "cap_sid.lock";
  const int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return 3;
  std::optional<tl::expected<RefreshedSetup, SetupError>> first, second;
  std::thread one([&] { first = refresh(); });
  std::optional<int> helper;
  if (!tarvo::testing::wait_until([&] { return (helper = child_pid()) && tarvo::testing::process_stopped(*helper); },
                                  std::chrono::minutes(2))) {
    return 4;
  }
  std::thread two([&] { second = refresh(); });
  const auto provisioning = entry_with_waiters(1, nullptr);
  if (!provisioning) return 5;
  ::kill(*helper, SIGCONT);
  if (!tarvo::testing::wait_until([&] { return lock_waited_on(lock_file); }, std::chrono::minutes(2))) return 6;
  if (!entry_with_waiters(1, provisioning)) return 7;
  ::flock(lock, LOCK_UN);
  one.join();
  two.join();
  std::cout << outcome_line(*first) << "\n" << outcome_line(*second) << std::endl;
  return 0;
}
