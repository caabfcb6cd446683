#include "browser/bridge/extension_install.hpp"

#include "browser/bridge/extension_ids.hpp"
#include "browser/bridge/installed_extension.hpp"
#include "common/config_env.hpp"
#include "common/files/atomic_file.hpp"
#include "common/files/regular_file.hpp"
#include "platform/session/known_folders.hpp"
#include "platform/session/program_path.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <system_error>

namespace tarvo::browser {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecordLimit = 4096;
// The per-user profile roots whose browser reads "External Extensions",
// each with the programs on PATH that show the browser is installed (its
// profile root alone does not: the host's registration makes one for
// every browser it may later meet).
struct RecordReadingProfile {
  std::string_view root;
  std::array<std::string_view, 2> programs;
};
constexpr std::array<RecordReadingProfile, 2> kRecordReadingProfiles = {{
    {"google-chrome", {"google-chrome", "google-chrome-stable"}},
    {"chromium", {"chromium", "chromium-browser"}},
}};

bool installed(const RecordReadingProfile& profile) {
  return std::any_of(profile.programs.begin(), profile.programs.end(),
                     [](std::string_view program) { return platform::find_program_on_path(program).has_value(); });
}

std::string_view chrome_store_id() {
  for (const auto& extension : kConfiguredExtensions) {
    if (extension.browser == BrowserKind::chrome) return extension.id;
  }
  return {};
}

std::string record_name() { return fmt::format("{}.json", chrome_store_id()); }

std::string error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

tl::expected<void, std::string> write_record(const fs::path& folder, mode_t folder_mode) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return tl::unexpected(fmt::format("cannot create {}: {}", folder.string(), error_text(error)));
  if (folder_mode != 0) fs::permissions(folder, static_cast<fs::perms>(folder_mode), error);
  common::AtomicWriteOptions options;
  options.mode = 0644;  // read by the browser, which runs as any user
  return common::replace_file_atomically(folder / record_name(), external_extension_record_text(), options);
}

// A record of one of this program's extension ids holding exactly what this
// program writes: nothing another program put there is touched.
bool is_our_record(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(file, error))) return false;
  auto bytes = common::read_regular_file(file, kRecordLimit);
  if (!bytes) return false;
  const auto record = nlohmann::json::parse(*bytes, nullptr, false);
  return record == nlohmann::json{{"external_update_url", kChromeUpdateUrl}};
}

// Debian's wrapper loads every entry of the folder as an unpacked
// extension: the records an earlier version wrote there made each start of
// Chromium report a broken extension.
tl::expected<void, std::string> remove_misplaced_records(const fs::path& folder) {
  for (const auto& extension : kConfiguredExtensions) {
    const fs::path file = folder / fmt::format("{}.json", extension.id);
    if (!is_our_record(file)) continue;
    std::error_code error;
    fs::remove(file, error);
    if (error) return tl::unexpected(fmt::format("cannot remove {}: {}", file.string(), error_text(error)));
  }
  return {};
}

// `folder`/tarvo-browser -> `target`, replaced in one rename; an entry of
// that name that is not a link is someone else's and stays.
tl::expected<void, std::string> link_extension(const fs::path& folder, const fs::path& target) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return tl::unexpected(fmt::format("cannot create {}: {}", folder.string(), error_text(error)));
  fs::permissions(folder, static_cast<fs::perms>(0755), error);
  const fs::path link = folder / kExtensionLinkName;
  const auto status = fs::symlink_status(link, error);
  if (fs::exists(status) && !fs::is_symlink(status)) {
    return tl::unexpected(fmt::format("{} exists and is not Tarvo's link", link.string()));
  }
  if (fs::is_symlink(status) && fs::read_symlink(link, error) == target) return {};
  // A dot name: the wrapper's "*" never lists it while it is being made.
  // Its own name for each attempt: another install of this process or of
  // another one may be making its link in the folder at the same moment.
  static std::atomic<unsigned> attempts{0};
  const fs::path made = folder / fmt::format(".{}.{}.{}", kExtensionLinkName, ::getpid(), attempts.fetch_add(1));
  fs::remove(made, error);
  fs::create_directory_symlink(target, made, error);
  if (error) return tl::unexpected(fmt::format("cannot link {}: {}", link.string(), error_text(error)));
  fs::rename(made, link, error);
  if (error) {
    std::error_code ignored;
    fs::remove(made, ignored);
    return tl::unexpected(fmt::format("cannot link {}: {}", link.string(), error_text(error)));
  }
  return {};
}

// Tarvo's link whose target is gone (a moved build, an uninstall, a
// temporary unpack): Chromium would report it at every start.
tl::expected<void, std::string> remove_dangling_link(const fs::path& folder) {
  const fs::path link = folder / kExtensionLinkName;
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(link, error))) return {};
  if (fs::exists(fs::status(link, error))) return {};
  fs::remove(link, error);
  if (error) return tl::unexpected(fmt::format("cannot remove {}: {}", link.string(), error_text(error)));
  return {};
}

