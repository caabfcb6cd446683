#include "skills/python_env/uv_program.hpp"

#include "common/text/unicode.hpp"
#include "platform/files/paths.hpp"

#include <filesystem>
#include <system_error>

namespace tarvo::skills {

namespace fs = std::filesystem;

std::string find_uv_executable() {
  const auto home = platform::user_home_dir();
  if (!home) return "uv";
  for (const fs::path& candidate : {*home / ".local" / "bin" / "uv", *home / ".cargo" / "bin" / "uv"}) {
    std::error_code error;
    if (fs::exists(fs::status(candidate, error))) return common::lossy_utf8(candidate.native());
  }
  return "uv";
}

std::string uv_install_command() { return "curl -LsSf " + std::string(kUvInstallerAddress) + " | sh"; }

}  // namespace tarvo::skills
