#include "cua/service/targeting/app_executable.hpp"

#include "common/crypto/sha256.hpp"
#include "common/logging/logging.hpp"
#include "common/os_error.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "platform/desktop/app_entries.hpp"
#include "platform/desktop/terminal_widgets.hpp"
#include "platform/desktop/windows_x11.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <optional>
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

// The programs of the system's own list keep their names. On Linux the
// terminals, shells and privilege tools join them as forbidden: each one
// runs whatever is typed into it as the user. Interpreters and the
// launchers that run any program they are given are elevated: a program
// written in Python runs as python3, so it stays reachable, but never with
// a lasting approval. The password and settings managers are elevated.
constexpr DenyEntry kDenyList[] = {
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
    {"tarvo", AppRisk::kForbidden},
    {"tarvo-browser-host", AppRisk::kForbidden},
    // Terminals of Debian 12.
    {"xterm", AppRisk::kForbidden},
    {"uxterm", AppRisk::kForbidden},
    {"lxterm", AppRisk::kForbidden},
    {"koi8rxterm", AppRisk::kForbidden},
    {"x-terminal-emulator", AppRisk::kForbidden},
    {"lxterminal", AppRisk::kForbidden},
    {"xfce4-terminal", AppRisk::kForbidden},
    {"mate-terminal", AppRisk::kForbidden},
    {"gnome-terminal", AppRisk::kForbidden},
    {"gnome-terminal-server", AppRisk::kForbidden},
    {"gnome-console", AppRisk::kForbidden},
    {"kgx", AppRisk::kForbidden},
    {"konsole", AppRisk::kForbidden},
    {"yakuake", AppRisk::kForbidden},
    {"terminator", AppRisk::kForbidden},
    {"tilix", AppRisk::kForbidden},
    {"guake", AppRisk::kForbidden},
    {"tilda", AppRisk::kForbidden},
    {"kitty", AppRisk::kForbidden},
    {"alacritty", AppRisk::kForbidden},
    {"urxvt", AppRisk::kForbidden},
    {"urxvtd", AppRisk::kForbidden},
    {"rxvt", AppRisk::kForbidden},
    {"rxvt-unicode", AppRisk::kForbidden},
    {"st", AppRisk::kForbidden},
    {"stterm", AppRisk::kForbidden},
    {"sakura", AppRisk::kForbidden},
    {"qterminal", AppRisk::kForbidden},
    {"terminology", AppRisk::kForbidden},
    {"cool-retro-term", AppRisk::kForbidden},
    {"eterm", AppRisk::kForbidden},
    {"aterm", AppRisk::kForbidden},
    {"mlterm", AppRisk::kForbidden},
    {"roxterm", AppRisk::kForbidden},
    {"deepin-terminal", AppRisk::kForbidden},
    {"foot", AppRisk::kForbidden},
    {"wezterm", AppRisk::kForbidden},
    {"wezterm-gui", AppRisk::kForbidden},
    {"zutty", AppRisk::kForbidden},
    {"termit", AppRisk::kForbidden},
    {"lilyterm", AppRisk::kForbidden},
    {"pterm", AppRisk::kForbidden},
    {"tmux", AppRisk::kForbidden},
    {"screen", AppRisk::kForbidden},
    // Shells.
    {"sh", AppRisk::kForbidden},
    {"bash", AppRisk::kForbidden},
    {"rbash", AppRisk::kForbidden},
    {"dash", AppRisk::kForbidden},
    {"zsh", AppRisk::kForbidden},
    {"fish", AppRisk::kForbidden},
    {"ksh", AppRisk::kForbidden},
    {"mksh", AppRisk::kForbidden},
    {"csh", AppRisk::kForbidden},
    {"tcsh", AppRisk::kForbidden},
    {"busybox", AppRisk::kForbidden},
    {"elvish", AppRisk::kForbidden},
    {"nu", AppRisk::kForbidden},
    {"xonsh", AppRisk::kForbidden},
    // Privilege tools.
    {"sudo", AppRisk::kForbidden},
    {"sudoedit", AppRisk::kForbidden},
    {"su", AppRisk::kForbidden},
    {"pkexec", AppRisk::kForbidden},
    {"doas", AppRisk::kForbidden},
    {"run0", AppRisk::kForbidden},
    {"gksu", AppRisk::kForbidden},
    {"gksudo", AppRisk::kForbidden},
    {"kdesu", AppRisk::kForbidden},
    {"kdesudo", AppRisk::kForbidden},
    {"lxsudo", AppRisk::kForbidden},
    {"lxqt-sudo", AppRisk::kForbidden},
    {"machinectl", AppRisk::kForbidden},
    // Interpreters and the launchers of other programs.
    {"python", AppRisk::kElevated},
    {"python2", AppRisk::kElevated},
    {"python3", AppRisk::kElevated},
    {"ipython", AppRisk::kElevated},
    {"ipython3", AppRisk::kElevated},
    {"idle", AppRisk::kElevated},
    {"idle3", AppRisk::kElevated},
    {"perl", AppRisk::kElevated},
    {"node", AppRisk::kElevated},
    {"nodejs", AppRisk::kElevated},
    {"ruby", AppRisk::kElevated},
    {"irb", AppRisk::kElevated},
    {"php", AppRisk::kElevated},
    {"lua", AppRisk::kElevated},
    {"luajit", AppRisk::kElevated},
    {"tclsh", AppRisk::kElevated},
    {"wish", AppRisk::kElevated},
    {"expect", AppRisk::kElevated},
    {"gawk", AppRisk::kElevated},
    {"mawk", AppRisk::kElevated},
    {"awk", AppRisk::kElevated},
    {"guile", AppRisk::kElevated},
    {"java", AppRisk::kElevated},
    {"jshell", AppRisk::kElevated},
    {"gjs", AppRisk::kElevated},
    {"deno", AppRisk::kElevated},
    {"bun", AppRisk::kElevated},
    {"env", AppRisk::kElevated},
    {"nohup", AppRisk::kElevated},
    {"setsid", AppRisk::kElevated},
    {"nice", AppRisk::kElevated},
    {"ionice", AppRisk::kElevated},
    {"timeout", AppRisk::kElevated},
    {"xargs", AppRisk::kElevated},
    {"flatpak-spawn", AppRisk::kElevated},
    {"systemd-run", AppRisk::kElevated},
    // Remote desktops, password and settings managers.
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
};

