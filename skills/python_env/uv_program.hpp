#pragma once

// Where the uv program (the tool that makes the Python environments of
// skills) is found, and the command line that would install it. Tarvo never
// runs that command: an installer fetched from the network and piped into a
// shell runs unchecked, so a missing uv is reported with the address of its
// installation guide instead.

#include <string>
#include <string_view>

namespace tarvo::skills {

// The uv project's installer script and installation guide.
inline constexpr std::string_view kUvInstallerAddress = "https://astral.sh/uv/install.sh";
inline constexpr std::string_view kUvInstallGuideAddress = "https://docs.astral.sh/uv/getting-started/installation/";

// With a home folder ($HOME, else the password database): the first of
// <home>/.local/bin/uv and <home>/.cargo/bin/uv whose status can be read,
// as text (bytes that are not UTF-8 as U+FFFD); otherwise "uv", looked up
// on the search path when it runs.
std::string find_uv_executable();

// "curl -LsSf <kUvInstallerAddress> | sh".
std::string uv_install_command();

}  // namespace tarvo::skills
