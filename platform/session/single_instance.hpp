#pragma once

// One running program per data folder. The first launch listens on a Unix
// socket whose name comes from the data folder; a later launch for the same
// folder connects, asks the running one to come forward and leaves, so two
// programs never work on one store. A socket left by a process that died is
// replaced.

#include "platform/owned_fd.hpp"

#include <sys/types.h>
#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace tarvo::platform {

// Why `folder` may not hold the instance socket, or none: it must be an
// absolute path to a folder of this user's own, mode 0700, so that no other
// user can take or hold the socket's name.
std::optional<std::string> runtime_folder_fault(const std::filesystem::path& folder);

// The folder of the instance sockets: $XDG_RUNTIME_DIR when it is set and
// passes runtime_folder_fault, else fallback_socket_folder, made private
// (0700) and checked as a runtime folder is; a runtime folder passed over is
// named in the log with its fault. Fails when neither can be used.
tl::expected<std::filesystem::path, std::string> instance_socket_folder();

// The folder of the instance sockets where the runtime folder cannot be
// used: tarvo-<uid> under `tmpdir` (the value of $TMPDIR, when set and
// absolute), or under /tmp when a socket path in the first would not fit a
// Unix socket's address. Never below the home, whose length is anyone's:
// every launch of the user finds the same socket there.
std::filesystem::path fallback_socket_folder(const char* tmpdir, uid_t uid);

// The socket of the program for `data_dir`, in `folder`: its name is a hash
// of the folder's path bytes, so every data folder has its own.
std::filesystem::path instance_socket_path(const std::filesystem::path& folder, const std::filesystem::path& data_dir);

// The socket of the running program. Each connection of a later launch is
// one activation; the listener answers it once `on_activate` has run.
class InstanceListener {
 public:
  InstanceListener(OwnedFd socket, std::filesystem::path path);
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  // Stops serving and removes the socket, unless another program's socket
  // has taken its name meanwhile.
  ~InstanceListener();

  const std::filesystem::path& path() const { return path_; }

  // Removes the socket's name, unless another program's socket has taken it,
  // and goes on serving whoever is connected already; for a program that
  // ends without running destructors.
  void remove_name() const;

  // Serves activations on a thread of its own (they queue until this is
  // called); `on_activate` runs on that thread. Fails when the thread cannot
  // start.
  tl::expected<void, std::string> serve(std::function<void()> on_activate);

 private:
  OwnedFd socket_;
  std::filesystem::path path_;
  // The socket's inode once bound: the name is removed only while it is ours.
  ino_t inode_ = 0;
  OwnedFd wake_;
  std::thread thread_;
};

// The running program answered the activation.
struct HandedOver {};

using InstanceClaim = std::variant<std::unique_ptr<InstanceListener>, HandedOver>;

struct InstanceError {
  enum class Kind {
    // No socket could be made or reached: nothing says another program runs.
    Unavailable,
    // A program listens there but did not take the launch over.
    NotHandedOver,
    // Another launch holds the claim past the wait and no program there
    // answered: one is starting or running, so this launch must end.
    Held,
  };
  Kind kind;
  std::string message;
};

// How long a launch waits for another launch's claim to end.
inline constexpr std::chrono::milliseconds kInstanceLockWait{3000};

// Becomes the running program at `socket_path` (a listener, the socket mode
// 0600), or hands over to the program that listens there (it answered within
// `answer_wait`). A socket nobody listens on is replaced. Fails when the
// socket cannot be made, when the program there answers nothing in time, or
// when it belongs to another user. When the claim's lock is still held after
// `lock_wait`, hands over to a program listening there all the same, and
// fails as Held when none answers.
tl::expected<InstanceClaim, InstanceError> claim_instance(const std::filesystem::path& socket_path,
                                                        std::chrono::milliseconds answer_wait,
                                                        std::chrono::milliseconds lock_wait = kInstanceLockWait);

}  // namespace tarvo::platform