// The link Debian's alternatives system points at the user's chosen
// terminal, whatever that terminal is called.
constexpr std::string_view kTerminalAlternative = "/usr/bin/x-terminal-emulator";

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

AppRisk riskier(AppRisk a, AppRisk b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

// A name without the version Debian puts after interpreters ("python3.11",
// "perl5.36.0", "lua5.4"): a run of digits holding at least one dot. A
// plain trailing digit is part of the name ("cmd2" is not "cmd").
std::string_view without_version(std::string_view name) {
  std::size_t end = name.size();
  while (end > 0 && ((name[end - 1] >= '0' && name[end - 1] <= '9') || name[end - 1] == '.')) --end;
  const std::string_view version = name.substr(end);
  if (end == 0 || version.find('.') == std::string_view::npos) return name;
  return name.substr(0, end);
}

// The risk of the file a path names, by its name: the whole name, its stem
// and the name without an interpreter's version.
AppRisk name_risk(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  AppRisk risk = deny_list_risk(file_stem(path));
  risk = riskier(risk, deny_list_risk(name));
  return riskier(risk, deny_list_risk(without_version(name)));
}

std::optional<std::string> canonical_path(const std::filesystem::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// The canonical paths of the chosen terminal and of the programs of the
// desktop entries that call themselves terminal emulators. Read once for a
// catalogue, not once for each of its records: kept for 15 seconds.
class TerminalPrograms {
 public:
  bool contains(const std::string& executable) {
    const std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!read_ || now - *read_ >= kLifetime || now < *read_) {
      paths_ = terminal_program_paths(platform::terminal_emulator_programs());
      // From the end of the read: a desktop with thousands of entries takes
      // a while to read.
      read_ = std::chrono::steady_clock::now();
    }
    return paths_.contains(executable);
  }

 private:
  static constexpr auto kLifetime = std::chrono::seconds(15);
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> read_;
  std::set<std::string> paths_;
};

bool is_terminal_program(const std::string& executable) {
  static TerminalPrograms terminals;
  return terminals.contains(executable);
}

// Where Debian and a local installation put the programs of the deny list.
constexpr std::string_view kProgramFolders[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"};

std::optional<common::Sha256Digest> file_digest(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  common::Sha256 digest;
  std::array<std::uint8_t, 1 << 16> buffer{};
  ssize_t got = 0;
  while ((got = ::read(fd, buffer.data(), buffer.size())) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) digest.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  if (got < 0) return std::nullopt;
  return digest.finish();
}

// The programs of the deny list as this machine has them, by content: a
// copy under another name is still the program it was. Files of equal
// content have equal sizes, so a file is read only when its size is one of
// theirs.
class KnownPrograms {
 public:
  KnownPrograms() {
    std::set<std::string> seen;
    for (const auto& entry : kDenyList) {
      if (entry.risk == AppRisk::kNormal) continue;
      for (std::string_view folder : kProgramFolders) {
        const auto path = canonical_path(std::filesystem::path(folder) / entry.stem);
        if (path && seen.insert(*path).second) add(*path, entry.risk);
      }
    }
    if (auto chosen = canonical_path(kTerminalAlternative); chosen && seen.insert(*chosen).second) {
      add(*chosen, AppRisk::kForbidden);
    }
  }

  AppRisk risk_of(const std::string& path) const {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return AppRisk::kNormal;
    const auto sized = by_size_.find(status.st_size);
    if (sized == by_size_.end()) return AppRisk::kNormal;
    const auto digest = file_digest(path);
    AppRisk risk = AppRisk::kNormal;
    for (const auto& [known, known_risk] : sized->second) {
      if (digest && *digest == known) risk = riskier(risk, known_risk);
    }
    return risk;
  }

 private:
  void add(const std::string& path, AppRisk risk) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    if (auto digest = file_digest(path)) by_size_[status.st_size].emplace_back(*digest, risk);
  }

  std::map<off_t, std::vector<std::pair<common::Sha256Digest, AppRisk>>> by_size_;
};

// Read once, the first time a program is judged.
AppRisk content_risk(const std::string& canonical) {
  static const KnownPrograms known;
  return known.risk_of(canonical);
}

// Whether the program's accessibility trees hold a terminal widget. A tree
// that cannot be searched within the bounds leaves the program to the other
// judges: a program without accessibility says nothing either way.
bool shows_terminal_widget(std::uint32_t pid) {
  auto found = platform::holds_terminal_widget(pid);
  if (!found) {
    common::logger("tarvo_cua::windows::terminal")->debug("Terminal widget search of pid {} undecided: {}", pid, found.error());
    return false;
  }
  return *found;
}

}  // namespace

