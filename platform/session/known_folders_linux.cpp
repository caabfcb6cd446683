#include "platform/session/known_folders.hpp"

#include "common/logging/logging.hpp"
#include "common/text/unicode.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <algorithm>
#include <vector>

namespace tarvo::platform {

namespace {

// A relative value would be read against whatever folder the program was
// started in, so the base directory specification has it ignored; the user
// is told once per variable and value, not at every lookup.
void warn_relative_once(const char* name, const std::string& value) {
  static std::mutex mutex;
  static std::set<std::string> warned;
  {
    const std::lock_guard lock(mutex);
    if (!warned.insert(std::string(name) + '=' + value).second) return;
  }
  common::logger("tarvo::platform")
      ->warn("{} is not an absolute path and is ignored: {}", name, common::lossy_utf8(value));
}

std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) {
    warn_relative_once(name, value);
    return std::nullopt;
  }
  return path;
}

std::optional<std::filesystem::path> home_from_user_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  std::filesystem::path home(found->pw_dir);
  if (!home.is_absolute()) return std::nullopt;
  return home;
}

std::optional<std::filesystem::path> profile() {
  if (auto home = absolute_from_env("HOME")) return home;
  return home_from_user_database();
}

std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* default_below_home) {
  if (auto path = absolute_from_env(variable)) return path;
  auto home = profile();
  if (!home) return std::nullopt;
  return *home / default_below_home;
}

constexpr mode_t kPrivateFolderMode = 0700;

std::error_code os_error(int number) { return std::error_code(number, std::generic_category()); }

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::RoamingAppData:
      return xdg_folder("XDG_DATA_HOME", ".local/share");
    case KnownFolder::LocalAppData:
      return xdg_folder("XDG_STATE_HOME", ".local/state");
    case KnownFolder::Profile:
      return profile();
    case KnownFolder::Config:
      return xdg_folder("XDG_CONFIG_HOME", ".config");
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> xdg_search_folders(XdgSearch search) {
  const bool config = search == XdgSearch::Config;
  std::vector<std::filesystem::path> folders;
  if (auto home = known_folder(config ? KnownFolder::Config : KnownFolder::RoamingAppData)) folders.push_back(*home);
  const char* listed = std::getenv(config ? "XDG_CONFIG_DIRS" : "XDG_DATA_DIRS");
  std::string_view rest = listed != nullptr && *listed != '\0' ? listed : (config ? "/etc/xdg" : "/usr/local/share:/usr/share");
  while (!rest.empty()) {
    const std::size_t colon = std::min(rest.find(':'), rest.size());
    const std::filesystem::path folder(rest.substr(0, colon));
    if (folder.is_absolute()) folders.push_back(folder);
    rest.remove_prefix(std::min(colon + 1, rest.size()));
  }
  return folders;
}

std::optional<std::filesystem::path> tarvo_data_dir() {
  auto roaming = known_folder(KnownFolder::RoamingAppData);
  if (!roaming) return std::nullopt;
  return *roaming / "tarvo";
}

tl::expected<void, std::error_code> create_private_folder(const std::filesystem::path& folder) {
  std::filesystem::path walked;
  for (const auto& part : folder) {
    walked /= part;
    if (::mkdir(walked.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return tl::unexpected(os_error(errno));
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return tl::unexpected(os_error(errno));
  if (!S_ISDIR(info.st_mode)) return tl::unexpected(os_error(ENOTDIR));
  if ((info.st_mode & 07777) != kPrivateFolderMode && info.st_uid == ::geteuid() &&
      ::chmod(folder.c_str(), kPrivateFolderMode) != 0) {
    return tl::unexpected(os_error(errno));
  }
  return {};
}

}  // namespace tarvo::platform
