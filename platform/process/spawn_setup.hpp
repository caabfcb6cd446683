#pragma once

// The file actions and attributes of one posix_spawn, made and destroyed
// with their owner, the signal state a child starts with, the descriptors
// it gets on fixed numbers, and the argument and environment arrays it
// takes.

#include "platform/owned_fd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::platform {

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // A signal the caller blocks or ignores (SIGPIPE for the pipe writers) is
  // the child's default again; `group_flag` puts the child in a group (or a
  // session) of its own.
  void restore_signals(short group_flag) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             static_cast<short>(group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
};

// The sources of the dup2s that give a child descriptors on fixed numbers.
// The file actions run in order in the child, so a source lying on the
// number an earlier action writes to (a pipe made while a standard stream
// was closed, or one that landed where the child's later descriptors go)
// would be replaced before its own dup2. A source at or below the highest
// target is therefore copied above every target first. The copies close on
// exec and stay open as long as this object, which must outlive the spawn.
class SpawnSources {
 public:
  explicit SpawnSources(int highest_target) : highest_target_(highest_target) {}

  // The number to dup2 from in place of `fd`; -1, with errno set, when no
  // copy can be made.
  int clear_of_targets(int fd) {
    if (fd > highest_target_) return fd;
    OwnedFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, highest_target_ + 1));
    if (!copy.is_open()) return -1;
    copies_.push_back(std::move(copy));
    return copies_.back().fd();
  }

 private:
  int highest_target_;
  std::vector<OwnedFd> copies_;
};

// The argument and environment arrays posix_spawn takes. The environment is
// pointed at where the caller keeps it, so a secret in it is not copied to
// memory the caller cannot wipe; posix_spawn only reads it.
struct ExecVectors {
  std::vector<std::string> arguments;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ExecVectors(const std::filesystem::path& program, const std::vector<std::string>& rest,
              const std::vector<std::string>& environment) {
    arguments.push_back(program.string());
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
};

}  // namespace tarvo::platform
