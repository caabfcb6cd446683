#pragma once

// A program a benchmark talks to over two pipes (its standard input and
// output), started with posix_spawn in a process group of its own and ended
// when the object goes: asked by the end of its input, then terminated, then
// killed, and always reaped. A bench that fails ends every live one first.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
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
    // A group of its own, so whatever the program starts in turn ends with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
      abort_with("spawn " + arguments[0]);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    live_groups().add(pid_);
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }
  ~PipeChild() {
    close_input();
    ::close(output_);
    if (!exits_within(std::chrono::seconds(5))) {
      ::kill(-pid_, SIGTERM);
      if (!exits_within(std::chrono::seconds(5))) ::kill(-pid_, SIGKILL);
    }
    // Before the leader is reaped its id cannot name another group: what it
    // left running in its group goes with it.
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    live_groups().remove(pid_);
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

  // Kills the group of every program still running; safe in a signal
  // handler, for the paths that leave without destructors.
  static void kill_all() { live_groups().kill_all(); }

  // Kills every program still running when the bench aborts or is
  // interrupted, then lets the signal end the bench as it would have.
  static void end_all_on_fatal_signals() {
    for (const int signal : {SIGABRT, SIGINT, SIGTERM, SIGHUP, SIGSEGV}) {
      struct sigaction action {};
      action.sa_handler = [](int number) {
        kill_all();
        ::signal(number, SIG_DFL);
        ::raise(number);
      };
      ::sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND;
      ::sigaction(signal, &action, nullptr);
    }
  }

 private:
  // The leaders of the live groups, in a fixed table a signal handler may read.
  class Groups {
   public:
    void add(pid_t pid) {
      for (auto& slot : slots_) {
        pid_t empty = 0;
        if (__atomic_compare_exchange_n(&slot, &empty, pid, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return;
      }
    }
    void remove(pid_t pid) {
      for (auto& slot : slots_) {
        pid_t held = pid;
        if (__atomic_compare_exchange_n(&slot, &held, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return;
      }
    }
    void kill_all() {
      for (auto& slot : slots_) {
        const pid_t pid = __atomic_load_n(&slot, __ATOMIC_SEQ_CST);
        if (pid > 0) ::kill(-pid, SIGKILL);
      }
    }

   private:
    std::array<pid_t, 64> slots_{};
  };

  static Groups& live_groups() {
    static Groups groups;
    return groups;
  }

  // Whether the program exits within `limit`; it is left to be reaped.
  bool exits_within(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
      if (info.si_pid == pid_) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  [[noreturn]] static void abort_with(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace tarvo::bench
