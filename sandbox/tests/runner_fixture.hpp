#pragma once

// What the sandbox's process tests share: a runner command that is a plain
// /bin/sh script, and looks at /proc for the processes a test started.

#include "sandbox/shell_launch.hpp"
#include "tests/support/file_text.hpp"

#include <dirent.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace tarvo::sandbox::fixture {

// `script` run by /bin/sh in place of the runner.
inline RunnerCommand shell_script(const std::string& script) {
  return RunnerCommand{.program = "/bin/sh",
                       .exec_path = "/bin/sh",
                       .arguments = {"-c", script},
                       .environment = {"PATH=/usr/bin:/bin"},
                       .cwd = "/"};
}

// Running, and not a zombie waiting for its parent.
inline bool alive(pid_t pid) {
  const std::string stat = tarvo::testing::read_proc_text("/proc/" + std::to_string(pid) + "/stat");
  const auto state = stat.rfind(") ");
  return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
}

// The processes of any user whose words (joined by NULs, with a NUL at the
// end) are exactly `words`.
inline std::vector<pid_t> processes_running(const std::vector<std::string>& words) {
  std::string wanted;
  for (const auto& word : words) wanted += word + '\0';
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (tarvo::testing::read_proc_text("/proc/" + name + "/cmdline") == wanted) found.push_back(std::stoi(name));
  }
  ::closedir(proc);
  return found;
}

}  // namespace tarvo::sandbox::fixture
