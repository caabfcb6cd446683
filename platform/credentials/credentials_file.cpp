// The credential store of last resort: one file per target, readable by the
// user alone. Used where no desktop keyring answers (a server, a container,
// a session without D-Bus).

#include "platform/session/known_folders.hpp"
#include "platform/credentials/credentials.hpp"

#include "common/files/atomic_file.hpp"
#include "common/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarvo::platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

CredentialError failure(int error_number) {
  return CredentialError{CredentialErrorKind::Failed, error_number, common::os_error_text(error_number)};
}

CredentialError not_found() {
  return CredentialError{CredentialErrorKind::NotFound, ENOENT, common::os_error_text(ENOENT)};
}

CredentialError too_large() {
  return CredentialError{CredentialErrorKind::TooLarge, EMSGSIZE, common::os_error_text(EMSGSIZE)};
}

// Target names hold ":" and "/" (they end in a URL); every byte outside a
// small safe set is written as %XX so each target maps to exactly one plain
// file name.
std::string file_name_of(std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || (c == '.' && !name.empty());
    if (safe) {
      name.push_back(c);
    } else {
      name.push_back('%');
      name.push_back(kHex[byte >> 4]);
      name.push_back(kHex[byte & 0x0f]);
    }
  }
  return name;
}

// The atomic writer reports the system's text, "... (os error N)"; the
// number is what callers show.
int error_number_in(std::string_view text) {
  constexpr std::string_view kMarker = "(os error ";
  const std::size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return EIO;
  int number = 0;
  for (std::size_t i = at + kMarker.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    number = number * 10 + (text[i] - '0');
    if (number > 1'000'000) return EIO;
  }
  return number != 0 ? number : EIO;
}

class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  tl::expected<std::string, CredentialError> read(std::string_view target) override {
    if (target.empty()) return tl::unexpected(failure(EINVAL));
    const std::filesystem::path path = folder_ / file_name_of(target);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      const int error_number = errno;
      if (error_number == ENOENT) return tl::unexpected(not_found());
      return tl::unexpected(failure(error_number));
    }
    std::string blob;
    // One byte more than a credential can hold tells an oversized file apart.
    char buffer[kCredentialBlobLimit + 1];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        const int error_number = errno;
        ::close(fd);
        return tl::unexpected(failure(error_number));
      }
      if (got == 0) break;
      blob.append(buffer, static_cast<std::size_t>(got));
      if (blob.size() > kCredentialBlobLimit) {
        ::close(fd);
        return tl::unexpected(too_large());
      }
    }
    ::close(fd);
    return blob;
  }

  tl::expected<void, CredentialError> write(std::string_view target, std::string_view /*user_name*/,
                                            std::string_view blob) override {
    if (target.empty()) return tl::unexpected(failure(EINVAL));
    if (blob.size() > kCredentialBlobLimit) return tl::unexpected(too_large());
    if (auto ready = ensure_folder(); !ready) return tl::unexpected(ready.error());
    const common::AtomicWriteOptions options{.temp_prefix = ".tmp-", .what = "credential", .mode = kFileMode};
    if (auto written = common::replace_file_atomically(folder_ / file_name_of(target), blob, options); !written) {
      return tl::unexpected(CredentialError{CredentialErrorKind::Failed, error_number_in(written.error()), written.error()});
    }
    return {};
  }

  tl::expected<void, CredentialError> remove(std::string_view target) override {
    if (target.empty()) return tl::unexpected(failure(EINVAL));
    const std::filesystem::path path = folder_ / file_name_of(target);
    if (::unlink(path.c_str()) != 0) {
      const int error_number = errno;
      if (error_number == ENOENT) return tl::unexpected(not_found());
      return tl::unexpected(failure(error_number));
    }
    return {};
  }

 private:
  // The folder is made on the first write, not when the store is chosen, so
  // a program that never signs in leaves nothing behind.
  tl::expected<void, CredentialError> ensure_folder() {
    (void)create_private_folder(folder_.parent_path());
    if (::mkdir(folder_.c_str(), kFolderMode) != 0 && errno != EEXIST) return tl::unexpected(failure(errno));
    struct stat info {};
    if (::lstat(folder_.c_str(), &info) != 0) return tl::unexpected(failure(errno));
    if (!S_ISDIR(info.st_mode)) return tl::unexpected(failure(ENOTDIR));
    // A folder left from before with wider permissions is narrowed.
    if ((info.st_mode & 07777) != kFolderMode && ::chmod(folder_.c_str(), kFolderMode) != 0) {
      return tl::unexpected(failure(errno));
    }
    return {};
  }

  std::filesystem::path folder_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_file_credential_store(std::filesystem::path folder) {
  return std::make_shared<FileCredentialStore>(std::move(folder));
}

}  // namespace tarvo::platform
