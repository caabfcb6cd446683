#include "browser/bridge/native_host_registration.hpp"

#include "browser/bridge/bridge_files.hpp"
#include "browser/bridge/browser_discovery.hpp"
#include "common/config_env.hpp"
#include "platform/owned_fd.hpp"
#include "browser/bridge/extension_ids.hpp"
#include "common/files/atomic_file.hpp"
#include "common/files/regular_file.hpp"
#include "common/text/unicode.hpp"
#include "platform/session/known_folders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <system_error>

namespace tarvo::browser {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kManifestLimit = 16384;

std::string manifest_file_name() { return std::string(kNativeHostName) + ".json"; }

std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  auto bytes = common::read_regular_file(path, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string_view first_extension_of(BrowserKind kind, std::size_t skip = 0) {
  for (const auto& extension : kConfiguredExtensions) {
    if (extension.browser != kind) continue;
    if (skip-- == 0) return extension.id;
  }
  return {};
}

std::string error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace

std::optional<fs::path> native_host_manifest_dir() {
  auto state = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (!state) return std::nullopt;
  return *state / "Tarvo" / "Browser";
}

std::vector<fs::path> native_host_vendor_dirs() {
  std::vector<fs::path> dirs;
  auto config = platform::known_folder(platform::KnownFolder::Config);
  if (!config) return dirs;
  for (const char* vendor : {"google-chrome", "microsoft-edge", "chromium", "BraveSoftware/Brave-Browser"}) {
    dirs.push_back(*config / vendor);
  }
  return dirs;
}

std::vector<std::string> native_host_allowed_origins() {
  const std::string_view chrome = first_extension_of(BrowserKind::chrome);
  const std::string_view second = first_extension_of(BrowserKind::chrome, 1);
  const std::string_view edge = first_extension_of(BrowserKind::edge);
  const auto origin = [](std::string_view id) { return fmt::format("chrome-extension://{}/", id); };
  std::vector<std::string> origins = {origin(second), origin(chrome)};
  for (const std::string_view id : {chrome, edge, edge}) {
    if (std::find(origins.begin(), origins.end(), origin(id)) == origins.end()) origins.push_back(origin(id));
  }
  // Further configured ids (a build for tests trusts its own extension too)
  // come after the three the browsers are told of in every build.
  for (const auto& extension : kConfiguredExtensions) {
    if (std::find(origins.begin(), origins.end(), origin(extension.id)) == origins.end()) {
      origins.push_back(origin(extension.id));
    }
  }
  return origins;
}

std::string native_host_manifest_text(const std::string& host_path) {
  const nlohmann::json manifest = {{"name", kNativeHostName},
                                   {"description", kNativeHostDescription},
                                   {"path", host_path},
                                   {"type", "stdio"},
                                   {"allowed_origins", native_host_allowed_origins()}};
  return manifest.dump(2);  // members by name: the keys' alphabetical order
}

tl::expected<void, std::string> register_native_host(const tl::expected<fs::path, std::string>& host) {
  if (!host) return tl::unexpected(host.error());
  const std::string host_path = host->lexically_normal().string();
  if (!common::is_valid_utf8(host_path)) return tl::unexpected(std::string("Browser host path must be valid Unicode"));
  const std::string manifest = native_host_manifest_text(host_path);

  const auto folder = native_host_manifest_dir();
  if (!folder) return tl::unexpected(std::string(kNativeHostNoHomeFolder));
  std::error_code error;
  // The program's own copy in its state folder is the user's alone, as the
  // store is; the browsers' folders below keep their own modes.
  if (auto made = platform::create_private_folder(*folder); !made) return tl::unexpected(error_text(made.error()));
  const fs::path manifest_path = *folder / manifest_file_name();
  common::AtomicWriteOptions private_file;
  private_file.mode = 0600;
  if (auto written = common::replace_file_atomically(manifest_path, manifest, private_file); !written) {
    return tl::unexpected(written.error());
  }
  if (!manifest_path.is_absolute() || !fs::is_regular_file(manifest_path, error)) {
    return tl::unexpected(std::string("Browser host manifest must be an existing absolute path"));
  }
  if (!common::is_valid_utf8(manifest_path.string())) {
    return tl::unexpected(std::string("Browser host manifest path must be valid Unicode"));
  }

  for (const fs::path& vendor : native_host_vendor_dirs()) {
    const fs::path hosts = vendor / "NativeMessagingHosts";
    fs::create_directories(hosts, error);
    if (error) return tl::unexpected(fmt::format("Cannot register browser host ({})", error_text(error)));
    if (auto copied = common::replace_file_atomically(hosts / manifest_file_name(), manifest); !copied) {
      return tl::unexpected(fmt::format("Cannot register browser host manifest ({})", copied.error()));
    }
  }
  return {};
}

bool native_host_installed() {
  const auto folder = native_host_manifest_dir();
  if (!folder) return false;
  const auto manifest = read_small_file(*folder / manifest_file_name(), kManifestLimit + 1);
  if (!manifest || manifest->size() > kManifestLimit) return false;
  for (const fs::path& vendor : native_host_vendor_dirs()) {
    if (read_small_file(vendor / "NativeMessagingHosts" / manifest_file_name(), kManifestLimit + 1) == manifest) {
      return true;
    }
  }
  return false;
}

std::optional<std::vector<std::string>> parse_host_path(std::string_view path, bool allow_current) {
  if (path.size() > 4096 || !common::is_valid_utf8(path)) return std::nullopt;
  std::size_t at = 0;
  while (at < path.size()) {
    const auto length = common::utf8_sequence_length(path.substr(at));
    const auto byte = static_cast<unsigned char>(path[at]);
    if (length == 1 && (byte < 0x20 || byte == 0x7f)) return std::nullopt;
    if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(path[at + 1]) <= 0x9F) return std::nullopt;
    at += length;
  }
  if (!path.starts_with('/')) return std::nullopt;
  std::vector<std::string> components;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (piece == ".") {
      if (!allow_current) return std::nullopt;
      continue;
    }
    if (piece == "..") return std::nullopt;
    components.emplace_back(piece);
  }
  return components;
}

