#include "shell-runtime/runner_io/runner_pipes.hpp"

#include "common/concurrency/channel.hpp"
#include "common/crypto/system_random.hpp"
#include "common/logging/logging.hpp"
#include "common/try.hpp"
#include "platform/files/checked_fs.hpp"
#include "platform/unix_socket.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tarvo::shell_runtime {

namespace fs = std::filesystem;

namespace {

tl::expected<void, std::string> grant(const fs::path& path, uid_t uid, std::string_view permissions, mode_t mode) {
  const std::string text =
      fmt::format("u::{},u:{}:{},g::---,m::{},o::---", mode & 0700 ? "rwx" : "---", uid, permissions, permissions);
  acl_t acl = acl_from_text(text.c_str());
  if (acl == nullptr) return tl::unexpected("acl_from_text failed for " + text + ": " + std::strerror(errno));
  const int set = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl);
  const int error = errno;
  acl_free(acl);
  if (set != 0) return tl::unexpected("grant " + path.string() + ": " + std::strerror(error));
  return {};
}

constexpr std::string_view kFolderPrefix = "parvi-runner-";
constexpr std::string_view kSocketPrefix = "parvi-runner-";
// mkdtemp's six characters after the prefix.
constexpr std::size_t kFolderNameSize = kFolderPrefix.size() + 6;

// The names in the open folder `folder` that `keep` takes, nothing when the
// folder cannot be read whole.
template <class Keep>
std::optional<std::vector<std::string>> entry_names(int folder, const Keep& keep) {
  auto listing = platform::FolderListing::open(folder);
  if (!listing) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    auto name = listing->next();
    if (!name) return std::nullopt;
    if (!*name) return names;
    if (keep(**name)) names.push_back(std::move(**name));
  }
}

// The names in the open folder `folder` when every entry is a socket named
// as a runner's are, at most two of them; nothing otherwise.
std::optional<std::vector<std::string>> runner_socket_names(int folder) {
  auto names = entry_names(folder, [](const std::string&) { return true; });
  if (!names || names->size() > 2) return std::nullopt;
  for (const std::string& name : *names) {
    struct stat info {};
    if (!name.starts_with(kSocketPrefix) || ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(info.st_mode)) {
      return std::nullopt;
    }
  }
  return names;
}

// Takes the lock on the open folder `folder` without waiting.
bool hold_folder(int folder) { return ::flock(folder, LOCK_EX | LOCK_NB) == 0; }

}  // namespace

void remove_abandoned_runner_sockets(const fs::path& base) {
  const platform::OwnedFd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd.is_open()) return;
  const auto names = entry_names(base_fd.fd(), [](const std::string& name) {
    return name.size() == kFolderNameSize && name.starts_with(kFolderPrefix);
  });
  if (!names) return;
  for (const std::string& name : *names) {
    struct stat info {};
    if (::fstatat(base_fd.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    const platform::OwnedFd folder(
        ::openat(base_fd.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.is_open() || !hold_folder(folder.fd())) continue;
    // Its maker takes the lock before it makes the sockets: an empty folder
    // may be one whose maker has not locked it yet.
    const auto sockets = runner_socket_names(folder.fd());
    if (!sockets || sockets->empty()) continue;
    for (const std::string& socket : *sockets) (void)::unlinkat(folder.fd(), socket.c_str(), 0);
    (void)::unlinkat(base_fd.fd(), name.c_str(), AT_REMOVEDIR);
  }
}

unsigned __int128 fresh_random_u128() {
  std::uint8_t bytes[16];
  // Without the system's random source no pipe name is safe from guessing.
  if (!common::fill_system_random(bytes)) std::abort();
  unsigned __int128 value = 0;
  for (unsigned char byte : bytes) value = (value << 8) | byte;
  return value;
}

std::string lower_hex_u128(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.insert(digits.begin(), "0123456789abcdef"[static_cast<int>(value & 0xf)]);
    value >>= 4;
  }
  return digits;
}

std::string runner_pipe_id() { return lower_hex_u128(fresh_random_u128()); }

tl::expected<RunnerSockets, std::string> create_runner_sockets(uid_t sandbox_uid, const fs::path& base) {
  remove_abandoned_runner_sockets(base);
  // A socket path holds at most 107 bytes, which a folder under the user's
  // Parvi home (often deep below the state folder) leaves too little of for
  // the names: the sockets live in a fresh private folder of /tmp instead.
  std::string pattern = (base / kFolderPrefix).string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return tl::unexpected("create runner socket folder in " + base.string() + ": " + std::strerror(errno));
  }
  RunnerSockets sockets;
  sockets.folder = pattern;
  sockets.folder_hold = platform::OwnedFd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sockets.folder_hold.is_open() || !hold_folder(sockets.folder_hold.fd())) {
    const int error = errno;
    std::error_code ignored;
    fs::remove(sockets.folder, ignored);
    return tl::unexpected("hold runner socket folder " + pattern + ": " + std::strerror(error));
  }
  const std::string name = std::string(kSocketPrefix) + runner_pipe_id();
  sockets.request_path = sockets.folder / (name + "-in");
  sockets.reply_path = sockets.folder / (name + "-out");
  auto made = [&]() -> tl::expected<void, std::string> {
    TRY(grant(sockets.folder, sandbox_uid, "--x", 0700));
    sockets.request_listener = TRY(platform::listen_unix_socket(sockets.request_path, 0600));
    sockets.reply_listener = TRY(platform::listen_unix_socket(sockets.reply_path, 0600));
    TRY(grant(sockets.request_path, sandbox_uid, "rw-", 0600));
    TRY(grant(sockets.reply_path, sandbox_uid, "rw-", 0600));
    return {};
  }();
  if (!made) {
    remove_runner_sockets(sockets);
    return tl::unexpected(made.error());
  }
  return sockets;
}

