#pragma once

// A program a benchmark talks to over two pipes (its standard input and
// output), started with posix_spawn and waited for when the object goes.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tarvo::bench {

class PipeChild {
 public:
  // `extra_environment` ("NAME=value") comes before this process's own.
  explicit PipeChild(std::vector<std::string> arguments, const std::vector<std::string>& extra_environment = {}) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) abort_with("pipe");
    std::vector<std::string> environment(extra_environment);
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      abort_with("spawn " + arguments[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }
  ~PipeChild() {
    close_input();
    ::close(output_);
    ::waitpid(pid_, nullptr, 0);
  }
  PipeChild(const PipeChild&) = delete;
  PipeChild& operator=(const PipeChild&) = delete;

  pid_t pid() const { return pid_; }
  int input() const { return input_; }
  int output() const { return output_; }
  // The child reads the end of its input from now on.
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

 private:
  [[noreturn]] static void abort_with(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace tarvo::bench
