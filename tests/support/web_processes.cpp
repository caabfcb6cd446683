/*
 * Finds this process's WebKit children through /proc, asks them to terminate and polls until each
 * has ended or the wait runs out.
 */
#include "tests/support/web_processes.hpp"

#include "tests/support/wait.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::testing {

namespace {

namespace fs = std::filesystem;

// WebKit names its helpers WebKitWebProcess and WebKitNetworkProcess (the
// kernel keeps 15 bytes of a name).
bool is_web_helper(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.starts_with("WebKit");
}

// Ended when gone or a zombie: a zombie writes nothing more.
bool ended(pid_t pid) {
  // The name in parentheses may itself contain spaces or parentheses, so the last ")" is the
  // anchor: in "12 (a) b) Z 1" the state is two characters after it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto state = text.rfind(')');
  return state == std::string::npos || state + 2 >= text.size() || text[state + 2] == 'Z';
}

// The kernel lists children per thread, so every task of the process is read.
std::vector<pid_t> web_helpers() {
  std::vector<pid_t> helpers;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;) {
      if (is_web_helper(child)) helpers.push_back(child);
    }
  }
  return helpers;
}

}  // namespace

void end_web_processes() {
  const std::vector<pid_t> helpers = web_helpers();
  // All are signalled before the wait, so they shut down side by side within one time limit.
  for (const pid_t helper : helpers) ::kill(helper, SIGTERM);
  wait_until([&] {
    for (const pid_t helper : helpers) {
      if (!ended(helper)) return false;
    }
    return true;
  });
}

}  // namespace tarvo::testing
