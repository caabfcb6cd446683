// Names come from the kernel's random source; uniqueness rests on the
// create-only-if-free open, not on the names.

#include "assistant/file_changes/staged_file.hpp"

#include "common/os_error.hpp"
#include "common/text/unicode.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kNameSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kNameLength = 6;
constexpr int kAttempts = 65536;

// Six symbols drawn uniformly: bytes that would bias the choice are drawn again.
std::string random_name_part() {
  // With 62 symbols, 256 % 62 is 8, so the limit is 248 and each symbol answers to exactly four
  // byte values. Without the limit, bytes 248 to 255 would give the first eight symbols a fifth.
  constexpr unsigned kUnbiased = 256 - 256 % kNameSymbols.size();
  std::string part;
  while (part.size() < kNameLength) {
    std::array<unsigned char, 16> bytes{};
    const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
    if (got <= 0) continue;
    for (ssize_t i = 0; i < got && part.size() < kNameLength; ++i) {
      if (bytes[i] < kUnbiased) part += kNameSymbols[bytes[i] % kNameSymbols.size()];
    }
  }
  return part;
}

}  // namespace

std::string extension_suffix(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // In ".." the last dot is at index 1 and would pass the test below as an extension dot.
  if (name.empty() || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: .profile gives nothing, while data.tar.gz
  // gives .gz.
  if (dot == std::string::npos || dot == 0) return {};
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!common::is_valid_utf8(extension)) return {};
  return "." + std::string(extension);
}

tl::expected<StagedFile, std::string> create_private_staging_file(const std::filesystem::path& folder,
                                                                  std::string_view suffix) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path path = folder / (std::string(kStagedFilePrefix) + random_name_part() + std::string(suffix));
    // O_EXCL makes the open fail on any existing name, a link included, and the file is closed to
    // other users from its creation.
    platform::OwnedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.is_open()) {
      // Only a taken name is worth another draw; an error such as a missing folder would come back
      // on every attempt.
      if (errno == EEXIST) continue;
      return tl::unexpected(common::os_error_text(errno));
    }
    // The umask may have narrowed the bits; the owner needs both.
    if (::fchmod(fd.fd(), 0600) != 0) {
      // Saved because unlink may overwrite errno. The file is removed here since the caller gets
      // no path to clean up.
      const int error = errno;
      (void)::unlink(path.c_str());
      return tl::unexpected(common::os_error_text(error));
    }
    // Removing the file is now up to the caller, which apply_add and apply_update do through
    // StagedCleanup.
    return StagedFile{std::move(path), std::move(fd)};
  }
  return tl::unexpected("too many temporary files exist at path " + folder.string());
}

}  // namespace tarvo::assistant
