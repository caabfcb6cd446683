// The instance socket on Linux: a Unix stream socket in the user's runtime
// folder (when that folder is the user's own and private), else in a short
// private folder of the program's own under the temporary folder. Claims are
// serialised by an flock on a file beside the socket, taken within a bounded
// wait, so two launches at once cannot both find the name free and both
// listen; the file lasts only as long as a claim.

#include "platform/session/single_instance.hpp"

#include "common/crypto/sha256.hpp"
#include "common/logging/logging.hpp"
#include "platform/fd_io.hpp"
#include "platform/unix_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace tarvo::platform {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One line each way: the later launch asks, the running program answers once
// it has come forward.
constexpr std::string_view kActivate = "activate\n";
constexpr std::string_view kActivated = "activated\n";
constexpr std::size_t kLineLimit = 64;
// How long the running program waits for a connected launch to say what it
// wants, so that a silent peer cannot hold up the next one.
constexpr std::chrono::milliseconds kRequestWait{2000};
// Hex digits of the data folder's hash in the socket name.
constexpr std::size_t kNameHashDigits = 16;
// What a socket's path adds to its folder's: "/tarvo-<hash>.sock".
constexpr std::size_t kSocketNameBytes = sizeof("/tarvo-.sock") - 1 + kNameHashDigits;
// A Unix socket's address holds its path and the NUL after it.
constexpr std::size_t kSocketPathLimit = sizeof(sockaddr_un::sun_path) - 1;
constexpr std::string_view kSharedTemporaryFolder = "/tmp";

std::string errno_text(std::string_view what, int error) {
  return fmt::format("{}: {}", what, std::strerror(error));
}

// The next line from `fd`, newline included, within `wait`.
tl::expected<std::string, std::string> read_line(int fd, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    if (line.size() > kLineLimit) return tl::unexpected(std::string("overlong line"));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return tl::unexpected(errno_text("poll", errno));
    if (ready == 0) return tl::unexpected(std::string("no answer in time"));
    char buffer[kLineLimit];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return tl::unexpected(errno_text("read", errno));
    if (got == 0) return tl::unexpected(std::string("connection closed"));
    line.append(buffer, static_cast<std::size_t>(got));
  }
  return line.substr(0, line.find('\n') + 1);
}

tl::expected<void, std::string> hand_over(const OwnedFd& connection, std::chrono::milliseconds answer_wait) {
  if (!peer_is_this_user(connection.fd())) {
    return tl::unexpected(std::string("the instance socket belongs to another user"));
  }
  if (auto sent = write_all(connection.fd(), kActivate.data(), kActivate.size()); !sent) {
    return tl::unexpected(errno_text("ask the running program", sent.error()));
  }
  auto answer = read_line(connection.fd(), answer_wait);
  if (!answer) return tl::unexpected("the running program did not answer: " + answer.error());
  if (*answer != kActivated) return tl::unexpected(std::string("the running program answered something else"));
  return {};
}

// Answers one connection of a later launch.
void answer(int listener, const std::function<void()>& on_activate) {
  auto accepted = accept_unix_connection(listener);
  if (!accepted) return;
  OwnedFd connection = std::move(*accepted);
  if (!peer_is_this_user(connection.fd())) {
    common::logger("tarvo::platform")->warn("instance socket: refused a connection of another user");
    return;
  }
  auto request = read_line(connection.fd(), kRequestWait);
  if (!request || *request != kActivate) return;
  on_activate();
  (void)write_all(connection.fd(), kActivated.data(), kActivated.size());
}

