/*
 * Works out the permission bits for new files from the umask and puts them on a finished staged
 * file. It also samples a folder to see whether its files are readable beyond their owner, which
 * lets the caller decide if a private result needs a warning.
 */
#include "assistant/file_changes/new_file_access.hpp"

#include "assistant/file_changes/staged_file.hpp"
#include "common/os_error.hpp"
#include "platform/owned_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string_view>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kUsualUmask = 022;
constexpr int kEntriesLooked = 256;

// The value is octal text, so "0022" parses to 022, not to decimal 22. A missing or unreadable
// field falls back to the usual mask.
mode_t process_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    constexpr std::string_view kField = "Umask:";
    if (!line.starts_with(kField)) continue;
    try {
      return static_cast<mode_t>(std::stoul(line.substr(kField.size()), nullptr, 8)) & 0777;
    } catch (...) {
      return kUsualUmask;
    }
  }
  return kUsualUmask;
}

}  // namespace

// A umask of 022 gives 0644, and 077 gives 0600.
mode_t new_file_mode() { return 0666 & ~process_umask(); }

tl::expected<mode_t, std::string> give_new_file_mode(const fs::path& staged) {
  // O_NOFOLLOW and fchmod on the descriptor keep the mode change on the staged file itself, not on
  // whatever a link points to.
  platform::OwnedFd fd(::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.is_open()) return tl::unexpected(common::os_error_text(errno));
  const mode_t mode = new_file_mode();
  if (::fchmod(fd.fd(), mode) != 0) return tl::unexpected(common::os_error_text(errno));
  return mode;
}

bool folder_shares_files(const fs::path& folder) {
  std::error_code error;
  int looked = 0;
  // Skipped entries count towards the limit too, which bounds the work in a huge folder. A listing
  // error ends the loop and gives false.
  for (fs::directory_iterator it(folder, error), end; !error && it != end && looked < kEntriesLooked;
       it.increment(error), ++looked) {
    if (it->path().filename().native().starts_with(kStagedFilePrefix)) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) return true;
  }
  return false;
}

}  // namespace tarvo::assistant
