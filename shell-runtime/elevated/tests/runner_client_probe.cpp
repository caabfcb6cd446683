// The elevated client in a process of its own, as the runner uses it: the
// tests run it as root inside a private system (real accounts) or as an
// unprivileged uid (the account model), since a logon depends on who runs it.
// Usage: runner_client_probe <runner executable> <parvi home> <cwd> <account>
//        <connect ms> <reply ms> [model=<password>] [desktop=<name>] [no-plan]
//        [profile=<file> -- <command>]
// The password to log on with is the first line of standard input. With
// "model=" the account is first added to the account model (when it is not
// there yet) with the password given there. With "profile=" the spawn
// request runs <command> under the permission profile in that file, with
// the working folder as its workspace root; else it is "/bin/true". The
// request names the desktop given with "desktop="; "no-plan" gives the
// client no access plan, so no shared desktop replaces it. Prints
// "error <full error>" and "left <n>", the number of programs from the
// launch path still running after the failure, once those already doomed
// had their moment to end; or "ready <desktop name>" and then what the
// program sends until its exit ("exit <code>").

#include "common/json/json_tree.hpp"
#include "common/text/base64.hpp"
#include "platform/accounts/accounts.hpp"
#include "protocol/permission_profile_reader.hpp"
#include "shell-runtime/elevated/command_runner_placement.hpp"
#include "shell-runtime/elevated/runner_client.hpp"
#include "shell-runtime/runner_io/runner_frames.hpp"
#include "tests/support/fake_command_runner/fake_command_runner.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>

int main(int argc, char** argv) {
  using namespace tarvo::shell_runtime;
  namespace fs = std::filesystem;
  if (argc < 7) return 2;
  std::string password;
  std::getline(std::cin, password);
  const std::string account = argv[4];
  std::optional<std::string> model_password;
  std::optional<std::string> profile_file;
  std::optional<std::string> desktop;
  bool with_plan = true;
  std::vector<std::string> command = {"/bin/true"};
  for (int i = 7; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("model=")) model_password = std::string(arg.substr(6));
    if (arg.starts_with("profile=")) profile_file = std::string(arg.substr(8));
    if (arg.starts_with("desktop=")) desktop = std::string(arg.substr(8));
    if (arg == "no-plan") with_plan = false;
    if (arg == "--") {
      command.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  if (model_password) {
    auto accounts = tarvo::platform::account_store();
    if (!accounts || !(*accounts)->modelled()) return 3;
    (*accounts)->add_group("tarvo-sandbox");
    const int added = (*accounts)->add_user(account, *model_password, "tarvo-sandbox", false);
    if (added != 0 && added != tarvo::platform::kUserExistsStatus) return 4;
  }
  SpawnRequest request;
  request.command = command;
  request.cwd = argv[3];
  request.env = {{"PATH", "/usr/bin:/bin"}};
  request.private_desktop_name = desktop;
  if (profile_file) {
    std::ifstream file(*profile_file);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    auto tree = tarvo::common::parse_json_tree(text);
    if (!tree) return 5;
    auto profile = tarvo::protocol::read_permission_profile(*tree);
    if (!profile) return 6;
    request.permission_profile = *profile;
    request.workspace_roots = {*tarvo::platform::AbsolutePathBuf::from_absolute(argv[3])};
  }
  request.parvi_home = argv[2];
  request.real_parvi_home = argv[2];
  ElevatedAccessPlan plan;
  plan.write_roots = {argv[3]};
  plan.has_file_system_entries = true;
  const ElevatedRunnerLimits limits{std::chrono::milliseconds(std::stoll(argv[5])),
                                    std::chrono::milliseconds(std::stoll(argv[6]))};
  auto pipes = spawn_via_elevated_runner(argv[2], argv[3], SandboxUserRecord{account, password}, fs::path(argv[2]),
                                         request, with_plan ? std::optional(plan) : std::nullopt, limits, argv[1]);
  if (!pipes) {
    std::cout << "error " << pipes.error().full() << std::endl;
    // A process the runner started itself got its death signal when the
    // runner was reaped, but ends a moment later; one that lives on past
    // the bound is left behind.
    const auto copy = command_runner_copy_path(argv[2]);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto left = tarvo::testing::processes_started_from(copy);
    while (!left.empty() && std::chrono::steady_clock::now() < bound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      left = tarvo::testing::processes_started_from(copy);
    }
    std::cout << "left " << left.size() << std::endl;
    return 0;
  }
  std::cout << "ready " << request.private_desktop_name.value_or("none") << std::endl;
  while (auto frame = parse_framed_message(pipes->reply_pipe.fd())) {
    if (!*frame) break;
    if (const auto* output = std::get_if<OutputPayload>(&(*frame)->message)) {
      const auto bytes = tarvo::common::base64_decode(output->data_b64).value_or(std::vector<std::uint8_t>{});
      std::cout << "output " << std::string(bytes.begin(), bytes.end()) << std::flush;
    } else if (const auto* exit = std::get_if<ExitPayload>(&(*frame)->message)) {
      std::cout << "exit " << exit->exit_code << std::endl;
      break;
    }
  }
  return 0;
}
