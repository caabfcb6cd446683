#pragma once

// The folder the desktop program and the browser host share: the host's
// connection records and the desktop program's browser preference.

#include <filesystem>
#include <optional>

namespace tarvo::browser {

// TARVO_BROWSER_RUNTIME_DIR as given, else ~/.tarvo/browser; none without a
// home folder. Read afresh at every call; nothing is created.
std::optional<std::filesystem::path> browser_runtime_dir();

}  // namespace tarvo::browser
