#pragma once

// The note prepare_python_env adds to its result after it installed uv: the
// program is in Tarvo's own folder, which no terminal's PATH names.

#include <span>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kUvInstalledNote =
    "uv was installed to ~/.tarvo/tools/uv/bin/uv, Tarvo's own folder, which is not on your PATH — add that folder "
    "to PATH to use `uv` directly in a terminal. Tarvo uses the absolute path internally, so subsequent calls in "
    "this chat work without restart.";

// kUvInstalledNote when a line of the installer's output begins with
// "installed uv" (in that letter case), else "".
std::string uv_installed_note(std::span<const std::string> installer_lines);

}  // namespace tarvo::assistant
