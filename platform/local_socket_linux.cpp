#include "platform/local_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace tarvo::platform {
namespace {

constexpr int kBacklog = 64;

LocalSocketError failure(std::string_view what, int error) {
  return LocalSocketError{error, fmt::format("{}: {}", what, std::strerror(error))};
}

tl::expected<std::filesystem::path, LocalSocketError> runtime_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(failure("mkdir", errno));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return tl::unexpected(failure("stat", errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0) {
    return tl::unexpected(LocalSocketError{EACCES, "the socket folder is not private: " + folder.string()});
  }
  return folder;
}

tl::expected<std::filesystem::path, LocalSocketError> temporary_folder(std::string_view name) {
  std::string pattern = fmt::format("/tmp/{}-XXXXXX", name);
  if (::mkdtemp(pattern.data()) == nullptr) return tl::unexpected(failure("mkdtemp", errno));
  return std::filesystem::path(pattern);
}

}  // namespace

tl::expected<std::filesystem::path, LocalSocketError> private_socket_folder(std::string_view name) {
  static std::mutex mutex;
  static auto* made = new std::map<std::string, std::filesystem::path, std::less<>>();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::lock_guard lock(mutex);
  const std::string key = fmt::format("{}\n{}", runtime != nullptr ? runtime : "", name);
  if (const auto it = made->find(key); it != made->end() && std::filesystem::is_directory(it->second)) return it->second;
  auto folder = runtime != nullptr && *runtime != '\0' ? runtime_folder(std::filesystem::path(runtime) / name)
                                                       : temporary_folder(name);
  if (folder) (*made)[key] = *folder;
  return folder;
}

tl::expected<OwnedFd, LocalSocketError> bind_local_socket(const std::filesystem::path& path, mode_t mode) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) {
    return tl::unexpected(LocalSocketError{ENAMETOOLONG, fmt::format("socket path is too long: {}", text)});
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.is_open()) return tl::unexpected(failure("socket", errno));
  // The file appears with the process's umask; nobody else can reach it
  // before the chmod, as the folder it sits in is private.
  if (::bind(fd.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return tl::unexpected(failure("bind", errno));
  }
  if (::chmod(path.c_str(), mode) != 0) return tl::unexpected(failure("chmod socket", errno));
  if (::listen(fd.fd(), kBacklog) != 0) return tl::unexpected(failure("listen", errno));
  return fd;
}

}  // namespace tarvo::platform