AppRisk deny_list_risk(std::string_view stem) {
  const std::string lower = common::ascii_lower(stem);
  for (const auto& entry : kDenyList) {
    if (entry.stem == lower) return entry.risk;
  }
  return AppRisk::kNormal;
}

std::set<std::string> terminal_program_paths(const std::vector<std::filesystem::path>& entry_terminals) {
  std::set<std::string> paths;
  if (auto chosen = canonical_path(kTerminalAlternative)) paths.insert(std::move(*chosen));
  for (const auto& program : entry_terminals) {
    if (auto path = canonical_path(program)) paths.insert(std::move(*path));
  }
  return paths;
}

AppRisk executable_risk(std::string_view requested, const std::string& canonical,
                        const std::set<std::string>* terminals) {
  AppRisk risk = riskier(name_risk(std::string(requested)), name_risk(canonical));
  if (risk == AppRisk::kForbidden) return risk;
  risk = riskier(risk, content_risk(canonical));
  if (risk == AppRisk::kForbidden) return risk;
  if (terminals != nullptr ? terminals->contains(canonical) : is_terminal_program(canonical)) {
    risk = AppRisk::kForbidden;
  }
  return risk;
}

tl::expected<std::string, AppError> validate_app_executable(std::string_view path) {
  if (path.empty() || path.front() != '/') return tl::unexpected(not_allowed("Only local Linux application paths are allowed"));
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
    return tl::unexpected(not_allowed("Only a concrete Linux application executable is allowed"));
  }
  std::string canonical(resolved);
  if (!common::is_valid_utf8(canonical)) canonical = common::lossy_utf8(canonical);
  return canonical;
}

tl::expected<AppRecord, AppError> make_app_record(std::string_view path, std::optional<std::uint32_t> pid,
                                                 const std::set<std::string>* terminals) {
  auto canonical = validate_app_executable(path);
  if (!canonical) return tl::unexpected(std::move(canonical).error());
  AppRecord record;
  record.id = *canonical;
  record.display_name = file_stem(*canonical);
  record.path = *canonical;
  record.pid = pid;
  record.is_running = pid.has_value();
  record.risk = executable_risk(path, *canonical, terminals);
  // A running program's windows say what it is whatever its file is called:
  // a terminal keeps its window class under any name and any build, and a
  // program that embeds a terminal widget runs what is typed into it as a
  // terminal does.
  if (pid) {
    for (const std::string& name : platform::window_class_names(*pid)) record.risk = riskier(record.risk, deny_list_risk(name));
    if (record.risk != AppRisk::kForbidden && shows_terminal_widget(*pid)) record.risk = AppRisk::kForbidden;
  }
  if (record.risk != AppRisk::kNormal) record.warning = std::string(kPrivilegedAppWarning);
  record.allow_persistent_approval = record.risk == AppRisk::kNormal;
  return record;
}

tl::expected<AppRecord, AppError> check_app_allowed(AppRecord record) {
  if (record.risk == AppRisk::kForbidden) return tl::unexpected(not_allowed(record.display_name));
  return record;
}

}  // namespace tarvo::cua::service