ino_t inode_of(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// How often a launch looks again at a lock another launch holds.
constexpr std::chrono::milliseconds kLockRetry{20};

// Why the claim's lock was not taken; `held` when another launch held it
// through the whole wait.
struct LockFailure {
  bool held = false;
  std::string message;
};

// The claim's lock, held: its file is removed when the claim ends, so a
// launch that locked a file since removed locks the file now there instead.
// A lock still held at `deadline` fails the claim: a claim lasts only the
// moments a launch takes to connect or listen.
class ClaimLock {
 public:
  static tl::expected<ClaimLock, LockFailure> take(fs::path path, Clock::time_point deadline) {
    while (true) {
      OwnedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!fd.is_open()) return tl::unexpected(LockFailure{.message = errno_text("open instance lock", errno)});
      while (::flock(fd.fd(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
          return tl::unexpected(LockFailure{.message = errno_text("lock instance socket", errno)});
        }
        if (Clock::now() >= deadline) {
          return tl::unexpected(LockFailure{
              .held = true, .message = fmt::format("another instance holds the instance lock {}", path.string())});
        }
        std::this_thread::sleep_for(kLockRetry);
      }
      struct stat held {};
      struct stat named {};
      if (::fstat(fd.fd(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        return ClaimLock(std::move(fd), std::move(path));
      }
    }
  }
  ClaimLock(ClaimLock&&) = default;
  ClaimLock& operator=(ClaimLock&&) = delete;
  ~ClaimLock() { release(); }

  void release() {
    if (!fd_.is_open()) return;
    ::unlink(path_.c_str());
    fd_.reset();
  }

 private:
  ClaimLock(OwnedFd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  OwnedFd fd_;
  fs::path path_;
};

// The folder made if missing and narrowed to 0700 if wider, then checked as
// a runtime folder is. A link in its place is refused, not followed: in a
// shared temporary folder anyone may have made one.
tl::expected<void, std::string> make_private_socket_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(errno_text("mkdir", errno));
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return tl::unexpected(errno_text("lstat", errno));
  if (!S_ISDIR(status.st_mode)) return tl::unexpected(std::string("it is not a folder"));
  if (status.st_uid == ::geteuid() && (status.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return tl::unexpected(errno_text("chmod", errno));
  }
  if (auto fault = runtime_folder_fault(folder)) return tl::unexpected(std::move(*fault));
  return {};
}

}  // namespace

std::optional<std::string> runtime_folder_fault(const fs::path& folder) {
  if (!folder.is_absolute()) return "it is not an absolute path";
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return errno_text("stat", errno);
  if (!S_ISDIR(status.st_mode)) return "it is not a folder";
  if (status.st_uid != ::geteuid()) return fmt::format("it belongs to user {}", status.st_uid);
  if ((status.st_mode & 07777) != 0700) return fmt::format("its mode is {:04o}, not 0700", status.st_mode & 07777);
  return std::nullopt;
}

fs::path fallback_socket_folder(const char* tmpdir, uid_t uid) {
  const std::string name = fmt::format("tarvo-{}", uid);
  if (tmpdir != nullptr && fs::path(tmpdir).is_absolute()) {
    fs::path folder = fs::path(tmpdir) / name;
    if (folder.native().size() + kSocketNameBytes <= kSocketPathLimit) return folder;
  }
  return fs::path(kSharedTemporaryFolder) / name;
}

tl::expected<fs::path, std::string> instance_socket_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::optional<std::string> fault;
  if (runtime != nullptr) {
    fault = runtime_folder_fault(runtime);
    if (!fault) return fs::path(runtime);
  }
  fs::path folder = fallback_socket_folder(std::getenv("TMPDIR"), ::geteuid());
  if (auto made = make_private_socket_folder(folder); !made) {
    return tl::unexpected(fmt::format("cannot use {}: {}", folder.string(), made.error()));
  }
  if (fault) {
    common::logger("tarvo::platform")
        ->warn("instance socket in {}: the runtime folder {} is not used ({})", folder.string(), runtime, *fault);
  }
  return folder;
}

fs::path instance_socket_path(const fs::path& folder, const fs::path& data_dir) {
  const std::string hash = common::sha256_hex(std::string_view(data_dir.native()));
  return folder / ("tarvo-" + hash.substr(0, kNameHashDigits) + ".sock");
}

InstanceListener::InstanceListener(OwnedFd socket, fs::path path)
    : socket_(std::move(socket)), path_(std::move(path)), inode_(inode_of(path_)) {}

InstanceListener::~InstanceListener() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)write_all(wake_.fd(), &one, sizeof one);
    thread_.join();
  }
  remove_name();
}

void InstanceListener::remove_name() const {
  if (inode_ != 0 && inode_of(path_) == inode_) ::unlink(path_.c_str());
}

tl::expected<void, std::string> InstanceListener::serve(std::function<void()> on_activate) {
  wake_ = OwnedFd(::eventfd(0, EFD_CLOEXEC));
  if (!wake_.is_open()) return tl::unexpected(errno_text("eventfd", errno));
  try {
    thread_ = std::thread([listener = socket_.fd(), wake = wake_.fd(), on_activate = std::move(on_activate)] {
      while (true) {
        pollfd ready[2] = {{.fd = listener, .events = POLLIN, .revents = 0}, {.fd = wake, .events = POLLIN, .revents = 0}};
        if (::poll(ready, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (ready[1].revents != 0) return;
        if (ready[0].revents != 0) answer(listener, on_activate);
      }
    });
  } catch (const std::system_error& error) {
    return tl::unexpected(std::string(error.what()));
  }
  return {};
}

tl::expected<InstanceClaim, InstanceError> claim_instance(const fs::path& socket_path,
                                                          std::chrono::milliseconds answer_wait,
                                                          std::chrono::milliseconds lock_wait) {
  auto unavailable = [](std::string message) {
    return tl::unexpected(InstanceError{InstanceError::Kind::Unavailable, std::move(message)});
  };
  auto handed_over = [&](const OwnedFd& connection) -> tl::expected<InstanceClaim, InstanceError> {
    if (auto handed = hand_over(connection, answer_wait); !handed) {
      return tl::unexpected(InstanceError{InstanceError::Kind::NotHandedOver, handed.error()});
    }
    return InstanceClaim(HandedOver{});
  };
  auto lock = ClaimLock::take(socket_path.native() + ".lock", Clock::now() + lock_wait);
  if (!lock && !lock.error().held) return unavailable(lock.error().message);
  auto connected = connect_unix_socket(socket_path);
  if (!lock) {
    // Whoever holds the claim, a program listening there takes the launch;
    // with none, one is starting, or the store is held some other way.
    if (connected && *connected) return handed_over(**connected);
    return tl::unexpected(InstanceError{
        InstanceError::Kind::Held, fmt::format("{}, and no running program answered", lock.error().message)});
  }
  if (!connected) return unavailable(connected.error());
  if (*connected) {
    lock->release();
    return handed_over(**connected);
  }
  auto listener = listen_unix_socket(socket_path);
  if (!listener) return unavailable(listener.error());
  return InstanceClaim(std::make_unique<InstanceListener>(std::move(*listener), socket_path));
}

}  // namespace tarvo::platform