tl::expected<void, std::string> install_system_wide(const fs::path& system_root,
                                                    const std::optional<fs::path>& extension_folder) {
  const fs::path chromium = chromium_extensions_dir(system_root);
  if (entry_exists(chromium_wrapper_file(system_root))) {
    if (auto removed = remove_misplaced_records(chromium); !removed) return removed;
    if (auto removed = remove_dangling_link(chromium); !removed) return removed;
    std::error_code error;
    if (extension_folder && fs::is_directory(*extension_folder, error)) {
      const fs::path store = installed_extension_store(system_root);
      auto copy = install_extension_copy(store, *extension_folder);
      if (!copy) return tl::unexpected(copy.error());
      if (auto linked = link_extension(chromium, *copy); !linked) return linked;
      remove_other_extension_copies(store, *copy);
    }
  } else if (entry_exists(system_root / "usr/share/chromium")) {
    if (auto written = write_record(chromium, 0755); !written) return written;
  }
  if (entry_exists(system_root / "opt/google/chrome")) {
    if (auto written = write_record(chrome_extensions_dir(system_root), 0755); !written) return written;
  }
  return {};
}

tl::expected<void, std::string> install_for_user() {
  const auto config = platform::known_folder(platform::KnownFolder::Config);
  if (!config) return {};
  for (const RecordReadingProfile& profile : kRecordReadingProfiles) {
    std::error_code error;
    if (!installed(profile) || !fs::is_directory(*config / profile.root, error)) continue;
    if (auto written = write_record(*config / profile.root / "External Extensions", 0); !written) return written;
  }
  return {};
}

nlohmann::json form(std::string_view name, const fs::path& path, const fs::path& folder) {
  return {{"form", name}, {"path", path.string()}, {"folder", folder.string()}};
}

// `link` leads to the installed copy of `folder`'s content.
bool links_to_copy_of(const fs::path& link, const fs::path& folder) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(link, error))) return false;
  const fs::path target = fs::canonical(link, error);
  if (error) return false;
  const auto linked = extension_folder_digest(target);
  return linked && linked == extension_folder_digest(folder);
}

}  // namespace

fs::path browser_system_root() {
#ifdef TARVO_BUILT_FOR_TESTS
  if (auto configured = common::ConfigEnv::instance().get("TARVO_BROWSER_SYSTEM_ROOT")) return *configured;
#endif
  return "/";
}

fs::path chromium_wrapper_file(const fs::path& system_root) { return system_root / "etc/chromium.d/extensions"; }
fs::path chromium_extensions_dir(const fs::path& system_root) { return system_root / "usr/share/chromium/extensions"; }
fs::path chrome_extensions_dir(const fs::path& system_root) { return system_root / "usr/share/google-chrome/extensions"; }

std::string external_extension_record_text() {
  nlohmann::ordered_json record;
  record["external_update_url"] = kChromeUpdateUrl;
  return record.dump(2);
}

tl::expected<void, std::string> install_browser_extension(const fs::path& system_root,
                                                          const std::optional<fs::path>& extension_folder,
                                                          bool system_wide) {
  // The start's install (on the writer thread) and the settings' (on the
  // blocking pool) may run at once: one at a time, the second finds the
  // first's link in place.
  static std::mutex installing;
  const std::scoped_lock lock(installing);
  if (system_wide) return install_system_wide(system_root, extension_folder);
  return install_for_user();
}

nlohmann::json extension_install_form(BrowserKind kind, const fs::path& program, const fs::path& system_root,
                                      const fs::path& extension_folder) {
  if (kind == BrowserKind::edge) return form("load_folder", extension_folder, extension_folder);
  if (program.filename().string().starts_with("chromium")) {
    // Chromium installs from a record only what a store serves: the folder
    // beside the program reaches it through the wrapper's link, or by hand.
    const fs::path link = chromium_extensions_dir(system_root) / kExtensionLinkName;
    if (entry_exists(chromium_wrapper_file(system_root))) {
      if (links_to_copy_of(link, extension_folder)) return form("linked", link, extension_folder);
    } else if (const fs::path record = chromium_extensions_dir(system_root) / record_name(); is_our_record(record)) {
      return form("record", record, extension_folder);
    }
    return form("load_folder", extension_folder, extension_folder);
  }
  if (const fs::path record = chrome_extensions_dir(system_root) / record_name(); is_our_record(record)) {
    return form("record", record, extension_folder);
  }
  if (const auto config = platform::known_folder(platform::KnownFolder::Config)) {
    const fs::path record = *config / "google-chrome" / "External Extensions" / record_name();
    if (is_our_record(record)) return form("record", record, extension_folder);
  }
  return form("load_folder", extension_folder, extension_folder);
}

}  // namespace tarvo::browser