bool paths_differ(std::string_view a, std::string_view b) {
  const auto first = parse_host_path(a, true);
  const auto second = parse_host_path(b, true);
  if (!first || !second) return false;
  return *first != *second;
}

std::optional<int> open_without_links(std::string_view path) {
  if (!parse_host_path(path, false)) return std::nullopt;
  open_how how{};
  how.flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string text(path);
  long fd = -1;
  do {
    fd = ::syscall(SYS_openat2, AT_FDCWD, text.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(static_cast<int>(fd), &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(static_cast<int>(fd));
    return std::nullopt;
  }
  return static_cast<int>(fd);
}

std::optional<std::string> read_host_manifest_path(std::string_view bytes) {
  if (bytes.size() > kManifestLimit) return std::nullopt;
  const auto manifest = nlohmann::json::parse(bytes, nullptr, false);
  if (!manifest.is_object()) return std::nullopt;
  const auto name = manifest.find("name");
  const auto type = manifest.find("type");
  const auto path = manifest.find("path");
  if (name == manifest.end() || *name != kNativeHostName || type == manifest.end() || *type != "stdio" ||
      path == manifest.end() || !path->is_string()) {
    return std::nullopt;
  }
  const std::string& text = path->get_ref<const std::string&>();
  if (text.starts_with("//") || !parse_host_path(text, true)) return std::nullopt;
  return text;
}

bool registered_host_mismatch(BrowserKind kind, const fs::path& expected) {
  const auto profile_root = browser_user_data_dir(browser_text_name(kind));
  if (!profile_root) return false;
  const fs::path registered = *profile_root / "NativeMessagingHosts" / manifest_file_name();
  const auto fd = open_without_links(registered.string());
  if (!fd) return false;
  const platform::OwnedFd file(*fd);
  struct stat status {};
  if (::fstat(file.fd(), &status) != 0 || static_cast<std::uint64_t>(status.st_size) > kManifestLimit) return false;
  std::string bytes(kManifestLimit + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t read = ::read(file.fd(), bytes.data() + got, bytes.size() - got);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  bytes.resize(got);
  const auto host = read_host_manifest_path(bytes);
  if (!host) return false;
  const auto registered_host = open_without_links(*host);
  if (!registered_host) return false;
  const platform::OwnedFd held_registered(*registered_host);
  const auto expected_host = open_without_links(expected.string());
  if (!expected_host) return false;
  const platform::OwnedFd held_expected(*expected_host);
  return paths_differ(*host, expected.string());
}

bool runtime_isolated() {
  const auto configured = common::ConfigEnv::instance().get("TARVO_BROWSER_RUNTIME_DIR");
  if (!configured) return false;
  const auto home = platform::known_folder(platform::KnownFolder::Profile);
  if (!home) return false;
  return paths_differ(*configured, (*home / ".tarvo" / "browser").string());
}

}  // namespace tarvo::browser
