#pragma once

// The runner's two sockets to the command runner, "-in" (the runner writes)
// and "-out" (the runner reads): listeners at
// `/tmp/parvi-runner-<random>/parvi-runner-<hex>-in|-out` (a fresh 0700
// folder), the folder traversable and the sockets usable by the sandbox
// account alone (POSIX ACL entries), and the accept of exactly one
// connection per socket, from the very process that was started.
//
// The process that makes a folder holds a lock on it until it is done with
// it; the kernel lets go of the lock however that process ends, so a folder
// whose maker was killed before it could remove it is found unheld by the
// next process that makes one, and removed then.

#include "platform/owned_fd.hpp"

#include <sys/types.h>
#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

inline constexpr std::chrono::milliseconds kRunnerConnectLimit{15000};

struct RunnerSockets {
  std::filesystem::path folder;
  // The folder, open and locked for as long as this lives.
  platform::OwnedFd folder_hold;
  std::filesystem::path request_path;  // "-in"
  std::filesystem::path reply_path;    // "-out"
  platform::OwnedFd request_listener;
  platform::OwnedFd reply_listener;
};

// A fresh 128-bit value from the system's random source; the process stops
// when there is none, since no name nobody can guess can be made then.
unsigned __int128 fresh_random_u128();
// `value` in lowercase hexadecimal without leading zeros ("0" for zero).
std::string lower_hex_u128(unsigned __int128 value);

// A fresh 128-bit pipe id in lowercase hexadecimal, without leading zeros.
std::string runner_pipe_id();

// Where the sockets' folders are made: short, so that any socket path fits.
inline constexpr std::string_view kRunnerSocketBase = "/tmp";

// Both listeners, for the account `sandbox_uid`, in a fresh folder of `base`
// (after the folders there that were left behind are gone).
tl::expected<RunnerSockets, std::string> create_runner_sockets(
    uid_t sandbox_uid, const std::filesystem::path& base = std::filesystem::path(kRunnerSocketBase));

// Removes the runner socket folders in `base` that this account made and
// nobody holds any more, with the sockets in them. A folder still held, one
// of another account, one holding anything but a runner's sockets, and
// anything that is not a folder stay.
void remove_abandoned_runner_sockets(const std::filesystem::path& base = std::filesystem::path(kRunnerSocketBase));

// Removes the sockets and their folder.
void remove_runner_sockets(const RunnerSockets& sockets);

// Waits until the process `runner_pid` has connected to `listener` and
// returns the connection; the listener accepts nobody else afterwards.
// `label` is "pipe-in" or "pipe-out". Errors: "timed out after <ms>ms
// connecting runner <label>", "connect <label>: named pipe client pid <x>
// did not match runner pid <y>", "connect <label>: <system error>".
tl::expected<platform::OwnedFd, std::string> connect_runner_pipe(platform::OwnedFd& listener, pid_t runner_pid,
                                                                 const std::string& label,
                                                                 std::chrono::milliseconds limit = kRunnerConnectLimit);

}  // namespace tarvo::shell_runtime