void remove_runner_sockets(const RunnerSockets& sockets) {
  std::error_code ignored;
  fs::remove(sockets.request_path, ignored);
  fs::remove(sockets.reply_path, ignored);
  fs::remove(sockets.folder, ignored);
}

tl::expected<platform::OwnedFd, std::string> connect_runner_pipe(platform::OwnedFd& listener, pid_t runner_pid,
                                                                 const std::string& label,
                                                                 std::chrono::milliseconds limit) {
  platform::OwnedFd cancel(::eventfd(0, EFD_CLOEXEC));
  if (!cancel.is_open()) return tl::unexpected("eventfd for runner " + label + ": " + std::strerror(errno));
  auto [result_sender, result_receiver] = common::bounded_channel<tl::expected<platform::OwnedFd, std::string>>(1);
  const int listening = listener.fd();
  const int cancelled = cancel.fd();
  // The accept runs on its own thread so that the wait for it can end at
  // the deadline; the eventfd cancels the blocked accept. Another process
  // that reaches the socket first (one of the sandbox account's) is refused
  // and logged, and the wait goes on for the runner's own.
  std::thread connect_thread([listening, cancelled, runner_pid, label, sender = std::move(result_sender)]() mutable {
    tl::expected<platform::OwnedFd, std::string> outcome;
    while (true) {
      auto accepted = platform::accept_unix_connection_until_cancelled(listening, cancelled);
      if (!accepted) {
        outcome = tl::unexpected("connect " + label + ": " + std::strerror(accepted.error()));
        break;
      }
      const auto peer = platform::peer_credentials(accepted->fd());
      if (peer && peer->pid == runner_pid) {
        outcome = std::move(*accepted);
        break;
      }
      common::logger("tarvo::shell_runtime")
          ->warn("refused a connection to runner {} from pid {} (not the runner, pid {})", label,
                 peer ? std::to_string(peer->pid) : std::string("unknown"), runner_pid);
    }
    (void)sender.send(std::move(outcome));
  });
  auto received = result_receiver.recv_until(std::chrono::steady_clock::now() + limit);
  if (received.status != common::RecvStatus::Value) {
    const std::uint64_t one = 1;
    (void)!::write(cancel.fd(), &one, sizeof one);
    connect_thread.join();
    // The connection may have come just before the cancel.
    auto late = result_receiver.recv_until(std::chrono::steady_clock::now());
    listener.reset();
    if (late.status == common::RecvStatus::Value && *late.value) return std::move(*late.value);
    return tl::unexpected(fmt::format("timed out after {}ms connecting runner {}", limit.count(), label));
  }
  connect_thread.join();
  listener.reset();
  return std::move(*received.value);
}

}  // namespace tarvo::shell_runtime
