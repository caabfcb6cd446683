// The root folder's device and mount, and their record among the app
// settings as "<device> mount" or "<device> folder".

#include "file-watch/root_mount.hpp"

#include "file-watch/log_target.hpp"
#include "file-watch/root_scan.hpp"
#include "memory/app_settings.hpp"
#include "platform/files/file_status.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvo::file_watch {
namespace {

// Keeps one text setting per root id holding the root's device number and whether it is a mount
// point. A scan reads the present pair at the end of its walk and the recorded one in its prune
// step, where the two are compared before rows of an empty root are dropped. The new pair is
// written only after that prune has succeeded.
constexpr std::string_view kRootMountSettingPrefix = "file_watch.root_mount.";
constexpr std::string_view kMountPointWord = "mount";
constexpr std::string_view kFolderWord = "folder";

std::string mount_setting_key(std::int64_t root_id) { return fmt::format("{}{}", kRootMountSettingPrefix, root_id); }

std::string root_mount_text(const RootMount& mount) {
  return fmt::format("{} {}", mount.device, mount.mount_point ? kMountPointWord : kFolderWord);
}

// "2049 mount" reads as device 2049 with mount_point true; a missing space, another word or
// trailing text gives none.
std::optional<RootMount> read_root_mount(std::string_view text) {
  RootMount mount;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, mount.device);
  if (error != std::errc() || at == end || *at != ' ') return std::nullopt;
  const std::string_view word(at + 1, static_cast<std::size_t>(end - at - 1));
  if (word != kMountPointWord && word != kFolderWord) return std::nullopt;
  mount.mount_point = word == kMountPointWord;
  return mount;
}

}  // namespace

std::optional<RootMount> current_root_mount(const std::filesystem::path& root) {
  std::error_code error;
  // Symbolic links are resolved first, so that parent_path below is the real folder's parent, not
  // the link's.
  const std::filesystem::path folder = std::filesystem::canonical(root, error);
  if (error) return std::nullopt;
  auto status = platform::read_file_status(folder);
  if (!status) return std::nullopt;
  RootMount mount{status->device, false};
  // The top of the file system is its own parent, so it stays a plain folder here.
  if (folder != folder.parent_path()) {
    if (auto above = platform::read_file_status(folder.parent_path())) {
      // Mount ids catch a bind mount whose device equals its parent's, and count only when both
      // are known.
      mount.mount_point = status->device != above->device ||
                          (status->mount_id && above->mount_id && *status->mount_id != *above->mount_id);
    }
  }
  return mount;
}

std::optional<RootMount> recorded_root_mount(store::Connection& connection, std::int64_t root_id) {
  auto stored = memory::get_app_setting(connection, mount_setting_key(root_id));
  if (!stored || !*stored) return std::nullopt;
  return read_root_mount(**stored);
}

void record_root_mount(store::Connection& connection, std::int64_t root_id, const RootMount& current,
                       const std::optional<RootMount>& recorded) {
  const std::string text = root_mount_text(current);
  if (recorded && root_mount_text(*recorded) == text) return;
  if (auto stored = memory::set_app_setting(connection, mount_setting_key(root_id), text); !stored) {
    file_watch_log()->warn("{} e={}", kRootMountNotRecorded, stored.error().message());
  }
}

// One-sided: "2049 mount" turned "2049 folder" is gone, the reverse is not. With either side
// unknown the answer is false, which does not hold back the prune.
bool file_system_gone(const std::optional<RootMount>& recorded, const std::optional<RootMount>& current) {
  if (!recorded || !current) return false;
  return recorded->device != current->device || (recorded->mount_point && !current->mount_point);
}

}  // namespace tarvo::file_watch
