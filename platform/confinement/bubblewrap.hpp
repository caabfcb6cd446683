#pragma once

// Starting a command inside bubblewrap (/usr/bin/bwrap, never looked up on
// PATH): its own user, PID, IPC, UTS and cgroup namespaces, no further user
// namespaces, the system read-only, the given binds and masks laid over it
// in order, a private /tmp, an environment of exactly the given variables,
// and optionally no network and a Landlock domain scoped against abstract
// sockets and signals. The whole PID namespace ends with its first process,
// so killing that one ends every descendant, whatever session it made.
// start_confined gives every command a session keyring of its own and the
// system-call filter of syscall_filter.hpp.

#include "platform/owned_fd.hpp"

#include <sys/types.h>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::platform {

class RepositoryGuard;

inline constexpr const char* kBubblewrapProgram = "/usr/bin/bwrap";

struct ConfinedMount {
  enum class Kind {
    kWritable,  // bound as it is, writable
    kReadOnly,  // bound read-only
    kMasked,    // a folder hidden under an empty read-only folder, a file
                // under an empty file of mode 0000
  };
  Kind kind;
  std::filesystem::path path;
  bool operator==(const ConfinedMount&) const = default;
};

struct ConfinedView {
  // The system itself writable instead of read-only.
  bool root_writable = false;
  // Applied in order after the system, /proc, /dev and /tmp: a later mount
  // covers an earlier one. Paths that do not exist are left out.
  std::vector<ConfinedMount> mounts;
  bool share_network = false;
  // A new session, so that the command cannot reach the caller's terminal.
  bool new_session = true;
  std::filesystem::path cwd;
  std::vector<std::pair<std::string, std::string>> environment;
  // The size of the private /tmp in bytes; none leaves the tmpfs default
  // (half the memory).
  std::optional<std::uint64_t> tmp_bytes;
  // Run as the namespace's first process in place of bwrap's own, the
  // command after `init_arguments`; bound read-only at its own path. It
  // lays the mounts (mount_plan.hpp) when start_confined starts it.
  std::filesystem::path init;
  std::vector<std::string> init_arguments;
  // Empty folders made on the host only to hold a mask (a deny path that
  // did not exist yet): tidy_after_confined removes each that is still
  // empty once the command is over.
  std::vector<std::filesystem::path> made_for_masks;
  // The write roots in which the command may leave nothing git would
  // discover as a repository (repository_guard.hpp), and the folders in
  // them that are the command's own and left alone.
  std::vector<std::filesystem::path> guarded_roots;
  std::vector<std::filesystem::path> guard_exempt;
};

// The init's option that names the reading end of its lifeline: a pipe
// whose writing end only the process that started the sandbox holds. The
// init runs no command once that end has closed, and ends the namespace
// when it closes later, so that a sandbox whose bwrap was killed before it
// armed its child's death signal does not live on without an owner.
inline constexpr std::string_view kLifelineOption = "--lifeline-fd=";

// The option, alone after the program, that makes the init's program the
// lifeline's watcher outside the sandbox (watch_lifeline): start_confined
// starts one beside bwrap, in the process group of bwrap's session.
inline constexpr std::string_view kLifelineWatchOption = "--watch-lifeline-fd=";

// True once the lifeline's writing end has closed (nothing is ever written
// to it), waiting at most `timeout_ms` (-1: for ever).
bool lifeline_closed(int lifeline, int timeout_ms);

// Waits for the lifeline to close, then ends every process of the
// caller's process group, itself included. bwrap's child waits, before its
// set-up, for bwrap to let it go on, on an eventfd that gives no end when
// bwrap dies: a bwrap killed with its starter in between would leave that
// child waiting for ever, with nobody left who knows it. It is in bwrap's
// process group until it is let go; one let go that has left the group
// meets the init, which watches the lifeline itself.
[[noreturn]] void watch_lifeline(int lifeline);

