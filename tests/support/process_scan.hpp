#pragma once

// The processes of the machine, any user's, picked by their command line
// (the words joined by NULs, as /proc gives it) and, where tests run beside
// each other, told apart by their environment.

#include "tests/support/file_text.hpp"

#include <dirent.h>

#include <functional>
#include <string>
#include <vector>

namespace tarvo::testing {

inline std::vector<int> processes_where(const std::function<bool(const std::string& command_line)>& matches) {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (matches(read_proc_text("/proc/" + name + "/cmdline"))) found.push_back(std::stoi(name));
  }
  ::closedir(proc);
  return found;
}

// Whether the environment of process `pid` (its entries joined by NULs, as
// /proc gives them) holds `text`; false once the process is gone.
inline bool environment_mentions(int pid, const std::string& text) {
  return read_proc_text("/proc/" + std::to_string(pid) + "/environ").find(text) != std::string::npos;
}

// The processes whose command line is exactly `line` and whose environment
// holds `text` (a test's own folder, which its commands' HOME and temporary
// folders lie in), so that the same command of a test beside it is not
// counted.
inline std::vector<int> processes_with_environment(const std::string& line, const std::string& text) {
  std::vector<int> found;
  for (const int pid : processes_where([&](const std::string& command_line) { return command_line == line; })) {
    if (environment_mentions(pid, text)) found.push_back(pid);
  }
  return found;
}

// `words` as a command line reads in /proc: each word followed by a NUL.
inline std::string command_line_of(std::initializer_list<std::string_view> words) {
  std::string line;
  for (auto word : words) {
    line += word;
    line += '\0';
  }
  return line;
}

}  // namespace tarvo::testing
