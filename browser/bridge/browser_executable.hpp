#pragma once

// The two browsers the extension runs in, and where their programs are.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvo::browser {

enum class BrowserKind { chrome, edge };

// "Google Chrome" or "Microsoft Edge".
std::string_view browser_name(BrowserKind kind);

// The browser's program on PATH: google-chrome, google-chrome-stable or
// chromium for Chrome, microsoft-edge for Edge, the first found in that
// order; none when it is not installed.
std::optional<std::filesystem::path> find_browser_executable(BrowserKind kind);

// The browser's own binary, which is what starts the browser host (the
// commands on PATH are launcher scripts): /opt/google/chrome/chrome or
// /usr/lib/chromium/chromium for Chrome, /opt/microsoft/msedge/msedge for
// Edge, the first that is a regular file, links resolved.
std::optional<std::filesystem::path> locate_browser_executable(BrowserKind kind);

// "chrome" or "edge".
std::string_view browser_text_name(BrowserKind kind);

}  // namespace tarvo::browser
