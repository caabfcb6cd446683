#pragma once

// Started runners and the process-wide table that ends them. A runner starts
// in a process group of its own; the table maps its pid to a pidfd, and
// ending it kills the whole group (the command runner and bubblewrap below
// it follow by their parent-death signals). At program exit every tracked
// group is killed.

#include "platform/owned_fd.hpp"
#include "platform/pipe_end.hpp"
#include "sandbox/command_request.hpp"
#include "sandbox/shell_launch.hpp"

#include <sys/types.h>
#include <tl/expected.hpp>

namespace tarvo::sandbox {

enum class RunnerStdio {
  // Standard output and error on pipes; input from /dev/null.
  OutputPiped,
  // All three on pipes (interactive sessions).
  AllPiped,
};

struct SpawnedRunner {
  pid_t pid = -1;
  platform::OwnedFd pidfd;
  platform::PipeEnd input;   // AllPiped only
  platform::PipeEnd output;
  platform::PipeEnd error;
  // The read end of the start report (one byte, then the end) of a runner
  // whose command reports its start; closed otherwise.
  platform::PipeEnd started;
  // AllPiped only: the desktop's end of the session's look channel
  // (platform/confinement/session_look.hpp).
  platform::OwnedFd looks;
  // The desktop's end of the channel of the guard's kept look, for a runner
  // with a look key (platform/confinement/kept_look_channel.hpp).
  platform::OwnedFd kept{};
};

// posix_spawn of `command.exec_path` in a new process group; an execution
// error with the system's error when it cannot start. A command that
// reports its start gets the write end of a pipe beside its standard
// streams, named in its environment.
tl::expected<SpawnedRunner, SandboxError> spawn_runner(const RunnerCommand& command, RunnerStdio stdio);

// Registers the runner's group under its pid (a pid already there replaces
// the entry). On an error the runner has been ended.
tl::expected<pid_t, SandboxError> track_sandbox_process(const SpawnedRunner& runner);
// SIGKILL to the group registered under `pid`; the entry stays. Nothing for
// an unknown pid.
void terminate_sandbox_job(pid_t pid);
// Kills what is left of the group and removes the entry. Nothing for an
// unknown pid. The group is named by the runner's pid, so the runner is
// reaped only after this: until then the pid cannot pass to another group.
void untrack_sandbox_process(pid_t pid);

}  // namespace tarvo::sandbox
