#pragma once

// The note prepare_python_env adds to its result after it installed uv: the
// program is in the user's local tool folder, which a terminal's PATH names
// only once a new login session's profile has added it.

#include <span>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kUvInstalledNote =
    "uv was installed to ~/.local/bin/uv. Your login profile puts that folder on your PATH once it exists (Debian's "
    "~/.profile does), but only for NEW login sessions — log in again, or add it to PATH yourself, to use `uv` "
    "directly in a terminal. Tarvo uses the absolute path internally, so subsequent calls in this chat work without "
    "restart.";

// kUvInstalledNote when a line of the installer's output begins with
// "installed uv" (in that letter case), else "".
std::string uv_installed_note(std::span<const std::string> installer_lines);

}  // namespace tarvo::assistant
