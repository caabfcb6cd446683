#pragma once

// Registers tarvo-browser-host with the Chromium browsers as the native
// messaging host "com.tarvo.browser": the manifest in the user's state
// folder, and its copy in the NativeMessagingHosts folder of each browser's
// profile root (Chrome, Edge, Chromium, Brave), which is what those browsers
// read. Also Chrome's external-extension record: run as root, the record
// files Chrome reads from its system folders; otherwise a value of the
// per-user registry this program keeps in a file (Chrome on Linux reads such
// records only from system folders). Nothing is ever removed.

#include "browser/bridge/browser_executable.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::browser {

inline constexpr std::string_view kNativeHostName = "com.tarvo.browser";
inline constexpr std::string_view kNativeHostDescription = "Authenticated bridge between Tarvo and its browser extension";
inline constexpr std::string_view kNativeHostUnsupported =
    "Chrome Native Messaging installation is unsupported on this platform";
inline constexpr std::string_view kChromeUpdateUrl = "https://clients2.google.com/service/update2/crx";

// <state folder>/Tarvo/Browser; none without a home folder.
std::optional<std::filesystem::path> native_host_manifest_dir();

// The profile roots under the config folder, in registration order:
// google-chrome, microsoft-edge, chromium, BraveSoftware/Brave-Browser.
std::vector<std::filesystem::path> native_host_vendor_dirs();

// "chrome-extension://<id>/" of the second Chrome extension, the Chrome
// extension and the Edge extension, each once.
std::vector<std::string> native_host_allowed_origins();

// The manifest as written: pretty JSON, 2-space indent, keys in order, no
// final line feed.
std::string native_host_manifest_text(const std::string& host_path);

// Writes the manifest and its four copies; `host` is the host program's path
// or the text of why it is missing, returned unchanged. Every file is
// replaced in one rename, so a browser reading it sees the old or the new.
tl::expected<void, std::string> register_native_host(const tl::expected<std::filesystem::path, std::string>& host);

// Chrome's external-extension record of the Chrome extension. Run as root,
// it is the file Chrome and Chromium read, <id>.json with its
// "external_update_url" in usr/share/google-chrome/extensions/ and
// usr/share/chromium/extensions/ under `system_root`, readable by every user.
// Otherwise, where those folders cannot be written, it is the per-user
// registry value "update_url" of
// HKCU\Software\Google\Chrome\Extensions\<Chrome extension id>.
tl::expected<void, std::string> write_chrome_extension_install_record(const std::filesystem::path& system_root);
// Where the browsers' system folders are: "/", or TARVO_BROWSER_SYSTEM_ROOT,
// with which a test run as root keeps the records in a folder of its own.
std::filesystem::path browser_system_root();
// The two folders of such records under `system_root`, Chrome's first.
std::vector<std::filesystem::path> external_extension_dirs(const std::filesystem::path& system_root);
std::string external_extension_record_text();

// <state folder>/Tarvo/Browser/registry.json: {key: {name: data}}.
std::optional<std::filesystem::path> user_registry_file();
tl::expected<void, std::string> write_user_registry_value(std::string_view key, std::string_view name,
                                                          std::string_view data);
std::optional<std::string> read_user_registry_value(std::string_view key, std::string_view name);

// The manifest is a regular file and at least one browser's folder holds
// the same bytes. Never fails.
bool native_host_installed();

// The components of an absolute path written without "..", each non-empty;
// "." skipped when `allow_current`, else refused. Valid UTF-8 of at most
// 4096 bytes without control characters, else none.
std::optional<std::vector<std::string>> parse_host_path(std::string_view path, bool allow_current);

// Both parse and their components differ; false when either does not parse.
bool paths_differ(std::string_view a, std::string_view b);

// The regular file at `path`, opened for reading without following a link
// anywhere on the way (openat2 with RESOLVE_NO_SYMLINKS); none otherwise.
std::optional<int> open_without_links(std::string_view path);

// The "path" of a host manifest named for this host with type "stdio": an
// absolute path without control characters, at most 4096 bytes; none for
// anything else, or content over 16384 bytes.
std::optional<std::string> read_host_manifest_path(std::string_view bytes);

// The browser's registered manifest (its profile root's copy) names a host
// program other than `expected`; every failure on the way counts as no.
bool registered_host_mismatch(BrowserKind kind, const std::filesystem::path& expected);

// TARVO_BROWSER_RUNTIME_DIR names a folder other than ~/.tarvo/browser.
bool runtime_isolated();

}  // namespace tarvo::browser
