#pragma once

// The file actions and attributes of one posix_spawn, made and destroyed
// with their owner, the signal state a child starts with, and the argument
// and environment arrays it takes.

#include <signal.h>
#include <spawn.h>

#include <filesystem>
#include <string>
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