// Starts the lifeline's watcher in the calling process's group, for a
// starter that is about to become bwrap: `program` run as `watch_argv` (its
// watching mode, kLifelineWatchOption), so that it is not taken for its
// starter, or this copy of the starter when that program cannot run or is
// null. It holds nothing but the lifeline and `held` (-1: nothing more):
// the command's streams and bwrap's pipes reach their end when bwrap and
// the command are gone. A writing end of bwrap's block descriptor given as
// `held` stays open until the group is killed, so that a starter's death
// never lets the sandbox go on. Being a member of the group, the watcher
// keeps the group's id from passing to anyone else. For the forked child
// only (nothing here allocates); a failed fork is reported on `report`,
// whose reader takes it for the child's errno, and ends the child.
void start_lifeline_watcher(const char* program, char* const watch_argv[], int lifeline, int report,
                            int held = -1);

// A view whose init lays the mounts (mount_plan.hpp): bwrap enters
// `user_namespace` (made for the sandbox, so that the init may mount in the
// namespace bwrap makes) instead of making one, binds the host's root at
// `stage`, and hands the init the plan's descriptor and, when there is
// one, its `lifeline`.
struct InitLaidMounts {
  int user_namespace = -1;
  int plan = -1;
  std::filesystem::path stage;
  int lifeline = -1;
};

// bwrap's arguments for `view` and `command`. Each masked file takes one
// descriptor from `empty_sources` (read to its end by bwrap), in order.
// With a `block_fd` the sandbox gets a network namespace of its own and
// waits, before the command, for a byte on that descriptor; a
// `resolver_fd` is read by bwrap as the sandbox's /etc/resolv.conf. With
// `laid` (and an init) the init lays the view's mounts, not bwrap. A
// `filter_fd` (syscall_filter.hpp) is loaded before the first process.
std::vector<std::string> bubblewrap_arguments(const ConfinedView& view, const std::vector<std::string>& command,
                                              const std::vector<int>& empty_sources, int status_fd,
                                              int block_fd = -1, int resolver_fd = -1,
                                              const InitLaidMounts* laid = nullptr, int filter_fd = -1);

struct ConfinedStdio {
  int input = -1;
  int output = -1;
  int error = -1;
  // A terminal that becomes the controlling terminal of the command.
  int terminal = -1;
};

struct ConfinedProcess {
  pid_t bwrap_pid = -1;
  // The first process of the namespace, as seen from outside.
  pid_t child_pid = -1;
  // bwrap's status reports; kept open while it runs, since a closed one
  // would end bwrap on its last report.
  OwnedFd status;
  // The writing end of the init's lifeline (kLifelineOption), when there is
  // an init: kept open while the command runs; the namespace ends once it
  // closes, with this process or before.
  OwnedFd lifeline;
};

// Starts the command; fails when bwrap cannot be started or ends before the
// namespace exists (its diagnostics are on the command's error stream).
// With `scope_landlock` the domain of landlock.hpp is applied first. An
// online view on the namespace road (user_mode_network.hpp) gets its own
// network namespace and user-mode networking instead of Landlock. Every
// road to a sandboxed command passes here, and so does the rule on write
// roots: a view that binds a folder writable starts only under a `guard`
// (repository_guard.hpp) that recorded it before, each of its guarded roots
// among them; anything else is refused before bwrap starts.
tl::expected<ConfinedProcess, std::string> start_confined(const ConfinedView& view,
                                                          const std::vector<std::string>& command,
                                                          const ConfinedStdio& stdio, bool scope_landlock,
                                                          const RepositoryGuard* guard);

// Why `view` may not start under `guard` (null: none): a folder it binds
// writable, or one of its guarded roots, that the guard does not cover.
std::optional<std::string> unguarded_write(const ConfinedView& view, const RepositoryGuard* guard);

// Ends the command and all it started.
void kill_confined(const ConfinedProcess& process);

// After the whole namespace has ended: takes away the folders made for the
// view's masks.
void tidy_after_confined(const ConfinedView& view);

}  // namespace tarvo::platform
