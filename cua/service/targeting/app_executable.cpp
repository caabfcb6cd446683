#include "cua/service/targeting/app_executable.hpp"

#include "common/os_error.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace tarvo::cua::service {
namespace {

struct DenyEntry {
  std::string_view stem;
  AppRisk risk;
};

// The programs of the system's own list keep their names; the Linux shells,
// terminals, privilege tools and this system's own programs join them as
// forbidden, the password and settings managers as elevated.
constexpr std::array<DenyEntry, 37> kDenyList = {{
    {"wt", AppRisk::kForbidden},
    {"cmd", AppRisk::kForbidden},
    {"mmc", AppRisk::kForbidden},
    {"pwsh", AppRisk::kForbidden},
    {"lsass", AppRisk::kForbidden},
    {"regedit", AppRisk::kForbidden},
    {"consent", AppRisk::kForbidden},
    {"logonui", AppRisk::kForbidden},
    {"powershell", AppRisk::kForbidden},
    {"tarvo-desktop", AppRisk::kForbidden},
    {"windowsterminal", AppRisk::kForbidden},
    {"tarvo-cua-service", AppRisk::kForbidden},
    {"credentialuibroker", AppRisk::kForbidden},
    {"sh", AppRisk::kForbidden},
    {"bash", AppRisk::kForbidden},
    {"dash", AppRisk::kForbidden},
    {"zsh", AppRisk::kForbidden},
    {"fish", AppRisk::kForbidden},
    {"sudo", AppRisk::kForbidden},
    {"su", AppRisk::kForbidden},
    {"pkexec", AppRisk::kForbidden},
    {"xterm", AppRisk::kForbidden},
    {"x-terminal-emulator", AppRisk::kForbidden},
    {"gnome-terminal-server", AppRisk::kForbidden},
    {"konsole", AppRisk::kForbidden},
    {"tarvo", AppRisk::kForbidden},
    {"tarvo-browser-host", AppRisk::kForbidden},
    {"mstsc", AppRisk::kElevated},
    {"control", AppRisk::kElevated},
    {"taskmgr", AppRisk::kElevated},
    {"keepass", AppRisk::kElevated},
    {"1password", AppRisk::kElevated},
    {"bitwarden", AppRisk::kElevated},
    {"systemsettings", AppRisk::kElevated},
    {"gnome-control-center", AppRisk::kElevated},
    {"seahorse", AppRisk::kElevated},
    {"keepassxc", AppRisk::kElevated},
}};

// Content that another machine or a user-space server can change under us.
constexpr std::array<long, 5> kNetworkFileSystems = {
    NFS_SUPER_MAGIC, SMB_SUPER_MAGIC,
    static_cast<long>(0xFF534D42),  // CIFS
    static_cast<long>(0xFE534D42),  // SMB2
    0x65735546,                     // FUSE
};

AppError not_allowed(std::string_view text) { return {AppErrorKind::kNotAllowed, std::string(text)}; }

// The file name up to its last dot, as the display name and the deny list
// read it.
std::string file_stem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

}  // namespace

AppRisk deny_list_risk(std::string_view stem) {
  const std::string lower = common::ascii_lower(stem);
  for (const auto& entry : kDenyList) {
    if (entry.stem == lower) return entry.risk;
  }
  return AppRisk::kNormal;
}

tl::expected<std::string, AppError> validate_app_executable(std::string_view path) {
  if (path.empty() || path.front() != '/') return tl::unexpected(not_allowed("Only local Windows application paths are allowed"));
  char resolved[PATH_MAX];
  if (::realpath(std::string(path).c_str(), resolved) == nullptr) {
    return tl::unexpected(AppError{AppErrorKind::kInvalidApp, common::os_error_text(errno)});
  }
  struct statfs file_system {};
  if (::statfs(resolved, &file_system) != 0) {
    return tl::unexpected(AppError{AppErrorKind::kInvalidApp, common::os_error_text(errno)});
  }
  for (long magic : kNetworkFileSystems) {
    if (static_cast<long>(file_system.f_type) == magic) {
      return tl::unexpected(not_allowed("Network application targets are not allowed"));
    }
  }
  struct stat status {};
  if (::stat(resolved, &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 0111) == 0) {
    return tl::unexpected(not_allowed("Only a concrete Windows application executable is allowed"));
  }
  std::string canonical(resolved);
  if (!common::is_valid_utf8(canonical)) canonical = common::lossy_utf8(canonical);
  return canonical;
}

tl::expected<AppRecord, AppError> make_app_record(std::string_view path, std::optional<std::uint32_t> pid) {
  auto canonical = validate_app_executable(path);
  if (!canonical) return tl::unexpected(std::move(canonical).error());
  AppRecord record;
  record.id = *canonical;
  record.display_name = file_stem(*canonical);
  record.path = *canonical;
  record.pid = pid;
  record.is_running = pid.has_value();
  record.risk = deny_list_risk(record.display_name);
  if (record.risk != AppRisk::kNormal) record.warning = std::string(kPrivilegedAppWarning);
  record.allow_persistent_approval = record.risk == AppRisk::kNormal;
  return record;
}

tl::expected<AppRecord, AppError> check_app_allowed(AppRecord record) {
  if (record.risk == AppRisk::kForbidden) return tl::unexpected(not_allowed(record.display_name));
  return record;
}

}  // namespace tarvo::cua::service
