#include "browser/host/host_program.hpp"

#include "browser/bridge/browser_runtime_dir.hpp"
#include "browser/bridge/host_records.hpp"
#include "browser/host/native_channel.hpp"
#include "browser/host/pending_table.hpp"
#include "browser/host/pipe_request.hpp"
#include "common/files/atomic_file.hpp"
#include "common/logging/logging.hpp"
#include "common/text/hex.hpp"
#include "common/text/unicode.hpp"
#include "platform/session/known_folders.hpp"
#include "platform/unix_socket.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarvo::browser::host {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kShortestKeptSecret = 32;
constexpr std::size_t kSecretReadLimit = 4096;

std::shared_ptr<spdlog::logger> log() { return common::logger("tarvo_browser::host"); }

BrowserError errno_error(std::string_view what) { return BrowserError::io(std::string(what) + ": " + std::strerror(errno)); }

// Made when missing and refused unless it is a folder of this user that no
// one else may enter: the secrets in it prove a client's right to drive the
// browser.
tl::expected<void, BrowserError> ensure_private_folder(const fs::path& folder) {
  if (auto made = platform::create_private_folder(folder); !made) {
    return tl::unexpected(BrowserError::io(folder.string() + ": " + made.error().message()));
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return tl::unexpected(errno_error(folder.string()));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return tl::unexpected(BrowserError::io(folder.string() + ": not a private folder of this user"));
  }
  return {};
}

// The text of an earlier secret file, when the file is this user's alone:
// a regular file with one link and mode 0600.
std::optional<std::string> read_own_secret_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid() &&
      (info.st_mode & 07777) == 0600) {
    std::string bytes(kSecretReadLimit, '\0');
    const ssize_t got = ::read(fd, bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      text = std::move(bytes);
    }
  }
  ::close(fd);
  return text;
}

void remove_instance_files(const fs::path& connections, const std::string& instance_id, const std::string& address) {
  std::error_code ignored;
  fs::remove(connections / (instance_id + ".json"), ignored);
  fs::remove(connections / (instance_id + ".secret"), ignored);
  fs::remove(address, ignored);
}

// The end of the native channel ends the host: its files go, requests still
// waiting go unanswered.
[[noreturn]] void end_host(const BrowserError& reason, const fs::path& connections, const std::string& instance_id,
                           const std::string& address) {
  log()->warn("browser extension native channel closed error={}", reason.message());
  remove_instance_files(connections, instance_id, address);
  common::flush_logs();
  std::_Exit(0);
}

// What every serving thread shares.
struct Served {
  int listener;
  std::string secret;
  std::shared_ptr<PendingTable> table;
  std::shared_ptr<NativeWriter> writer;
  std::mutex mutex;
  std::size_t waiting = 0;  // threads in accept() or about to be
};

// More threads than this left waiting in accept() end once they have served.
constexpr std::size_t kKeptWaitingThreads = 2;

tl::expected<void, BrowserError> serve_connections(const std::shared_ptr<Served>& shared, bool first);

// Another thread waits for the next client while this one serves; one that
// cannot be started leaves the next client to this thread once it is free.
void start_serving_thread(const std::shared_ptr<Served>& shared) {
  try {
    std::thread([shared] { (void)serve_connections(shared, false); }).detach();
  } catch (const std::system_error& error) {
    const std::lock_guard lock(shared->mutex);
    --shared->waiting;
    log()->warn("browser pipe serving thread not started error={}", error.what());
  }
}

// Every serving thread waits in accept() itself and serves the client it
// took, so a request reaches a thread that is already running; while it
// serves, another one waits for the next client. The first thread, the
// program's own, returns when accept fails; the others end then, or when
// enough others wait.
tl::expected<void, BrowserError> serve_connections(const std::shared_ptr<Served>& shared, bool first) {
  Served& served = *shared;
  if (first) {
    const std::lock_guard lock(served.mutex);
    ++served.waiting;
  }
  for (;;) {
    auto connection = platform::accept_unix_connection(served.listener);
    const int error = errno;
    bool start_another = false;
    {
      const std::lock_guard lock(served.mutex);
      --served.waiting;
      if (connection && served.waiting == 0) {
        ++served.waiting;
        start_another = true;
      }
    }
    if (!connection) {
      errno = error;
      if (first) return tl::unexpected(errno_error("accept"));
      log()->warn("browser pipe accept failed error={}", std::strerror(error));
      return {};
    }
    if (start_another) start_serving_thread(shared);
    // Only this user's programs may ask; anyone else is closed unanswered.
    if (platform::peer_is_this_user(connection->fd())) {
      handle_pipe_client(std::move(*connection), served.secret, served.table, served.writer);
    }
    const std::lock_guard lock(served.mutex);
    if (!first && served.waiting >= kKeptWaitingThreads) return {};
    ++served.waiting;
  }
}

