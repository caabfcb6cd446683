// Finding uv among the user's own installations and Tarvo's, and where
// Tarvo's goes.

#include "skills/python_env/uv_program.hpp"

#include "common/text/unicode.hpp"
#include "platform/files/paths.hpp"

#include <system_error>

namespace tarvo::skills {

namespace fs = std::filesystem;

fs::path uv_install_folder(const fs::path& home) { return home / ".local" / "bin"; }

std::string find_uv_executable() {
  const auto home = platform::user_home_dir();
  if (!home) return "uv";
  for (const fs::path& candidate : {uv_install_folder(*home) / "uv", *home / ".cargo" / "bin" / "uv"}) {
    std::error_code error;
    if (fs::exists(fs::status(candidate, error))) return common::lossy_utf8(candidate.native());
  }
  return "uv";
}

}  // namespace tarvo::skills
