#include "shell-runtime/runner_io/runner_pipes.hpp"

#include "common/concurrency/channel.hpp"
#include "common/crypto/system_random.hpp"
#include "common/try.hpp"
#include "platform/unix_socket.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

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

tl::expected<RunnerSockets, std::string> create_runner_sockets(uid_t sandbox_uid) {
  // A socket path holds at most 107 bytes, which a folder under the user's
  // Parvi home (often deep below the state folder) leaves too little of for
  // the names: the sockets live in a fresh private folder of /tmp instead.
  std::string pattern = std::string(kRunnerSocketBase) + "/parvi-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return tl::unexpected("create runner socket folder in " + std::string(kRunnerSocketBase) + ": " +
                          std::strerror(errno));
  }
  RunnerSockets sockets;
  sockets.folder = pattern;
  const std::string base = "parvi-runner-" + runner_pipe_id();
  sockets.request_path = sockets.folder / (base + "-in");
  sockets.reply_path = sockets.folder / (base + "-out");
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
  // the deadline; the eventfd cancels the blocked accept.
  std::thread connect_thread([listening, cancelled, runner_pid, label, sender = std::move(result_sender)]() mutable {
    auto accepted = platform::accept_unix_connection_until_cancelled(listening, cancelled);
    tl::expected<platform::OwnedFd, std::string> outcome;
    if (!accepted) {
      outcome = tl::unexpected("connect " + label + ": " + std::strerror(accepted.error()));
    } else if (auto peer = platform::peer_credentials(accepted->fd()); !peer) {
      outcome = tl::unexpected("connect " + label + ": " + std::strerror(errno));
    } else if (peer->pid != runner_pid) {
      outcome = tl::unexpected(fmt::format("connect {}: named pipe client pid {} did not match runner pid {}", label,
                                           peer->pid, runner_pid));
    } else {
      outcome = std::move(*accepted);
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