tl::expected<void, BrowserError> serve_host(const fs::path& runtime_dir, const std::vector<std::string>& arguments) {
  const fs::path connections = connections_dir(runtime_dir);
  const std::string instance_id = instance_id_for(static_cast<std::uint32_t>(::getpid()));
  const std::string address = browser_pipe_name(runtime_dir, instance_id);
  if (auto folder = ensure_private_folder(fs::path(address).parent_path()); !folder) return folder;

  auto listener = platform::listen_unix_socket(address, 0600);
  if (!listener) return tl::unexpected(BrowserError::io(listener.error()));
  const fs::path secret_path = connections / (instance_id + ".secret");
  auto secret = load_or_create_secret(secret_path);
  if (!secret) return tl::unexpected(secret.error());

  const Endpoint endpoint{instance_id, address, instance_id + ".secret", std::string(kBrowserProtocolVersion),
                          browser_from_caller_origin(arguments)};
  if (auto written = common::replace_file_atomically(connections / (instance_id + ".json"), encode_endpoint(endpoint),
                                                     {.temp_prefix = instance_id + ".tmp-", .what = "record", .mode = 0600});
      !written) {
    return tl::unexpected(BrowserError::io(written.error()));
  }

  auto table = std::make_shared<PendingTable>();
  auto started = start_native_reader(table, [connections, instance_id, address](const BrowserError& reason) {
    end_host(reason, connections, instance_id, address);
  });
  if (!started) return started;
  auto writer = std::make_shared<NativeWriter>(STDOUT_FILENO);

  auto served = std::make_shared<Served>();
  served->listener = listener->fd();
  served->secret = std::move(*secret);
  served->table = table;
  served->writer = writer;
  return serve_connections(served, true);
}

tl::expected<void, BrowserError> run_host(const std::vector<std::string>& arguments) {
  const auto runtime_dir = browser_runtime_dir();
  if (!runtime_dir) return tl::unexpected(BrowserError::io("the home folder is not known"));
  if (auto folder = ensure_private_folder(*runtime_dir); !folder) return folder;
  if (auto folder = ensure_private_folder(connections_dir(*runtime_dir)); !folder) return folder;
  return serve_host(*runtime_dir, arguments);
}

}  // namespace

tl::expected<std::string, BrowserError> load_or_create_secret(const fs::path& path) {
  if (auto text = read_own_secret_file(path)) {
    const std::string kept = common::is_valid_utf8(*text) ? common::trim_white_space(*text) : std::string();
    if (kept.size() >= kShortestKeptSecret) return kept;
  }
  std::array<unsigned char, kSecretBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return tl::unexpected(BrowserError::protocol("secret generation failed: the random source failed"));
  }
  const std::string secret = common::hex_encode(bytes);
  // Whatever is at the name now (a short or foreign secret, a link) goes;
  // the new file is made here and nowhere else.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return tl::unexpected(errno_error(path.string()));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(errno_error(path.string()));
  const bool written = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
  const int write_error = errno;
  ::close(fd);
  if (!written) {
    errno = write_error;
    return tl::unexpected(errno_error(path.string()));
  }
  return secret;
}

int host_main(const std::vector<std::string>& arguments) {
  common::LoggingOptions logging;
  logging.default_filter = "tarvo_browser=info";
  common::init_logging(logging);
  // A closed peer (the browser, a client that went away) is a failed write
  // of that one stream, not the end of the host.
  std::signal(SIGPIPE, SIG_IGN);
  auto served = run_host(arguments);
  std::fprintf(stderr, "Error: %s\n", served.error().message().c_str());
  return 1;
}

}  // namespace tarvo::browser::host
