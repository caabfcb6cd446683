#pragma once

// The note prepare_python_env adds to its result after it installed uv: the
// program is in place, but terminals opened before need restarting to find
// it on PATH.

#include <span>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kUvInstalledNote =
    "uv was installed to ~/.local/bin/uv. The installer added that directory to your PATH, but the change only "
    "affects NEW terminal sessions — close and reopen any open windows to use `uv` directly. Tarvo uses the absolute "
    "path internally, so subsequent calls in this chat work without restart.";

// kUvInstalledNote when a line of the installer's output begins with
// "installed uv" (in that letter case), else "".
std::string uv_installed_note(std::span<const std::string> installer_lines);

}  // namespace tarvo::assistant
