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

}  // namespace tarvo::browser
