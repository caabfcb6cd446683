#pragma once

// Registers tarvo-browser-host with the Chromium browsers as the native
// messaging host "com.tarvo.browser": the manifest in the user's state
// folder, and its copy in the NativeMessagingHosts folder of each browser's
// profile root (Chrome, Edge, Chromium, Brave), which is what those browsers
// read. The extension itself is installed by extension_install.hpp.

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
// What registering answers when no home folder can be found, so neither the
// state folder that keeps the manifest nor the browsers' folders exist.
inline constexpr std::string_view kNativeHostNoHomeFolder =
    "Cannot register the browser host: no home folder was found for its manifest (set HOME or XDG_STATE_HOME)";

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
